/*
 * Shows one group conversation as a stack of three pages: a waiting note, an invitation card and
 * the message thread. render() picks the page from the thread record, and the subscriptions to the
 * thread and to the group state both lead back to it, so it reads the providers afresh on every
 * change. The thread view is handed the full list of entries each time and works out itself which
 * rows to insert or rebuild. Sending, accepting and leaving run as detached coroutines that can
 * outlast the screen, so each checks alive_ before it touches the screen again.
 */
#include "app/features/groups/group_thread_screen.h"

#include "app/features/chat/message_list_view.h"
#include "app/features/desktop/desktop_shortcuts.h"
#include "app/features/groups/people_picker.h"
#include "app/providers/chat_repository_providers.h"
#include "app/routing/routes.h"
#include "app/services/groups/group_log.h"
#include "toolkit/async/error_text.h"
#include "toolkit/ui/accessible.h"
#include "toolkit/ui/style.h"

namespace velmarin::groups {

// ---- thread view ----------------------------------------------------------

GroupThreadView::GroupThreadView(l10n::AppLocalizations texts)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      texts_(std::move(texts)),
      banner_("emblem-synchronizing-symbolic", "group-catching-up"),
      composer_(Gtk::ORIENTATION_HORIZONTAL, 8) {
    set_name("group-thread");
    bannerText_ = banner_.addText("", ui::TextStyle::body, "group-catching-up-text");
    pack_start(banner_, false, false);
    list_.set_name("group-thread-list");
    // shown_ runs newest first, so item 0 is the newest entry and the reversed list puts it at the
    // bottom.
    list_.setReversed(true);
    list_.setEstimatedHeight(56);
    features::applyDesktopScrollBehavior(list_);
    // Both callbacks take a position in shown_, not in entries_. update() gives keys_ one key per
    // shown_ item, so the same position serves both.
    list_.setKeyOf([this](std::size_t i) { return keys_.at(i); });
    list_.setBuilder([this](std::size_t i) { return buildRow(i); });
    pack_start(list_, true, true);
    composer_.set_name("group-composer");
    composer_.set_border_width(8);
    field_.set_name("group-composer-field");
    field_.set_placeholder_text(texts_.groupComposerHint());
    field_.signal_activate().connect(sigc::mem_fun(*this, &GroupThreadView::submit));
    composer_.pack_start(field_, true, true);
    send_.set_name("group-composer-send");
    send_.set_image_from_icon_name("mail-send-symbolic", Gtk::ICON_SIZE_BUTTON);
    send_.set_relief(Gtk::RELIEF_NONE);
    send_.set_tooltip_text(texts_.groupSend());
    ui::setAccessibleName(field_, texts_.groupComposerHint());
    ui::setAccessibleName(send_, texts_.groupSend());
    if (Gtk::Widget* image = send_.get_image()) ui::hideFromAssistiveTech(*image);
    send_.signal_clicked().connect(sigc::mem_fun(*this, &GroupThreadView::submit));
    composer_.pack_start(send_, false, false);
    pack_start(composer_, false, false);
    show_all();
    // The flag is set after show_all(), which passes over a widget that has it and would leave its
    // children hidden. From here on a show_all() of a parent, such as the screen's, cannot reveal
    // a banner or composer that update() has hidden.
    banner_.set_no_show_all(true);
    banner_.hide();
    composer_.set_no_show_all(true);
}

void GroupThreadView::update(std::vector<GroupThreadEntry> entries, std::string title,
                             std::map<std::string, std::string> names, Send send, bool catchingUp) {
    // shown_ points into entries_, and the sentences and looks read names_, so both are replaced
    // before any row data is built. entries_ must then stay untouched until the next update().
    entries_ = std::move(entries);
    names_ = std::move(names);
    onSend_ = std::move(send);
    bannerText_->set_text(texts_.groupCatchingUp(title));
    banner_.set_visible(catchingUp);
    composer_.set_visible(static_cast<bool>(onSend_));
    const Naming naming = [this](const std::string& x) { return nameIn(names_, x); };
    // The entry pointers in before went stale when entries_ was replaced; only its index and look
    // may be read below.
    std::vector<Shown> before = std::move(shown_);
    shown_.clear();
    // Walks from newest to oldest: with three entries i is 2, 1, 0, and with none the test fails
    // at once.
    for (std::size_t i = entries_.size(); i-- > 0;) {
        const auto& entry = entries_[i];
        if (const auto* line = std::get_if<GroupThreadLine>(&entry)) {
            auto text = groupLineText(texts_, line->map, title, naming);
            // A line without a sentence gets no row but still uses up its index: if entry 1 of 0
            // to 3 is skipped, the indexes shown are 3, 2, 0.
            if (!text || text->empty()) continue;
            std::string look = *text;
            shown_.push_back({i, &entry, std::move(*text), std::move(look)});
        } else {
            const auto& message = std::get<GroupThreadMessage>(entry);
            // look has to cover all changing data that buildRow() draws, or a kept row would go
            // stale. The separator holds name and text apart: without it, "ab" from Ann and "b"
            // from Anna would both give "Annab". Own messages show no sender, so a fixed mark
            // stands in for the name.
            std::string look = message.mine ? std::string("+") : nameIn(names_, message.from);
            look += '\x1f';
            look += groupMessageText(message.blocks);
            shown_.push_back({i, &entry, {}, std::move(look)});
        }
    }
    // New entries come in as inserts at the bottom, the rest keep their rows:
    // a reader scrolled up keeps their place, one at the bottom sees the new.
    std::vector<std::string> keysBefore = std::move(keys_);
    keys_.clear();
    keys_.reserve(shown_.size());
    // Holds pointers into before, which lives until this call returns.
    std::map<std::size_t, const std::string*> lookBefore;
    for (const Shown& s : before)
        lookBefore.emplace(s.index, &s.look);
    // The key is the entry's place in the thread, so entries added at the end leave the older keys
    // alone: 2, 1, 0 becomes 3, 2, 1, 0 and 3 alone is new.
    for (const Shown& s : shown_)
        keys_.push_back(std::to_string(s.index));
    list_.updateKeys(keysBefore, keys_, [&](std::size_t item) {
        const Shown& s = shown_.at(item);
        auto it = lookBefore.find(s.index);
        // True for an entry that had no row and for one whose look changed, for example when a
        // name is recorded for an address that was shown bare.
        return it == lookBefore.end() || *it->second != s.look;
    });
    // What this user just sent is brought into view, as in a one-to-one thread.
    if (before.empty()) return;
    // On a first fill every own message would count as new, hence the return above. One match is
    // enough, as the scroll goes to the edge and not to a row.
    for (const Shown& s : shown_) {
        const auto* m = std::get_if<GroupThreadMessage>(s.entry);
        if (m && m->mine && lookBefore.count(s.index) == 0) {
            list_.scrollToEdge();
            break;
        }
    }
}

void GroupThreadView::submit() {
    const std::string text = trimmedText(field_.get_text().raw());
    if (text.empty() || !onSend_) return;
    // Cleared before the callback runs, so that a draft put back after a failed send is not wiped
    // here.
    field_.set_text("");
    onSend_(text);
}

// Builds the row for a position in shown_. The widget names use the entry's index instead, so they
// stay the same when newer entries shift the positions.
std::unique_ptr<Gtk::Widget> GroupThreadView::buildRow(std::size_t item) {
    const Shown& s = shown_.at(item);
    const std::string index = std::to_string(s.index);
    auto row = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
    // The list gives its rows its own width: the margins go inside the row.
    auto* inner = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
    inner->set_margin_top(4);
    inner->set_margin_bottom(4);
    inner->set_margin_start(chat::kThreadSideMargin);
    inner->set_margin_end(chat::kThreadSideMargin);
    row->pack_start(*inner, true, true);
    // Change lines all end in this branch. What passes it holds a message, which the std::get
    // below relies on.
    if (!s.lineText.empty() || std::holds_alternative<GroupThreadLine>(*s.entry)) {
        row->set_name("group-line-" + index);
        auto* label = ui::makeLabel(s.lineText, ui::TextStyle::caption, "group-line-text");
        ui::centerText(*label);
        inner->set_center_widget(*label);
        row->show_all();
        return row;
    }
    const auto& message = std::get<GroupThreadMessage>(*s.entry);
    row->set_name("group-message-" + index);
    auto* bubble = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    bubble->set_name("group-message-bubble");
    bubble->get_style_context()->add_class(message.mine ? "vm-group-bubble-own"
                                                        : "vm-group-bubble");
    bubble->set_border_width(0);
    if (!message.mine) {
        auto* sender = ui::makeLabel(nameIn(names_, message.from), ui::TextStyle::caption,
                                     "group-message-sender");
        sender->set_xalign(0);
        bubble->pack_start(*sender, false, false);
    }
    auto* body =
        ui::makeLabel(groupMessageText(message.blocks), ui::TextStyle::body, "group-message-text");
    body->set_xalign(0);
    body->set_selectable(true);
    body->set_max_width_chars(60);
    bubble->pack_start(*body, false, false);
    if (message.mine)
        inner->pack_end(*bubble, false, false);
    else
        inner->pack_start(*bubble, false, false);
    row->show_all();
    return row;
}

// ---- invitation card --------------------------------------------------------

GroupInvitationCard::GroupInvitationCard(const l10n::AppLocalizations& texts,
                                         const std::string& title, const std::string& inviter,
                                         int64_t memberCount, std::function<void()> accept,
                                         std::function<void()> leave)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
    auto card = ui::makeListCard("group-invitation");
    card.column->set_spacing(8);
    card.column->pack_start(*ui::makeLabel(texts.groupInvitedBy(inviter, title),
                                           ui::TextStyle::headline, "group-invitation-headline"),
                            false, false);
    card.column->pack_start(*ui::makeLabel(texts.peopleCount(memberCount), ui::TextStyle::bodyMuted,
                                           "group-invitation-count"),
                            false, false);
    card.column->pack_start(
        *ui::makeLabel(texts.groupInvitationNote(), ui::TextStyle::body, "group-invitation-note"),
        false, false);
    auto* buttons = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    buttons->set_halign(Gtk::ALIGN_END);
    auto* leaving =
        ui::makeButton(texts.groupLeave(), ui::ButtonStyle::text, "group-invitation-leave");
    // The buttons only pass the click on; moving to another page or leaving the screen is up to
    // the owner of the callbacks.
    leaving->signal_clicked().connect(std::move(leave));
    auto* accepting =
        ui::makeButton(texts.groupAccept(), ui::ButtonStyle::filled, "group-invitation-accept");
    accepting->signal_clicked().connect(std::move(accept));
    buttons->pack_start(*leaving, false, false);
    buttons->pack_start(*accepting, false, false);
    card.column->pack_start(*buttons, false, false);
    // The labels went straight into the column without a pointer being kept, so they are found
    // again by name. The names must match those given above: a label that is not found is skipped
    // and keeps its default alignment.
    for (auto* label :
         {"group-invitation-headline", "group-invitation-count", "group-invitation-note"})
        if (auto* l = dynamic_cast<Gtk::Label*>(ui::findByName(*card.frame, label)))
            l->set_xalign(0);
    pack_start(*card.frame, false, false);
    show_all();
}

