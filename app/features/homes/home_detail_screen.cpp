/*
 * Shows one hub in two stages: a plain model is computed from the list of homes, then GTK widgets
 * are built from it. Whenever the list or one of the two flags busy_ and disconnected_ changes,
 * the model is computed afresh and the whole body replaced, so widgets carry no state of their
 * own. The disconnection is a coroutine that asks, runs the calls and reports through the snack
 * bar. It can outlive the screen and therefore tests a weak token after each wait before it
 * touches a member.
 */
#include "app/features/homes/home_detail_screen.h"

#include "app/features/homes/homes_texts.h"
#include "app/providers/version_providers.h"
#include "toolkit/ui/style.h"

namespace velmarin::homes {

using models::HomeView;

// Works without widgets, so the whole face of the screen can be checked by comparing values. A
// null list means it has not been loaded, and the model stays at its loading default; a list
// without this name gives the gone face. Both return early with no lines and no action bar.
HomeDetailModel homeDetailOf(const l10n::AppLocalizations& t, const HomesState* homes,
                             const std::string& name, bool busy, bool disconnected) {
    HomeDetailModel m;
    if (homes == nullptr) return m;
    const HomeView* home = homes->byName(name);
    if (home == nullptr) {
        m.face = HomeDetailModel::Face::gone;
        return m;
    }
    m.face = HomeDetailModel::Face::found;
    using K = HomeLine::Kind;
    // Covers the plain rows only. Those with a glyph, a look or a detail text are pushed directly.
    auto row = [&](std::string id, std::string label, std::string value) {
        m.lines.push_back({K::row, std::move(id), std::move(label), std::move(value), {}, {}, {}});
    };
    row("hub", t.homeRowHub(), homeHubName(home->kind));
    // A version that is not known gets no row at all, not a row with an empty value.
    if (home->version) row("version", t.homeRowVersion(), *home->version);
    if (home->integrationVersion)
        row("integration", t.homeRowIntegration(), *home->integrationVersion);
    m.lines.push_back({K::row,
                       "connection",
                       t.homeRowConnection(),
                       homeConnectionValue(t, *home),
                       homeGlyph(*home),
                       homeConnected(*home) ? HomeLook::positive : HomeLook::muted,
                       {}});
    m.lines.push_back({K::header, "status", t.homeStatusHeader(), {}, {}, {}, {}});
    // This table fixes both the choice and the order of the status rows. Conditions of other types
    // are not shown, however the hub orders or names them.
    const std::pair<const char*, std::string> types[] = {{"Linked", t.homeConditionLinked()},
                                                         {"Connected", t.homeConditionConnected()},
                                                         {"Ready", t.homeConditionReady()}};
    for (const auto& [type, label] : types) {
        // The first condition of a type wins and a type without one gets no row. With Ready=False
        // "starting" and Linked=True, the result is a Linked row with a tick, then a Ready row
        // with a cross and "starting" below it.
        for (const models::HomeCondition& c : home->conditions) {
            if (c.type != type) continue;
            // Only the exact text "True" is positive; "False" and "Unknown" alike give a cross in
            // the warning look together with their message.
            const bool ok = c.status == "True";
            m.lines.push_back({K::row,
                               std::string("condition-") + type,
                               label,
                               ok ? "✓" : "✗",
                               {},
                               ok ? HomeLook::positive : HomeLook::warning,
                               ok ? std::string() : c.message});
            break;
        }
    }
    m.lines.push_back({K::header, "shared", t.homeSharedHeader(), {}, {}, {}, {}});
    row("operate", t.homeCanOperate(), std::to_string(home->operateCount));
    row("observe", t.homeCanObserve(), std::to_string(home->observeCount));
    row("sensitive", t.homeSensitive(), std::to_string(home->sensitiveCount));
    row("messages", t.homeMessages(), home->notifyEnabled ? t.homeOn() : t.homeOff());
    m.lines.push_back({K::note, "note", t.homeNote(), {}, {}, {}, {}});
    // Goes by the screen's own flag and not by the list, so the button stays away even while the
    // hub is still listed after a disconnection.
    m.actionBar = !disconnected;
    // Without a machine there is nothing to revoke, and revoking is the first step of
    // disconnectHome, so the button is shown but insensitive.
    m.disconnectEnabled = !busy && home->machine.has_value();
    return m;
}

std::string disconnectOutcomeText(const l10n::AppLocalizations& t, DisconnectOutcome outcome,
                                  const std::string& name) {
    // Lists every outcome without a default, so a compiler can point at a new one that is not
    // handled. The failed deletion leaves through the break and takes the partial text, which also
    // serves as the function's final return.
    switch (outcome) {
        case DisconnectOutcome::done:
            return t.homeDisconnectDone(name);
        case DisconnectOutcome::revokedDeleteRefused:
            return t.homeDisconnectRefused(name);
        case DisconnectOutcome::revokedDeleteFailed:
            break;
    }
    return t.homeDisconnectPartial(name);
}

namespace {

// Null stands for no extra style class, so callers test the result before they add it.
const char* lookClass(HomeLook look) {
    switch (look) {
        case HomeLook::positive:
            return "vm-success";
        case HomeLook::warning:
            return "vm-warning";
        case HomeLook::muted:
            return "vm-muted";
        case HomeLook::plain:
            break;
    }
    return nullptr;
}

Gtk::Label* wrapped(const std::string& text, ui::TextStyle style, const std::string& name) {
    auto* l = ui::makeLabel(text, style, name);
    l->set_xalign(0);
    l->set_line_wrap(true);
    return l;
}

}  // namespace

// bar_ is built from the member name_, not from the parameter, which has been moved from by then.
// This relies on name_ being declared before bar_ in the class.
HomeDetailScreen::HomeDetailScreen(std::shared_ptr<state::ProviderContainer> container,
                                   ui::ViewHost& host, l10n::AppLocalizations texts,
                                   std::string name)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      container_(std::move(container)),
      host_(host),
      texts_(texts),
      name_(std::move(name)),
      bar_(name_) {
    set_name("home-detail-screen");
    pack_start(bar_, false, false);
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    pack_start(scroller_, true, true);
    actions_.set_name("home-actions");
    actions_.set_border_width(12);
    pack_end(actions_, false, false);
    // Listening only reports later changes to this callback as far as the screen relies on it; the
    // explicit rebuild after it draws the current state. The callback captures this, which is why
    // the subscription is kept as a member.
    homes_ = container_->listen(homesProvider, [this](const auto*, const auto&) { rebuild(); });
    rebuild();
    show_all();
}

HomeDetailScreen::~HomeDetailScreen() {
    // Expires the token before any member is destroyed, so a disconnection that is still waiting
    // finds the screen gone.
    alive_.reset();
}

// Throws away all content and builds it again from the current list and flags. Any change to busy_
// or disconnected_ needs a call of this to become visible.
void HomeDetailScreen::rebuild() {
    const auto value = container_->read(homesProvider);
    const HomeDetailModel m =
        homeDetailOf(texts_, value.valueOrNull(), name_, busy_, disconnected_);
    // A scrolled window holds a single child, so the old body has to leave before a new one is
    // added. The loop below walks a copied list of children, which makes removing during the walk
    // possible.
    if (scroller_.get_child() != nullptr) scroller_.remove();
    for (Gtk::Widget* child : actions_.get_children())
        actions_.remove(*child);
    auto* body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
    body->set_border_width(16);
    // The loading and gone faces come with no lines, so the loop further down adds nothing to the
    // spinner or the message.
    if (m.face == HomeDetailModel::Face::loading) {
        auto* s = Gtk::make_managed<Gtk::Spinner>();
        s->set_name("home-loading");
        s->set_size_request(32, 32);
        s->set_vexpand(true);
        s->start();
        body->pack_start(*s, true, true);
    } else if (m.face == HomeDetailModel::Face::gone) {
        auto* l = ui::makeLabel(texts_.homeGone(), ui::TextStyle::body, "home-gone");
        l->set_valign(Gtk::ALIGN_CENTER);
        l->set_vexpand(true);
        l->set_line_wrap(true);
        ui::centerText(*l);
        body->pack_start(*l, true, true);
    }
    for (const HomeLine& line : m.lines) {
        if (line.kind == HomeLine::Kind::header) {
            // Glib::ustring changes case by Unicode character, so an umlaut in a translated header
            // is raised too; a bytewise conversion would leave it small.
            auto* h = ui::makeLabel(Glib::ustring(line.label).uppercase(), ui::TextStyle::caption,
                                    "home-header-" + line.name);
            h->get_style_context()->add_class("vm-section-title");
            h->set_xalign(0);
            h->set_margin_top(14);
            body->pack_start(*h, false, false);
            continue;
        }
        if (line.kind == HomeLine::Kind::note) {
            auto* n = wrapped(line.label, ui::TextStyle::caption, "home-note");
            n->set_margin_top(14);
            body->pack_start(*n, false, false);
            continue;
        }
        auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
        row->set_name("home-row-" + line.name);
        row->pack_start(*wrapped(line.label, ui::TextStyle::body, "home-label-" + line.name), true,
                        true);
        // The value is packed from the end first and so sits outermost; a glyph packed after it
        // lands to its left. Both take their colour from the same look.
        auto* value = ui::makeLabel(line.value, ui::TextStyle::body, "home-value-" + line.name);
        if (const char* c = lookClass(line.look)) value->get_style_context()->add_class(c);
        row->pack_end(*value, false, false);
        if (!line.glyph.empty()) {
            auto* g = ui::makeLabel(line.glyph, ui::TextStyle::body, "home-glyph-" + line.name);
            if (const char* c = lookClass(line.look)) g->get_style_context()->add_class(c);
            row->pack_end(*g, false, false);
        }
        column->pack_start(*row, false, false);
        // The detail goes below the row, in the column, so a long message wraps over the full
        // width and does not squeeze the value.
        if (!line.detail.empty())
            column->pack_start(
                *wrapped(line.detail, ui::TextStyle::caption, "home-detail-" + line.name), false,
                false);
        body->pack_start(*column, false, false);
    }
    scroller_.add(*body);
    scroller_.show_all();
    // The hidden bar is brought back by show_all at the end of this method once a later model
    // wants it.
    if (!m.actionBar) {
        actions_.hide();
        return;
    }
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_name("home-disconnect");
    button->get_style_context()->add_class("vm-outlined");
    button->get_style_context()->add_class("vm-danger");
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    // The spinner takes the icon's place while the calls run; the model has disabled the button
    // for that same time.
    if (busy_) {
        auto* s = Gtk::make_managed<Gtk::Spinner>();
        s->set_name("home-disconnect-busy");
        s->set_size_request(16, 16);
        s->start();
        content->pack_start(*s, false, false);
    } else {
        auto* icon = Gtk::make_managed<Gtk::Image>();
        icon->set_from_icon_name("network-offline-symbolic", Gtk::ICON_SIZE_BUTTON);
        icon->get_style_context()->add_class("vm-icon-danger");
        content->pack_start(*icon, false, false);
    }
    auto* label =
        ui::makeLabel(texts_.homeDisconnect(), ui::TextStyle::label, "home-disconnect-label");
    label->get_style_context()->add_class("vm-danger");
    content->pack_start(*label, false, false);
    content->set_halign(Gtk::ALIGN_CENTER);
    button->add(*content);
    button->set_sensitive(m.disconnectEnabled);
    button->signal_clicked().connect([this] { disconnect(); });
    actions_.pack_start(*button, true, true);
    actions_.show_all();
}

void HomeDetailScreen::notify(const std::string& text) {
    ui::SnackBarSpec spec;
    spec.text = text;
    spec.duration = std::chrono::seconds(8);
    // The result of the snack bar is not waited for, so a disconnection goes on while its notice
    // is still showing.
    async::detach(host_.showSnackBar(std::move(spec)), "home disconnect notice");
}

void HomeDetailScreen::disconnect() {
    // Stops a second run while revoking and deleting are under way.
    if (busy_) return;
    async::detach(run(alive_, this), "home disconnect");
}

// Static and given a weak token, because the frame can live longer than the screen. After every
// co_await, self may be used only once alive is known not to have expired.
async::Future<void> HomeDetailScreen::run(std::weak_ptr<bool> alive, HomeDetailScreen* self) {
    auto* window = dynamic_cast<Gtk::Window*>(self->get_toplevel());
    const auto value = self->container_->read(homesProvider);
    const HomesState* homes = value.valueOrNull();
    const HomeView* found = homes ? homes->byName(self->name_) : nullptr;
    // The state is checked again here since disconnect() is public and can be called without the
    // button, whose sensitivity covers only clicks.
    if (window == nullptr || found == nullptr || !found->machine) co_return;
    // A copy, so the name and machine the user confirms are the ones acted on even if the list is
    // refreshed while the dialog is open.
    const HomeView home = *found;
    const l10n::AppLocalizations t = self->texts_;
    auto* body = ui::makeLabel(t.homeDisconnectBody(), ui::TextStyle::body, "home-disconnect-body");
    body->set_line_wrap(true);
    body->set_max_width_chars(48);
    body->set_margin_start(16);
    body->set_margin_end(16);
    body->set_margin_top(8);
    ui::DialogSpec spec{"home-disconnect-dialog",
                        t.homeDisconnectTitle(home.name),
                        body,
                        {{t.homeCancel(), "no", "home-disconnect-cancel"},
                         {t.homeDisconnect(), "yes", "home-disconnect-confirm", "vm-danger"}}};
    async::Future<std::optional<std::string>> asking = ui::showDialog(*window, std::move(spec));
    const std::optional<std::string> answer = co_await asking;
    // Cancelling, or any result other than "yes", ends here with nothing changed. The token is
    // tested before busy_ is set, as the screen may have closed under the dialog.
    if (answer != std::optional<std::string>("yes") || alive.expired()) co_return;
    self->busy_ = true;
    self->rebuild();
    auto container = self->container_;
    auto client = container->read(homesApiClientProvider);
    std::optional<DisconnectOutcome> outcome;
    std::optional<std::string> failure;
    // DisconnectFailure is itself a std::exception and must be caught first, otherwise the user
    // would read its fixed what() text and not the cause. A failed deletion does not arrive here;
    // it is returned as an outcome.
    try {
        async::Future<DisconnectOutcome> running = disconnectHome(client, home);
        outcome = co_await running;
    } catch (const DisconnectFailure& e) {
        failure = e.causeMessage();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (alive.expired()) co_return;
    if (outcome) {
        // Set for partial outcomes too: access has been revoked by then, so the button is not
        // offered again.
        self->disconnected_ = true;
        self->notify(disconnectOutcomeText(t, *outcome, home.name));
        auto homesNotifier = container->read(homesProvider.notifier());
        async::detach(homesNotifier->refresh(), "homes refresh after a disconnection");
        // Cleared before the two-second pause, so the spinner does not run on while only the
        // second refresh is pending.
        self->busy_ = false;
        self->rebuild();
        async::Future<void> waiting =
            async::delay(*container->read(startup::appClockProvider), std::chrono::seconds(2));
        co_await waiting;
        // Closing the screen during the pause drops the second refresh, which would have caught a
        // list that changed after the first one.
        if (alive.expired()) co_return;
        async::detach(homesNotifier->refresh(), "homes refresh after a disconnection");
        co_return;
    }
    // disconnected_ stays false on this path, so the rebuild brings the button back and the user
    // can try again.
    self->notify(t.homeDisconnectFailed(home.name, failure.value_or("")));
    self->busy_ = false;
    self->rebuild();
}

}  // namespace velmarin::homes
