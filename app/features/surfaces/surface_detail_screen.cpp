/*
 * Shows one display screen's page and carries out the owner's changes to it. Data goes one way:
 * the constructor listens to four providers, each change calls rebuild(), which reads them all
 * again, has surfaceDetailOf() turn them into a plain model, and replaces the widgets with ones
 * made from that model. Changes go the other way, through run(), which lets one action run at a
 * time under busy_ and starts running(), which makes the call, renews the provider data and
 * rebuilds. Work that can finish after the screen is gone holds a weak copy of alive_ and tests it
 * before it touches the screen.
 */
#include "app/features/surfaces/surface_detail_screen.h"

#include "app/features/surfaces/surface_texts.h"
#include "app/providers/version_providers.h"
#include "toolkit/async/microtask.h"
#include "toolkit/ui/accessible.h"
#include "toolkit/ui/style.h"

namespace velmarin::surfaces {

using models::SurfaceCard;

// Works without widgets and changes nothing outside its result. The two pointers in the inputs may
// be null: without surfaces the title falls back to the name, without cards the list counts as
// loading. The model holds copies, so the inputs need to live only for the call.
SurfaceDetailModel surfaceDetailOf(const l10n::AppLocalizations& texts, const std::string& name,
                                   const SurfaceDetailInputs& in) {
    SurfaceDetailModel m;
    const models::SurfaceView* view = nullptr;
    if (in.surfaces != nullptr && in.surfaces->isData())
        for (const auto& s : in.surfaces->valueOrNull()->surfaces)
            if (s.name == name) {
                // Points into the list owned by the inputs, so it is good only during this call.
                // With a repeated name the first entry wins.
                view = &s;
                break;
            }
    m.title = view ? view->displayName : name;
    m.error = in.error;
    // An unknown user is not an owner, so the owner's controls stay away until the user record is
    // there. The code below also relies on this: m.owner being true means in.me has a value.
    m.owner = in.me && in.me->role == "owner";
    m.controlsEnabled = !in.busy;
    // The switch needs an entry to take its value from, so an owner sees none while the list is
    // loading or when the name is not in it.
    m.showSound = m.owner && view != nullptr;
    m.soundOn = view != nullptr && view->audioEnabled;

    static const std::vector<SurfaceCard> kNone;
    // Null unless the cards have arrived. The block labels are then made from an empty list, so
    // blocks can be shown before the cards are known.
    const std::vector<SurfaceCard>* cards =
        in.cards != nullptr && in.cards->isData() ? in.cards->valueOrNull() : nullptr;
    if (m.owner && in.blocks)
        for (const auto& b : *in.blocks)
            m.blocks.push_back({blockLabel(texts, b, cards ? *cards : kNone), b.sourceId});

    if (in.cards == nullptr || in.cards->isLoading()) {
        m.cards = SurfaceDetailModel::Cards::loading;
        m.cardsNote = texts.surfaceDetailReading();
    } else if (in.cards->isError()) {
        m.cards = SurfaceDetailModel::Cards::failed;
        // The error is kept as an exception pointer, and rethrowing it is the way to reach its
        // text. Anything not derived from std::exception has no text to ask for and becomes "?".
        try {
            std::rethrow_exception(in.cards->error());
        } catch (const std::exception& e) {
            m.cardsNote = e.what();
        } catch (...) {
            m.cardsNote = "?";
        }
    } else if (cards == nullptr || cards->empty()) {
        m.cards = SurfaceDetailModel::Cards::empty;
        m.cardsNote = texts.surfaceDetailEmpty();
    } else {
        m.cards = SurfaceDetailModel::Cards::list;
        for (const SurfaceCard& card : *cards) {
            SurfaceDetailModel::CardRow row;
            row.picture = card.url.has_value();
            row.title = card.sourceLabel.value_or(texts.surfaceDetailUnknownSender());
            // The age is text fixed at in.now; it moves on only when the model is made again.
            row.age = cardAge(texts, in.now, card.createdAt);
            // The id is itself optional: a card without one leaves the row without a button, even
            // when blocking is offered.
            if (m.owner && offersBlock(card, in.me->id, in.blocks))
                row.blockSourceId = card.sourceId;
            m.cardRows.push_back(std::move(row));
        }
    }
    return m;
}

// ---- the view -------------------------------------------------------------------

namespace {

// Wrapping may also break inside a word, so one long name without spaces cannot force the page
// wider.
Gtk::Label* text(const std::string& s, ui::TextStyle style, const std::string& name = {}) {
    auto* label = ui::makeLabel(s, style, name);
    label->set_xalign(0);
    label->set_line_wrap(true);
    label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    return label;
}

Gtk::Widget* heading(const std::string& s, const std::string& name) {
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
    column->pack_start(*Gtk::make_managed<Gtk::Separator>(), false, false);
    auto* label = text(s, ui::TextStyle::caption, name);
    label->get_style_context()->add_class("vm-section-title");
    column->pack_start(*label, false, false);
    return column;
}

}  // namespace

// bar_ is built from the member name_, since the parameter has been moved from by then. This needs
// name_ to stay declared before bar_ in the class.
SurfaceDetailScreen::SurfaceDetailScreen(std::shared_ptr<state::ProviderContainer> container,
                                         ui::ViewHost& host, l10n::AppLocalizations texts,
                                         std::string name)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      container_(std::move(container)),
      host_(host),
      texts_(texts),
      name_(std::move(name)),
      bar_(name_) {
    set_name("surface-detail-screen");
    pack_start(bar_, false, false);
    // No sideways scrolling: the content has to fit the width, which is why the labels wrap.
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    pack_start(scroller_, true, true);
    // The parameters are generic because each provider hands over a different type. They go
    // unused, as rebuild() reads everything afresh.
    auto changed = [this](const auto*, const auto&) { rebuild(); };
    subscriptions_.push_back(container_->listen(surfacesProvider, changed));
    subscriptions_.push_back(container_->listen(providers::meProvider, changed));
    subscriptions_.push_back(container_->listen(surfaceCardsProvider(name_), changed));
    subscriptions_.push_back(container_->listen(surfaceBlocksProvider(name_), changed));
    rebuild();
    show_all();
}

SurfaceDetailScreen::~SurfaceDetailScreen() {
    // Expires the weak copies held by the idle callback and the coroutines while the members still
    // exist.
    alive_.reset();
}

// Destroys every control in the scroller and makes new ones, so a control's own handler must not
// call it directly; run() defers it for that reason.
void SurfaceDetailScreen::rebuild() {
    // These copies must outlive the call to surfaceDetailOf(), because the inputs point at
    // surfaces and cards instead of holding them.
    const auto surfaces = container_->read(surfacesProvider);
    const auto me = container_->read(providers::meProvider);
    const auto cards = container_->read(surfaceCardsProvider(name_));
    const auto blocks = container_->read(surfaceBlocksProvider(name_));
    SurfaceDetailInputs in;
    in.surfaces = &surfaces;
    if (me.isData()) in.me = *me.valueOrNull();
    in.cards = &cards;
    if (blocks.isData()) in.blocks = *blocks.valueOrNull();
    in.busy = busy_;
    in.error = error_;
    in.now = container_->read(startup::appClockProvider)->now();
    const SurfaceDetailModel m = surfaceDetailOf(texts_, name_, in);

    bar_.setTitle(m.title);
    // The scroller takes a single child, so the old content has to leave before the new is added.
    // Its widgets are managed and go with it.
    if (scroller_.get_child() != nullptr) scroller_.remove();
    auto* body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
    body->set_border_width(16);
    if (m.error) {
        auto* error = text(*m.error, ui::TextStyle::danger, "surface-detail-error");
        body->pack_start(*error, false, false);
    }
    if (m.showSound) {
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
        auto* words = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
        Gtk::Label* soundTitle = text(texts_.surfaceDetailSound(), ui::TextStyle::body);
        words->pack_start(*soundTitle, false, false);
        words->pack_start(*text(texts_.surfaceDetailSoundNote(), ui::TextStyle::caption), false,
                          false);
        row->pack_start(*words, true, true);
        auto* sound = Gtk::make_managed<Gtk::Switch>();
        sound->set_name("surface-detail-sound");
        // This is the value from the surfaces list, not the user's last click. After a click the
        // switch returns to the old value at the next rebuild, and changes once the refreshed list
        // brings the new one; after a failed call it stays at the old.
        sound->set_active(m.soundOn);
        sound->set_sensitive(m.controlsEnabled);
        sound->set_valign(Gtk::ALIGN_CENTER);
        ui::labelWith(*sound, *soundTitle);
        // Connected after the value is set: only the user's change reaches it.
        sound->property_active().signal_changed().connect(
            [this, sound] { setSound(sound->get_active()); });
        row->pack_end(*sound, false, false);
        body->pack_start(*row, false, false);
    }
    if (!m.blocks.empty()) {
        body->pack_start(*heading(texts_.surfaceDetailBlockedHeading(), "surface-detail-blocked"),
                         false, false);
        int i = 0;
        for (const auto& b : m.blocks) {
            auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
            row->set_name("surface-block-" + std::to_string(i));
            auto* words = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
            words->pack_start(*text(b.label, ui::TextStyle::body, "surface-block-label"), false,
                              false);
            words->pack_start(*text(texts_.surfaceDetailRefused(), ui::TextStyle::caption), false,
                              false);
            row->pack_start(*words, true, true);
            auto* allow = ui::makeButton(texts_.surfaceDetailAllowAgain(), ui::ButtonStyle::text,
                                         "surface-block-allow");
            // A block without a sender id is still listed, but its button stays disabled and
            // unconnected, as there is no id to send.
            allow->set_sensitive(m.controlsEnabled && b.sourceId.has_value());
            allow->set_valign(Gtk::ALIGN_CENTER);
            if (b.sourceId)
                allow->signal_clicked().connect([this, id = *b.sourceId] { allowAgain(id); });
            row->pack_end(*allow, false, false);
            body->pack_start(*row, false, false);
            ++i;
        }
    }
    body->pack_start(*heading(texts_.surfaceDetailOnScreenHeading(), "surface-detail-on-screen"),
                     false, false);
    // In the loading, failed and empty cases cardRows is empty, so the note stands alone and the
    // loop below adds nothing.
    if (m.cards != SurfaceDetailModel::Cards::list) {
        auto* note = text(m.cardsNote, ui::TextStyle::bodyMuted, "surface-detail-cards-note");
        body->pack_start(*note, false, false);
    }
    int i = 0;
    for (const auto& c : m.cardRows) {
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
        row->set_name("surface-card-" + std::to_string(i++));
        auto* icon = Gtk::make_managed<Gtk::Image>();
        icon->set_from_icon_name(c.picture ? "image-x-generic-symbolic" : "text-x-generic-symbolic",
                                 Gtk::ICON_SIZE_LARGE_TOOLBAR);
        icon->get_style_context()->add_class("vm-muted");
        icon->set_valign(Gtk::ALIGN_CENTER);
        row->pack_start(*icon, false, false);
        auto* words = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
        words->pack_start(*text(c.title, ui::TextStyle::body, "surface-card-title"), false, false);
        words->pack_start(*text(c.age, ui::TextStyle::caption, "surface-card-age"), false, false);
        row->pack_start(*words, true, true);
        if (c.blockSourceId) {
            auto* block = ui::makeButton(texts_.surfaceDetailBlock(), ui::ButtonStyle::text,
                                         "surface-card-block");
            block->set_sensitive(m.controlsEnabled);
            block->set_valign(Gtk::ALIGN_CENTER);
            // The label and id are copied into the handler, because the model they come from ends
            // with rebuild(). The label only words the question; the id decides who is blocked.
            block->signal_clicked().connect(
                [this, label = c.title, id = *c.blockSourceId] { this->block(label, id); });
            row->pack_end(*block, false, false);
        }
        body->pack_start(*row, false, false);
    }
    auto* space = Gtk::make_managed<Gtk::Box>();
    space->set_size_request(-1, 24);
    body->pack_start(*space, false, false);
    scroller_.add(*body);
    // New GTK 3 widgets start hidden, and the constructor's show_all() covers only the first
    // content, so each rebuild has to show its own.
    scroller_.show_all();
}

void SurfaceDetailScreen::setSound(bool on) {
    run([name = name_, on](data::SurfacesApiClient& client) {
        return client.setAudioEnabled(name, on);
    });
}

void SurfaceDetailScreen::allowAgain(std::string sourceId) {
    run([name = name_, sourceId](data::SurfacesApiClient& client) {
        return client.unblockSender(name, sourceId);
    });
}

void SurfaceDetailScreen::block(std::string label, std::string sourceId) {
    // Avoids asking a question whose answer run() would drop. run() tests busy_ again after the
    // answer, since the wait lies in between.
    if (busy_) return;
    async::detach(asking(alive_, this, std::move(label), std::move(sourceId)),
                  "surface block question");
}

async::Future<void> SurfaceDetailScreen::asking(std::weak_ptr<bool> alive,
                                                SurfaceDetailScreen* self, std::string label,
                                                std::string sourceId) {
    auto* window = dynamic_cast<Gtk::Window*>(self->get_toplevel());
    // get_toplevel() gives back some other widget when the screen is not inside a window. Then
    // there is nothing to attach the question to, and nothing is blocked.
    if (window == nullptr) co_return;
    const l10n::AppLocalizations t = self->texts_;
    auto* body = ui::makeLabel(t.surfaceDetailBlockBody(label), ui::TextStyle::body,
                               "surface-block-dialog-body");
    body->set_line_wrap(true);
    body->set_max_width_chars(48);
    body->set_margin_start(16);
    body->set_margin_end(16);
    body->set_margin_top(8);
    ui::DialogSpec spec{"surface-block-dialog",
                        t.surfaceDetailBlockTitle(label),
                        body,
                        {{t.surfaceDetailCancel(), "no", "surface-block-cancel"},
                         {t.surfaceDetailBlock(), "yes", "surface-block-confirm", "vm-danger"}}};
    async::Future<std::optional<std::string>> answering = ui::showDialog(*window, std::move(spec));
    const std::optional<std::string> answer = co_await answering;
    // Only "yes" goes on: "no" and an empty answer both compare unequal. The screen may have been
    // destroyed while the dialog was open, so self must not be used before the alive test.
    if (answer != std::optional<std::string>("yes") || alive.expired()) co_return;
    self->run([name = self->name_, sourceId](data::SurfacesApiClient& client) {
        return client.blockSender(name, sourceId);
    });
}

void SurfaceDetailScreen::run(Action action) {
    // The controls stay clickable until the idle rebuild disables them; a second click in that gap
    // ends here.
    if (busy_) return;
    busy_ = true;
    error_.reset();
    // Called from a control's own handler: rebuild once that has returned.
    Glib::signal_idle().connect_once([alive = std::weak_ptr<bool>(alive_), this] {
        if (!alive.expired()) rebuild();
    });
    async::detach(running(alive_, this, std::move(action)), "surface action");
}

async::Future<void> SurfaceDetailScreen::running(std::weak_ptr<bool> alive,
                                                 SurfaceDetailScreen* self, Action action) {
    // The container and name are copied because self may be gone after any wait below. The action,
    // too, lives in the coroutine's own frame, so its captures last until it is done.
    auto container = self->container_;
    const std::string name = self->name_;
    std::optional<std::string> failure;
    try {
        auto client = container->read(surfacesApiClientProvider);
        async::Future<void> acting = action(*client);
        co_await acting;
        // Reached only when the action succeeded; a throw leaves the present data in place. This
        // runs even if the screen has been closed, so other users of these providers get the new
        // data as well.
        container->invalidate(surfaceBlocksProvider(name));
        container->invalidate(surfaceCardsProvider(name));
        async::Future<void> refreshing = container->read(surfacesProvider.notifier())->refresh();
        // busy_ is still set during this wait, so rebuilds caused by arriving data keep the
        // controls disabled until the list is renewed.
        co_await refreshing;
    } catch (const data::SurfacesApiException& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "?";
    }
    if (alive.expired()) co_return;
    // Empty after a success. Both fields must be set before rebuild(), which reads them to show
    // the error and enable the controls again.
    self->error_ = failure;
    self->busy_ = false;
    self->rebuild();
}

}  // namespace velmarin::surfaces