// ---- screen -----------------------------------------------------------------

GroupThreadScreen::GroupThreadScreen(std::shared_ptr<state::ProviderContainer> providers,
                                     ui::ViewHost& host, l10n::AppLocalizations texts,
                                     std::string conversationId, GroupThreadNavigation navigation)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      providers_(std::move(providers)),
      host_(host),
      texts_(std::move(texts)),
      conversationId_(std::move(conversationId)),
      navigation_(std::move(navigation)),
      bar_(""),
      invitation_(Gtk::ORIENTATION_VERTICAL),
      thread_(texts_) {
    set_name("group-thread-screen");
    info_.set_name("group-info-button");
    info_.set_image_from_icon_name("dialog-information-symbolic", Gtk::ICON_SIZE_BUTTON);
    info_.set_relief(Gtk::RELIEF_NONE);
    info_.set_tooltip_text(texts_.groupInfoTitle());
    // Reads groupRef_ at the time of the click, so the button opens the group that render() saw
    // last and does nothing before there is one.
    info_.signal_clicked().connect([this] {
        if (!groupRef_.empty() && navigation_.push)
            navigation_.push(routing::GroupInfoRoute{groupRef_}.location());
    });
    bar_.addAction(info_);
    pack_start(bar_, false, false);
    auto* waiting = ui::makeLabel(texts_.groupWaiting(), ui::TextStyle::bodyMuted, "group-waiting");
    waiting->set_halign(Gtk::ALIGN_CENTER);
    waiting->set_valign(Gtk::ALIGN_CENTER);
    // render() selects the pages by these names, so a name changed here has to change there too.
    body_.add(*waiting, "waiting");
    invitation_.set_border_width(16);
    body_.add(invitation_, "invitation");
    body_.add(thread_, "thread");
    pack_start(body_, true, true);
    show_all();
    // Set after show_all() so that render() alone decides from now on whether the button is seen.
    info_.set_no_show_all(true);
    // The callback ignores the values it is given, as render() reads the providers itself. That is
    // also why the direct call below can paint what is already there.
    threadSub_ = providers_->listen(groupThreadProvider(conversationId_),
                                    [this](const auto*, const auto&) { render(); });
    render();
}

