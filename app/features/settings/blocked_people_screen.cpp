/*
 * Shows two lists, blocked senders and declined requests, in screens built to the same pattern.
 * Each listens to a provider; a notification queues one idle callback, which discards the old list
 * and builds a new one from the provider's current value as spinner, error, empty text or rows.
 * Row buttons start asynchronous work and leave the redraw to that same path. Such work can end
 * after the screen was destroyed, so completions check a weak reference to the alive flag before
 * they touch the screen. The view host is held by reference and has to outlive the screens.
 */
#include "app/features/settings/blocked_people_screen.h"

#include "app/features/conversations/conversation_timestamp.h"
#include "app/providers/chat_small_providers.h"
#include "app/providers/clients_providers.h"
#include "app/providers/conversations.h"
#include "toolkit/async/microtask.h"
#include "toolkit/ui/style.h"

namespace velmarin::settings {

namespace {

void notice(ui::ViewHost& host, const std::string& text) {
    ui::SnackBarSpec spec;
    spec.text = text;
    async::detach(host.showSnackBar(std::move(spec)), "list notice");
}

Gtk::Widget* centred(Gtk::Widget* w) {
    w->set_halign(Gtk::ALIGN_CENTER);
    w->set_valign(Gtk::ALIGN_CENTER);
    w->set_margin_top(48);
    return w;
}

Gtk::Widget* spinner(const std::string& name) {
    auto* s = Gtk::make_managed<Gtk::Spinner>();
    s->set_name(name);
    s->set_size_request(32, 32);
    s->start();
    return centred(s);
}

// Title, optional subtitle and a text button at the end.
Gtk::Box* row(const std::string& name, const std::string& title, const std::string& subtitle,
              Gtk::Button* action) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    box->set_name(name);
    box->set_border_width(12);
    auto* text = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    text->set_valign(Gtk::ALIGN_CENTER);
    auto* t = ui::makeLabel(title, ui::TextStyle::body, name + "-title");
    t->set_xalign(0);
    // The scroller does not scroll sideways, so a long title is cut with an ellipsis; otherwise
    // its full width would become the minimum width of the screen.
    t->set_ellipsize(Pango::ELLIPSIZE_END);
    text->pack_start(*t, false, false);
    if (!subtitle.empty()) {
        auto* s = ui::makeLabel(subtitle, ui::TextStyle::bodyMuted, name + "-subtitle");
        s->set_xalign(0);
        text->pack_start(*s, false, false);
    }
    box->pack_start(*text, true, true);
    action->set_valign(Gtk::ALIGN_CENTER);
    box->pack_end(*action, false, false);
    return box;
}

}  // namespace

// ---- blocked people ---------------------------------------------------------

BlockedPeopleScreen::BlockedPeopleScreen(std::shared_ptr<state::ProviderContainer> providers,
                                         ui::ViewHost& host, l10n::AppLocalizations texts)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      providers_(std::move(providers)),
      host_(host),
      texts_(texts) {
    set_name("blocked-people-screen");
    pack_start(*Gtk::make_managed<ui::AppBar>(texts_.settingsBlocked()), false, false);
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    pack_start(scroller_, true, true);
    // Listening starts before the first build, so a change that arrives in between still queues a
    // rebuild.
    watching_ = providers_->listen(providers::blockedSendersProvider,
                                   [this](const auto*, const auto&) { scheduleRebuild(); });
    rebuild();
    show_all();
}

BlockedPeopleScreen::~BlockedPeopleScreen() {
    *alive_ = false;
    // Cancels a rebuild that is still queued, so none starts once the screen is going away.
    pending_.disconnect();
}

// Folds bursts together: three notifications before the main loop is idle leave one callback
// queued. The delay also matters for clicks, since a rebuild removes the button whose handler may
// still be running.
void BlockedPeopleScreen::scheduleRebuild() {
    if (pending_.connected()) return;
    pending_ = Glib::signal_idle().connect(sigc::mem_fun(*this, &BlockedPeopleScreen::rebuild));
}

