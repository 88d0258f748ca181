/*
 * Shows one group and turns what the viewer does there into group operations. The screen listens
 * to the group's state and names, and on a change queues a render that builds a new view from the
 * current values. The view just calls the callbacks it was given; the screen makes them, and they
 * reach the service through run, which also reports a failure. Jobs can outlive the screen, so
 * they check a weak reference to alive_ before touching it again. Changes dropped by the retry
 * queue are reported apart from the screen.
 */
#include "app/features/groups/group_info_screen.h"

#include "app/features/groups/new_group_model.h"
#include "app/features/groups/people_picker.h"
#include "app/providers/conversations.h"
#include "app/providers/group_providers.h"
#include "app/services/groups/group_log.h"
#include "toolkit/async/error_text.h"
#include "toolkit/ui/style.h"

namespace velmarin::groups {

namespace {

Gtk::Label* leftLabel(const std::string& text, ui::TextStyle style, const std::string& name) {
    auto* label = ui::makeLabel(text, style, name);
    label->set_xalign(0);
    return label;
}

Gtk::Box* switchRow(const std::string& text, bool on, const std::string& name,
                    std::function<void(bool)> toggled) {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    row->set_border_width(8);
    row->pack_start(*leftLabel(text, ui::TextStyle::body, {}), true, true);
    auto* sw = Gtk::manage(new Gtk::Switch());
    sw->set_name(name);
    sw->set_active(on);
    sw->set_valign(Gtk::ALIGN_CENTER);
    // Connected after set_active, so giving the switch its first state does not report a toggle.
    // Later changes of the property do, whether made by the user or by code.
    sw->property_active().signal_changed().connect(
        [sw, toggled = std::move(toggled)] { toggled(sw->get_active()); });
    row->pack_end(*sw, false, false);
    return row;
}

}  // namespace

// Builds the rows once from state and does not update them; a changed group needs a new view. The
// handlers capture this and read actions_ when they fire, so a callback left empty makes its
// control do nothing.
GroupInfoView::GroupInfoView(const l10n::AppLocalizations& texts, const GroupState& state,
                             GroupInfoActions actions, const std::set<std::string>& named,
                             const std::map<std::string, std::string>& names)
    : actions_(std::move(actions)) {
    set_name("group-info-view");
    set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
    column->set_border_width(16);
    column->pack_start(
        *leftLabel(state.extensions.profile.title, ui::TextStyle::display, "group-info-title"),
        false, false);
    column->pack_start(*leftLabel(texts.peopleCount(static_cast<int64_t>(state.members.size())),
                                  ui::TextStyle::bodyMuted, "group-info-count"),
                       false, false);
    const bool admin = state.viewerIsAdmin();
    if (state.viewerMayAdd()) {
        auto* add = Gtk::manage(new Gtk::Button());
        add->set_name("group-info-add");
        add->set_relief(Gtk::RELIEF_NONE);
        auto* inner = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
        auto* icon = Gtk::manage(new Gtk::Image());
        icon->set_from_icon_name("list-add-symbolic", Gtk::ICON_SIZE_BUTTON);
        inner->pack_start(*icon, false, false);
        inner->pack_start(*leftLabel(texts.groupAddPeople(), ui::TextStyle::body, {}), true, true);
        add->add(*inner);
        add->signal_clicked().connect([this] {
            if (actions_.addPeople) actions_.addPeople();
        });
        column->pack_start(*add, false, false);
    }
    for (const GroupMember& m : state.members) {
        auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
        row->set_name("group-member-" + m.pinSubject);
        row->set_border_width(8);
        auto* lines = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
        const auto nameIt = names.find(m.pinSubject);
        // The viewer's own row shows the fixed word for oneself even if names has an entry; the
        // others fall back from name to address.
        const std::string title =
            m.isMe ? texts.groupYou() : (nameIt != names.end() ? nameIt->second : m.address);
        std::string subtitle = texts.groupDeviceCount(m.deviceCount);
        // A member missing from named is marked as invited, after the device count. The viewer is
        // exempt, named or not.
        if (!m.isMe && !named.contains(m.pinSubject)) subtitle += " · " + texts.groupInvitedNote();
        lines->pack_start(*leftLabel(title, ui::TextStyle::body, "group-member-title"), false,
                          false);
        lines->pack_start(*leftLabel(subtitle, ui::TextStyle::caption, "group-member-subtitle"),
                          false, false);
        row->pack_start(*lines, true, true);
        if (admin && !m.isMe) {
            auto* menuButton = Gtk::manage(new Gtk::MenuButton());
            menuButton->set_name("group-member-menu");
            menuButton->set_relief(Gtk::RELIEF_NONE);
            menuButton->set_image_from_icon_name("view-more-symbolic", Gtk::ICON_SIZE_BUTTON);
            auto* menu = Gtk::manage(new Gtk::Menu());
            // Copied out, because m belongs to the caller's state and the handlers run after the
            // constructor is done.
            const std::string key = m.pinSubject;
            // The item asks for the opposite of the role shown: for an admin makeAdmin is false,
            // so activating it calls setAdmin(key, false). The wanted role is passed, not a flip,
            // so a role changed elsewhere in the meantime is not turned back.
            const bool makeAdmin = !m.isAdmin;
            auto* roleItem = Gtk::manage(
                new Gtk::MenuItem(makeAdmin ? texts.groupMakeAdmin() : texts.groupDismissAdmin()));
            roleItem->set_name(makeAdmin ? "group-member-make-admin"
                                         : "group-member-dismiss-admin");
            roleItem->set_size_request(-1, 48);
            roleItem->signal_activate().connect([this, key, makeAdmin] {
                if (actions_.setAdmin) actions_.setAdmin(key, makeAdmin);
            });
            auto* removeItem = Gtk::manage(new Gtk::MenuItem(texts.groupRemoveMember()));
            removeItem->set_name("group-member-remove");
            removeItem->set_size_request(-1, 48);
            removeItem->signal_activate().connect([this, key] {
                if (actions_.remove) actions_.remove(key);
            });
            menu->append(*roleItem);
            menu->append(*removeItem);
            menu->show_all();
            menuButton->set_popup(*menu);
            row->pack_end(*menuButton, false, false);
        }
        // pack_end fills from the end of the row inwards, so the chip stands before the menu
        // button when both are there.
        if (m.isAdmin) {
            auto* chip =
                ui::makeLabel(texts.groupAdminChip(), ui::TextStyle::caption, "group-member-admin");
            chip->get_style_context()->add_class("vm-chip");
            chip->set_valign(Gtk::ALIGN_CENTER);
            row->pack_end(*chip, false, false);
        }
        column->pack_start(*row, false, false);
    }
    if (admin) {
        const GroupPolicy& policy = state.extensions.policy;
        column->pack_start(*switchRow(texts.groupPolicyMembersAdd(), policy.membersMayAdd,
                                      "group-policy-members-add",
                                      [this](bool on) {
                                          if (actions_.setPolicy)
                                              actions_.setPolicy(PolicyFlag::membersMayAdd, on);
                                      }),
                           false, false);
        column->pack_start(*switchRow(texts.groupPolicyMembersEdit(), policy.membersMayEditProfile,
                                      "group-policy-members-edit",
                                      [this](bool on) {
                                          if (actions_.setPolicy)
                                              actions_.setPolicy(PolicyFlag::membersMayEditProfile,
                                                                 on);
                                      }),
                           false, false);
    }
    auto* leave = Gtk::manage(new Gtk::Button());
    leave->set_name("group-info-leave");
    leave->set_relief(Gtk::RELIEF_NONE);
    auto* inner = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    auto* icon = Gtk::manage(new Gtk::Image());
    icon->set_from_icon_name("system-log-out-symbolic", Gtk::ICON_SIZE_BUTTON);
    icon->get_style_context()->add_class("vm-icon-danger");
    inner->pack_start(*icon, false, false);
    inner->pack_start(*leftLabel(texts.groupLeave(), ui::TextStyle::danger, {}), true, true);
    leave->add(*inner);
    leave->signal_clicked().connect([this] {
        if (actions_.leave) actions_.leave();
    });
    column->pack_start(*leave, false, false);
    add(*column);
    show_all();
}

// Puts up the spinner, subscribes, then renders once itself, so a state that is loaded already is
// shown without waiting for a change.
GroupInfoScreen::GroupInfoScreen(std::shared_ptr<state::ProviderContainer> providers,
                                 ui::ViewHost& host, l10n::AppLocalizations texts,
                                 std::string groupRef, GroupInfoNavigation navigation)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      providers_(std::move(providers)),
      host_(host),
      texts_(std::move(texts)),
      groupRef_(std::move(groupRef)),
      navigation_(std::move(navigation)) {
    set_name("group-info-screen");
    pack_start(*Gtk::manage(new ui::AppBar(texts_.groupInfoTitle())), false, false);
    auto* spinner = Gtk::manage(new Gtk::Spinner());
    spinner->set_name("group-info-loading");
    spinner->set_halign(Gtk::ALIGN_CENTER);
    spinner->set_valign(Gtk::ALIGN_CENTER);
    spinner->set_size_request(32, 32);
    spinner->start();
    body_.add(*spinner, "loading");
    pack_start(body_, true, true);
    show_all();
    stateSub_ = providers_->listen(providers::groupStateProvider(groupRef_),
                                   [this](const auto*, const auto&) { scheduleRender(); });
    // Kept loaded, so the people to add are at hand when asked for.
    conversationsSub_ =
        providers_->listen(providers::conversationsProvider, [](const auto*, const auto&) {});
    namesSub_ = providers_->listen(providers::groupNamesProvider(groupRef_),
                                   [this](const auto*, const auto&) { scheduleRender(); });
    render();
}

// A change may arrive while a switch or menu of the view is being handled.
void GroupInfoScreen::scheduleRender() {
    // Several changes before the idle call, such as new state and new names together, lead to one
    // render. render clears the flag at its start, so a change that comes during it queues
    // another.
    if (renderQueued_) return;
    renderQueued_ = true;
    Glib::signal_idle().connect_once(sigc::mem_fun(*this, &GroupInfoScreen::render));
}

// Replaces the whole view from what the providers hold now. After the constructor's call it has to
// come from the idle handler, since it destroys widgets whose own signal might still be running.
void GroupInfoScreen::render() {
    renderQueued_ = false;
    const auto state = providers_->read(providers::groupStateProvider(groupRef_));
    const auto* value = state.valueOrNull();
    // No loaded value and a loaded but empty one both show the spinner. A view built earlier stays
    // in the stack, hidden, until a later render replaces it.
    if (value == nullptr || !*value) {
        body_.set_visible_child("loading");
        return;
    }
    const auto namesValue = providers_->read(providers::groupNamesProvider(groupRef_));
    // Until the names are loaded the map is empty, so the view shows addresses and marks everyone
    // but the viewer as invited.
    const std::map<std::string, std::string> names =
        namesValue.valueOrNull() ? *namesValue.valueOrNull() : std::map<std::string, std::string>{};
    std::set<std::string> named;
    for (const auto& [key, name] : names)
        named.insert(key);
    // The view is owned by view_, not by the stack, so it is taken out before the assignment below
    // destroys it.
    if (view_) body_.remove(*view_);
    view_ = std::make_unique<GroupInfoView>(texts_, **value, actionsFor(**value), named, names);
    body_.add(*view_, "view");
    body_.set_visible_child(*view_);
}

// Makes the callbacks for one rendered state, with copies of its title for messages and its member
// keys for the candidates. groupRef_ is copied into each operation, because the queue may run it
// after the screen is gone.
GroupInfoActions GroupInfoScreen::actionsFor(const GroupState& shown) {
    GroupInfoActions a;
    const std::string title = shown.extensions.profile.title;
    std::set<std::string> members;
    for (const auto& m : shown.members)
        members.insert(m.pinSubject);
    a.addPeople = [this, title, members] {
        // Has no captures on purpose: parameters are kept in the coroutine's frame, while captures
        // would go with the lambda object when addPeople returns, before the sheet is answered.
        auto pick = [](GroupInfoScreen* self, std::weak_ptr<bool> alive, std::string title,
                       std::vector<std::string> candidates) -> async::Future<void> {
            auto asking = showAddPeopleSheet(self->host_, self->texts_, std::move(candidates));
            auto people = co_await asking;
            // The sheet may end without a choice, and the screen may be destroyed while it is
            // open; self is valid only as long as alive has not expired.
            if (!people || alive.expired()) co_return;
            self->run(title, [ref = self->groupRef_, people = *people](GroupService& s) {
                return s.addPeople(groupIdOf(ref), people);
            });
        };
        async::detach(pick(this, alive_, title, groupCandidates(*providers_, members)),
                      "add people");
    };
    a.remove = [this, title](const std::string& key) {
        run(title, [ref = groupRef_, key](GroupService& s) {
            return s.removePerson(groupIdOf(ref), key);
        });
    };
    a.setAdmin = [this, title](const std::string& key, bool on) {
        run(title, [ref = groupRef_, key, on](GroupService& s) {
            // The edit gets the extensions and state from the service, not the rendered ones, so
            // the admin list and join order are built on the group as it is then.
            return s.change(groupIdOf(ref),
                            [key, on](const GroupExtensions& x, const GroupState& now) {
                                return withAdmin(x, now, key, on);
                            });
        });
    };
    a.setPolicy = [this, title](PolicyFlag flag, bool value) {
        run(title, [ref = groupRef_, flag, value](GroupService& s) {
            // If the view shows both flags on but one was turned off elsewhere since, turning off
            // the other here leaves that one off, as x is edited and not the rendered policy.
            return s.change(groupIdOf(ref),
                            [flag, value](const GroupExtensions& x, const GroupState&) {
                                return withPolicyFlag(x, flag, value);
                            });
        });
    };
    a.leave = [this, title] {
        // The last argument takes the viewer home when the operation ends, with or without a
        // failure.
        run(
            title, [ref = groupRef_](GroupService& s) { return s.leave(groupIdOf(ref)); }, true);
    };
    return a;
}

// Starts the operation without waiting for its end; the detached job reports the outcome. What the
// job needs beyond the screen's life is passed by value, and self is used again only after the
// check of alive.
void GroupInfoScreen::run(std::string title, GroupOperation operation, bool thenHome) {
    auto job = [](GroupInfoScreen* self, std::weak_ptr<bool> alive,
                  std::shared_ptr<state::ProviderContainer> providers, std::string ref,
                  std::string title, GroupOperation operation,
                  bool thenHome) -> async::Future<void> {
        std::exception_ptr failure;
        try {
            auto running = runGroupOperation(providers, ref, std::move(operation));
            co_await running;
        } catch (...) {
            failure = std::current_exception();
        }
        if (alive.expired()) co_return;
        // Fetched before home() can destroy self: a reference to the host, which has to outlive
        // the screen, and a copy of the texts. The callback is copied as well, so it does not
        // vanish during its own call.
        ui::ViewHost& host = self->host_;
        const auto texts = self->texts_;
        // Going home destroys this screen: nothing of it is used after.
        if (auto home = self->navigation_.home; thenHome && home) home();
        if (!failure) co_return;
        showGroupFailure(host, texts, failure, title, "group change");
    };
    async::detach(
        job(this, alive_, providers_, groupRef_, std::move(title), std::move(operation), thenHome),
        "group change");
}

namespace {

// A change given up still carries the refusal that kept it waiting; it is
// told as failed, not as waiting.
bool givenUp(const std::exception_ptr& failure) {
    // A drop without an exception counts too, so showDropped does not hand a null one to
    // groupFailureText.
    return !failure || sequencerUnavailable(failure);
}

// The coroutine keeps its own copies of the arguments, but host is a bare pointer: the host has to
// live until the snack bar is done.
async::Future<void> showDropped(std::shared_ptr<state::ProviderContainer> providers,
                                ui::ViewHost* host, l10n::AppLocalizations texts,
                                GroupRetryQueue::Dropped dropped) {
    std::string title;
    try {
        auto reading = providers->read(providers::groupStateProvider(dropped.key).future());
        if (const auto state = co_await reading) title = state->extensions.profile.title;
    } catch (...) {
        title.clear();  // the text reads without it
    }
    // groupFailureText can return nothing, and then no snack bar is shown. A change given up
    // always has a text, the general one.
    const auto text = givenUp(dropped.failure) ? std::optional(texts.groupChangeFailed())
                                               : groupFailureText(texts, dropped.failure, title);
    if (text) {
        ui::SnackBarSpec spec;
        spec.text = *text;
        auto showing = host->showSnackBar(std::move(spec));
        co_await showing;
    }
}

}  // namespace

async::Subscription showDroppedGroupChanges(std::shared_ptr<state::ProviderContainer> providers,
                                            ui::ViewHost& host,
                                            std::function<l10n::AppLocalizations()> texts) {
    auto queue = providers->read(providers::groupRetryQueueProvider);
    // Weak, so the subscription does not keep the container alive; a drop that comes after the
    // container is gone is ignored.
    std::weak_ptr<state::ProviderContainer> weak = providers;
    ui::ViewHost* where = &host;
    // texts is called for each drop, so the message uses the localization of that moment and not
    // the one at the time of subscribing.
    return queue->dropped().listen([weak, where, texts](const GroupRetryQueue::Dropped& d) {
        if (auto p = weak.lock())
            async::detach(showDropped(p, where, texts(), d), "dropped change");
    });
}

}  // namespace velmarin::groups