// Follows the state of the group the conversation is linked to. The same reference again changes
// nothing, so render() can call this every time; a different one replaces the subscription.
void GroupThreadScreen::watchState(const std::string& groupRef) {
    if (groupRef == groupRef_) return;
    groupRef_ = groupRef;
    stateSub_ = providers_->listen(providers::groupStateProvider(groupRef_),
                                   [this](const auto*, const auto&) { render(); });
}

// Empty while there is no group or its state has no value yet. The state subscription renders
// again when the value arrives, which fills in the title.
std::string GroupThreadScreen::title() const {
    if (groupRef_.empty()) return {};
    const auto state = providers_->read(providers::groupStateProvider(groupRef_));
    const auto* value = state.valueOrNull();
    return value && *value ? (*value)->extensions.profile.title : std::string();
}

void GroupThreadScreen::render() {
    const auto record = providers_->read(groupThreadProvider(conversationId_));
    const GroupThread* thread = record.valueOrNull();
    // Covers a record that has no value as well as a conversation not linked to a group yet.
    if (thread == nullptr || !thread->groupRef) {
        bar_.setTitle("");
        info_.hide();
        body_.set_visible_child("waiting");
        return;
    }
    // Has to come before title(), which looks the group up through groupRef_.
    watchState(*thread->groupRef);
    const std::string shownTitle = title();
    bar_.setTitle(shownTitle);
    const bool removed = removedFromGroup(thread->entries);
    const bool pending = thread->invitedBy.has_value();
    // Group info is offered to members only: not while the invitation is open and not after
    // removal.
    info_.set_visible(!pending && !removed);
    if (pending) {
        const auto state = providers_->read(providers::groupStateProvider(groupRef_));
        const auto* value = state.valueOrNull();
        const int64_t members =
            value && *value ? static_cast<int64_t>((*value)->members.size()) : 0;
        const std::string inviter = inviterLabel(texts_, *thread);
        // Built again only when what it shows changed, never under its own click.
        const std::string key = shownTitle + '\x1f' + inviter + '\x1f' + std::to_string(members);
        // Before the group state arrives the title is empty and the count 0. When it does, the key
        // goes from an empty title, Ann and 0 to Trip, Ann and 3, and the card is replaced.
        if (!card_ || key != cardKey_) {
            // card_ owns the widget, so the assignment destroys the old card, which also takes it
            // out of invitation_.
            card_ = std::make_unique<GroupInvitationCard>(
                texts_, shownTitle, inviter, members, [this] { accept(); }, [this] { leave(); });
            invitation_.pack_start(*card_, false, false);
            cardKey_ = key;
        }
        body_.set_visible_child("invitation");
        return;
    }
    bool catchingUp = false;
    // The cast gives null for a lane of another type, and a lane may have no recorder; in both
    // cases the banner stays hidden.
    if (auto lane =
            std::dynamic_pointer_cast<GroupLane>(providers_->read(providers::groupLaneProvider));
        lane && lane->recorder())
        catchingUp = lane->recorder()->catchingUp().contains(groupRef_);
    GroupThreadView::Send sending;
    // After removal the function stays empty, which hides the composer while the thread remains
    // readable.
    if (!removed) sending = [this](const std::string& text) { send(text); };
    // The view gets its own copy of the entries, so its pointers do not depend on the provider's
    // record.
    thread_.update(thread->entries, shownTitle, thread->names, std::move(sending), catchingUp);
    body_.set_visible_child("thread");
}