bool BlockedPeopleScreen::rebuild() {
    // Clearing the connection first lets a notification that arrives during the build queue
    // another one; left connected, scheduleRebuild would ignore it.
    pending_.disconnect();
    if (scroller_.get_child() != nullptr) scroller_.remove();
    auto* list = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    list->set_name("blocked-people-list");
    const auto& value = providers_->read(providers::blockedSendersProvider);
    const auto* senders = value.valueOrNull();
    // An error counts only while no value is at hand: if an earlier list is still available next
    // to the error, its rows stay. With neither value nor error the spinner shows.
    if (value.hasError() && senders == nullptr) {
        list->pack_start(*centred(ui::makeLabel(texts_.blockedPeopleLoadFailed(),
                                                ui::TextStyle::danger, "blocked-people-error")),
                         true, true);
    } else if (senders == nullptr) {
        list->pack_start(*spinner("blocked-people-loading"), true, true);
    } else if (senders->empty()) {
        list->pack_start(*centred(ui::makeLabel(texts_.blockedPeopleEmpty(),
                                                ui::TextStyle::bodyMuted, "blocked-people-empty")),
                         true, true);
    } else {
        bool first = true;
        for (const auto& sender : *senders) {
            if (!first)
                list->pack_start(*Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL),
                                 false, false);
            first = false;
            const std::string date =
                conversations::formatLocalSkeleton(sender.createdAt, "yMMMd", texts_.localeName());
            auto* unblock = ui::makeButton(texts_.blockedPeopleUnblock(), ui::ButtonStyle::text,
                                           "blocked-unblock-" + sender.velmarin);
            // The address is copied into the handler, because the sender belongs to the provider's
            // value, which may be replaced while the button exists.
            unblock->signal_clicked().connect([this, address = sender.velmarin] {
                this->unblock(address);
                async::drainMicrotasks();
            });
            list->pack_start(*row("blocked-" + sender.velmarin, sender.velmarin,
                                  texts_.blockedPeopleSince(date), unblock),
                             false, false);
        }
    }
    scroller_.add(*list);
    scroller_.show_all();
    // False removes the idle source, so one request means one run; the direct call from the
    // constructor ignores the result.
    return false;
}

void BlockedPeopleScreen::unblock(const std::string& address) {
    auto done = providers_->read(providers::blockedSendersProvider.notifier())->unblock(address);
    std::weak_ptr<bool> alive = alive_;
    // The callback holds its own copy of the future so that it can ask for the error after this
    // method has returned. Success shows no notice; the row goes when the provider reports a new
    // list.
    done.onComplete([this, alive, done] {
        auto live = alive.lock();
        if (!live || !*live || !done.hasError()) return;
        notice(host_, texts_.blockedPeopleUnblockFailed());
    });
}

// ---- declined requests ------------------------------------------------------

DeclinedRequestsScreen::DeclinedRequestsScreen(std::shared_ptr<state::ProviderContainer> providers,
                                               ui::ViewHost& host, l10n::AppLocalizations texts)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      providers_(std::move(providers)),
      host_(host),
      texts_(texts) {
    set_name("declined-requests-screen");
    pack_start(*Gtk::make_managed<ui::AppBar>(texts_.settingsDeclined()), false, false);
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    pack_start(scroller_, true, true);
    watching_ = providers_->listen(providers::declinedConversationsProvider,
                                   [this](const auto*, const auto&) { scheduleRebuild(); });
    rebuild();
    show_all();
}

DeclinedRequestsScreen::~DeclinedRequestsScreen() {
    *alive_ = false;
    pending_.disconnect();
}

void DeclinedRequestsScreen::scheduleRebuild() {
    if (pending_.connected()) return;
    pending_ = Glib::signal_idle().connect(sigc::mem_fun(*this, &DeclinedRequestsScreen::rebuild));
}