// Uses the host and the title, so a coroutine may call it only after checking alive_.
void GroupThreadScreen::fail(std::exception_ptr error) {
    showGroupFailure(host_, texts_, error, title(), "group action");
}

void GroupThreadScreen::send(const std::string& text) {
    // The lambda captures nothing because it is gone when send() returns, while the coroutine may
    // still be waiting. Parameters are copied into the coroutine's frame and last as long as it
    // does.
    auto run = [](GroupThreadScreen* self, std::weak_ptr<bool> alive,
                  std::shared_ptr<state::ProviderContainer> providers, std::string conversation,
                  std::string ref, std::string text) -> async::Future<void> {
        std::exception_ptr failure;
        try {
            auto sending = sendGroupText(providers, conversation, ref, text);
            co_await sending;
        } catch (...) {
            failure = std::current_exception();
        }
        // alive_ goes away with the screen and the weak pointer then reports expired, so self must
        // not be used before this check. A send that worked needs nothing more here.
        if (!failure || alive.expired()) co_return;
        self->fail(failure);
        Gtk::Entry& field = self->thread_.field();
        if (auto draft = draftAfterFailedSend(text, field.get_text().raw())) {
            field.set_text(*draft);
            // Puts the cursor at the end, so that typing goes on after the restored text.
            field.set_position(-1);
        }
    };
    async::detach(run(this, alive_, providers_, conversationId_, groupRef_, text), "group send");
}

void GroupThreadScreen::accept() {
    auto run = [](GroupThreadScreen* self, std::weak_ptr<bool> alive,
                  std::shared_ptr<state::ProviderContainer> providers, std::string conversation,
                  std::string ref) -> async::Future<void> {
        std::exception_ptr failure;
        try {
            auto accepting = acceptGroupInvitation(providers, conversation, ref);
            co_await accepting;
        } catch (...) {
            failure = std::current_exception();
        }
        // Only a failure is handled here; after success the changed thread record brings the next
        // page through render().
        if (failure && !alive.expired()) self->fail(failure);
    };
    async::detach(run(this, alive_, providers_, conversationId_, groupRef_), "group accept");
}

void GroupThreadScreen::leave() {
    auto run = [](GroupThreadScreen* self, std::weak_ptr<bool> alive,
                  std::shared_ptr<state::ProviderContainer> providers, std::string conversation,
                  std::string ref) -> async::Future<void> {
        std::exception_ptr failure;
        try {
            auto leaving = leaveGroupInvitation(providers, conversation, ref);
            co_await leaving;
        } catch (...) {
            failure = std::current_exception();
        }
        // Checked ahead of both outcomes, since showing the failure and going home each need the
        // screen.
        if (alive.expired()) co_return;
        if (failure) {
            self->fail(failure);
            co_return;
        }
        // Leaving may destroy this screen: the callback runs from a copy.
        if (auto home = self->navigation_.home) home();
    };
    async::detach(run(this, alive_, providers_, conversationId_, groupRef_), "group leave");
}

}  // namespace velmarin::groups