bool DeclinedRequestsScreen::rebuild() {
    pending_.disconnect();
    if (scroller_.get_child() != nullptr) scroller_.remove();
    auto* list = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    list->set_name("declined-requests-list");
    const auto value = providers_->read(providers::declinedConversationsProvider);
    // Loading is tested first here, so a reload shows the spinner even if an older value exists,
    // unlike the blocked list, which keeps its rows. value() is reached only after hasValue()
    // held.
    if (value.isLoading()) {
        list->pack_start(*spinner("declined-requests-loading"), true, true);
    } else if (value.hasError() || !value.hasValue()) {
        list->pack_start(*centred(ui::makeLabel(texts_.declinedRequestsFailed(),
                                                ui::TextStyle::danger, "declined-requests-error")),
                         true, true);
    } else if (value.value().empty()) {
        list->pack_start(
            *centred(ui::makeLabel(texts_.declinedRequestsEmpty(), ui::TextStyle::bodyMuted,
                                   "declined-requests-empty")),
            true, true);
    } else {
        auto* note = ui::makeLabel(texts_.declinedRequestsExplanation(), ui::TextStyle::bodyMuted,
                                   "declined-requests-explanation");
        note->set_line_wrap(true);
        note->set_xalign(0);
        note->set_margin_start(12);
        note->set_margin_end(12);
        note->set_margin_top(12);
        note->set_margin_bottom(12);
        list->pack_start(*note, false, false);
        for (const auto& conversation : value.value()) {
            // The first row gets a separator too, as the explanation stands above it.
            list->pack_start(*Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL), false,
                             false);
            auto* accept = ui::makeButton(texts_.declinedRequestsAccept(), ui::ButtonStyle::text,
                                          "declined-request-accept-" + conversation.id);
            // A rebuild makes new buttons, so the disabled state has to come from accepting_: with
            // "a" under way, the new button for "a" is greyed out and the one for "b" is not.
            accept->set_sensitive(accepting_.count(conversation.id) == 0);
            accept->signal_clicked().connect([this, id = conversation.id] {
                this->accept(id);
                async::drainMicrotasks();
            });
            list->pack_start(*row("declined-request-" + conversation.id,
                                  conversation.targetVelmarin, "", accept),
                             false, false);
        }
    }
    scroller_.add(*list);
    scroller_.show_all();
    return false;
}

void DeclinedRequestsScreen::accept(const std::string& conversationId) {
    if (accepting_.count(conversationId) != 0) return;
    // Without an API client nothing is recorded, so the button stays usable.
    if (!providers_->read(providers::clientsApiProvider)) return;
    // Recorded before the coroutine starts, because its last step erases the id; the other order
    // could leave the id behind and the button disabled.
    accepting_.insert(conversationId);
    if (auto* button = dynamic_cast<Gtk::Button*>(
            ui::findByName(*this, "declined-request-accept-" + conversationId)))
        button->set_sensitive(false);
    async::detach(runAccept(this, alive_, conversationId), "accept declined request");
}

// Static, with its own copies, since the screen may be destroyed during an await. The id is copied
// because accept() gets a reference into the click handler, which goes away with its button. The
// work carries on without the screen: the shared pointer keeps the container alive, and only the
// notices and the final redraw are skipped.
async::Future<void> DeclinedRequestsScreen::runAccept(DeclinedRequestsScreen* self,
                                                      std::weak_ptr<bool> alive,
                                                      std::string conversationId) {
    auto providers = self->providers_;
    ui::ViewHost& host = self->host_;
    const l10n::AppLocalizations texts = self->texts_;
    // Covers both stages of the end: the destructor sets the flag to false, and once the member
    // itself is gone lock() returns null.
    auto shown = [&alive] {
        auto live = alive.lock();
        return live && *live;
    };
    bool failed = false;
    try {
        const auto api = providers->read(providers::clientsApiProvider);
        auto accepting = api->acceptConversation(conversationId);
        co_await accepting;
        auto list = providers->read(providers::conversationsProvider.notifier());
        list->markAccepted(conversationId);
        if (shown()) notice(host, texts.declinedRequestsAccepted());
        auto refreshing = list->refresh();
        co_await refreshing;
    } catch (...) {
        failed = true;
    }
    if (failed && shown()) notice(host, texts.declinedRequestsFailed());
    if (!shown()) co_return;
    self->accepting_.erase(conversationId);
    // Needed after a failure too: accept() disabled the button by hand, and a rebuild with the id
    // erased makes it clickable again.
    self->scheduleRebuild();
}

}  // namespace velmarin::settings
