/*
 * Builds the conversation list as GTK widgets, in a narrow page and in a pane that can stand by
 * itself under a given header. Provider changes reach ChatListTab::refresh, which reads everything
 * anew, picks the body and hands the list a difference against the rows it built before. Row
 * gestures start detached action coroutines, while the menu and the buttons mostly push routes. In
 * a two-pane layout the page holds only a placeholder that passes the keyboard focus on to the
 * list.
 */
#include "app/features/conversations/conversation_list_screen.h"

#include "app/features/account_binding/account_nudge_card.h"
#include "app/features/conversations/agents_tab.h"
#include "app/features/conversations/connection_title.h"
#include "app/features/conversations/conversation_actions_sheet.h"
#include "app/features/conversations/conversation_tile.h"
#include "app/features/conversations/group_titles.h"
#include "app/features/conversations/new_conversation_sheet.h"
#include "app/features/conversations/session_refused_banner.h"
#include "app/features/desktop/desktop_shortcuts.h"
#include "app/features/events/event_screens.h"
#include "app/features/location_sharing/sharing_now_view.h"
#include "app/features/profiles/profile_views.h"
#include "app/features/recovery/recovery_banners.h"
#include "app/features/security/root_pin_changes.h"
#include "app/features/settings/account_tiles.h"
#include "app/features/settings/one_device_nudge.h"
#include "app/features/velmarin_face/velmarin_face_sheet.h"
#include "app/providers/binding.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/client_events.h"
#include "app/providers/clients_providers.h"
#include "app/providers/group_providers.h"
#include "app/providers/preferences.h"
#include "app/providers/push_providers.h"
#include "app/push/notification_permission.h"
#include "app/routing/routes.h"
#include "toolkit/ui/accessible.h"
#include "toolkit/ui/focus.h"
#include "toolkit/ui/style.h"

namespace velmarin::conversations {
namespace {

// Anything but a loaded true counts as off. The error is tested first, so a value kept beside an
// error is not used.
bool devMode(state::ProviderContainer& providers) {
    const auto value = providers.read(providers::devModeProvider);
    const bool* on = value.hasError() ? nullptr : value.valueOrNull();
    return on != nullptr && *on;
}

Gtk::Label* centred(const std::string& text, const std::string& name) {
    auto* label = ui::makeLabel(text, ui::TextStyle::bodyMuted, name);
    label->set_halign(Gtk::ALIGN_CENTER);
    label->set_valign(Gtk::ALIGN_CENTER);
    ui::centerText(*label);
    label->set_line_wrap(true);
    return label;
}

}  // namespace

Gtk::Button* iconButton(const char* icon, const std::string& tooltip, const std::string& name) {
    auto* button = Gtk::manage(new Gtk::Button());
    button->set_image_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
    button->set_tooltip_text(tooltip);
    button->set_name(name);
    button->set_relief(Gtk::RELIEF_NONE);
    // A tooltip is no name: screen readers read the accessible one.
    ui::setAccessibleName(*button, tooltip);
    // The icon would otherwise be a second, nameless element next to the button's own name. A
    // button without an image is left as it is.
    if (Gtk::Widget* image = button->get_image()) ui::hideFromAssistiveTech(*image);
    return button;
}

// ---- chats tab ------------------------------------------------------------

ChatListTab::ChatListTab(ListContext context)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), context_(std::move(context)) {
    set_name("chat-list-tab");
    auto* spinner = Gtk::manage(new Gtk::Spinner());
    spinner->set_name("chat-list-loading");
    spinner->start();
    spinner->set_halign(Gtk::ALIGN_CENTER);
    spinner->set_valign(Gtk::ALIGN_CENTER);
    stack_.add(*spinner, "loading");

    failure_.set_name("chat-list-failure");
    failure_.set_halign(Gtk::ALIGN_CENTER);
    failure_.set_valign(Gtk::ALIGN_CENTER);
    failureIcon_.set_name("chat-list-failure-icon");
    failureIcon_.set_pixel_size(48);
    failure_.pack_start(failureIcon_, false, false);
    failureText_.set_name("chat-list-failure-text");
    ui::applyTextStyle(failureText_, ui::TextStyle::body);
    failure_.pack_start(failureText_, false, false);
    auto* buttons = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    buttons->set_halign(Gtk::ALIGN_CENTER);
    auto* retry =
        ui::makeButton(context_.texts.listTryAgain(), ui::ButtonStyle::filled, "chat-list-retry");
    retry->signal_clicked().connect([this] {
        async::detach(
            context_.providers->read(providers::conversationsProvider.notifier())->refresh(),
            "conversation list retry");
    });
    auto* check = ui::makeButton(context_.texts.listCheckConnection(), ui::ButtonStyle::outlined,
                                 "chat-list-check-connection");
    // The route carries the own address only when a pairing is loaded and authenticated; in any
    // other state the connection check opens without one.
    check->signal_clicked().connect([this] {
        routing::DiagnosticsRoute route;
        const auto pairing = context_.providers->read(providers::chatPairingProvider);
        if (const auto* state = pairing.valueOrNull())
            if (const auto* authed = std::get_if<providers::PairingAuthenticated>(state))
                route.velmarin = authed->session.velmarin;
        context_.push(route.location());
    });
    buttons->pack_start(*retry, false, false);
    buttons->pack_start(*check, false, false);
    failure_.pack_start(*buttons, false, false);
    stack_.add(failure_, "failure");
    stack_.add(*centred(context_.texts.listEmpty(), "chat-list-empty"), "empty");

    list_.set_name("chat-list");
    list_.setEstimatedHeight(57);
    features::applyDesktopScrollBehavior(list_);
    // The key, the builder and the focus entry all read conversations_, groups_ and inputs_ when
    // called, not when set. These three members must therefore change together and before the list
    // is told of new items.
    list_.setKeyOf([this](std::size_t i) {
        return tileSpecAt(context_.texts, inputs_, conversations_, groups_, i).key;
    });
    list_.setBuilder([this](std::size_t i) { return buildRow(i); });
    // One tab stop; entered at the open conversation's row.
    list_.setFocusEntry([this]() -> std::optional<std::size_t> {
        const std::size_t n = list_.itemCount();
        // Looks for the first selected row by building specs in order; with none selected there is
        // no preferred entry.
        for (std::size_t i = 0; i < n; ++i)
            if (tileSpecAt(context_.texts, inputs_, conversations_, groups_, i).selected) return i;
        return std::nullopt;
    });
    ui::markFocusRegion(list_);
    stack_.add(list_, "list");
    pack_start(stack_, true, true);

    // One generic callback serves six providers of different value types. It ignores what it is
    // handed, because a row depends on several of them and refresh reads them all.
    auto changed = [this](const auto*, const auto&) { refresh(); };
    visible_ = context_.providers->listen(providers::visibleConversationsProvider, changed);
    groupsSub_ = context_.providers->listen(chatGroupsProvider, changed);
    view_ = context_.providers->listen(providers::conversationListViewProvider, changed);
    sessions_ = context_.providers->listen(providers::allSessionsProvider, changed);
    owner_ = context_.providers->listen(providers::ownerVelmarinProvider, changed);
    groupTitles_ = context_.providers->listen(groupTitlesProvider, changed);
    // GtkStack switches only to a child that is itself visible, so the pages must be shown before
    // the first refresh picks one.
    show_all();
    refresh();
}

void ChatListTab::show(ListBody body) {
    switch (body) {
        case ListBody::loading:
            stack_.set_visible_child("loading");
            break;
        case ListBody::failure:
            stack_.set_visible_child("failure");
            break;
        case ListBody::empty:
            stack_.set_visible_child("empty");
            break;
        case ListBody::list:
            stack_.set_visible_child("list");
            break;
    }
}

// Runs on every provider change and once from the constructor. The first pass that has rows sets a
// plain item count; later ones replace the data and let the list keep, move or rebuild rows by
// key.
void ChatListTab::refresh() {
    auto& p = *context_.providers;
    const auto visible = p.read(providers::visibleConversationsProvider);
    const ListBody body = listBodyOf(visible);
    if (body == ListBody::failure) {
        const LoadFailureFace face = loadFailureOf(context_.texts, visible.error());
        failureIcon_.set_from_icon_name(
            face.transient ? "network-wireless-offline-symbolic" : "dialog-error-symbolic",
            Gtk::ICON_SIZE_DIALOG);
        failureIcon_.set_name(face.transient ? "chat-list-failure-offline"
                                             : "chat-list-failure-error");
        failureText_.set_text(face.text);
    }
    show(body);
    // Under any other body the list keeps its rows and data untouched, so the next pass with rows
    // still compares against what was last built.
    if (body != ListBody::list) return;

    TileInputs next;
    next.view = p.read(providers::conversationListViewProvider);
    next.selected = context_.scope().selectedShown();
    const auto sessions = p.read(providers::allSessionsProvider);
    // Sessions that are not loaded leave severalPaired false, so rows carry no badge until the
    // count is known.
    if (const auto* stored = sessions.valueOrNull())
        next.severalPaired = stored->sessions.size() > 1;
    next.ownAddress = p.read(providers::ownerVelmarinProvider);
    const auto titles = p.read(groupTitlesProvider);
    if (const auto* known = titles.valueOrNull()) next.groupTitles = *known;
    // The dereference holds because listBodyOf answers `list` only when there is a value with at
    // least one row.
    std::vector<models::Conversation> conversations = *visible.valueOrNull();
    ChatGroups groups = p.read(chatGroupsProvider);

    // There is nothing to compare with yet, so the list gets a count and no difference. listed_
    // stays true from here on.
    if (!listed_) {
        conversations_ = std::move(conversations);
        groups_ = std::move(groups);
        inputs_ = next;
        built_.clear();
        listed_ = true;
        list_.setItemCount(tileCount(inputs_, conversations_, groups_));
        return;
    }
    // Must be worked out before inputs_ is overwritten below, or the old view would be lost.
    const bool viewChanged = next.view != inputs_.view;
    conversations_ = std::move(conversations);
    groups_ = std::move(groups);
    inputs_ = next;
    // Filled once per pass so that each old row finds its new place without a scan. emplace keeps
    // the first index should an id occur twice. In the chats view it stays empty, as groups are
    // found by identity.
    std::unordered_map<std::string, std::size_t> byId;
    if (inputs_.view == providers::ConversationListView::conversations)
        for (std::size_t i = 0; i < conversations_.size(); ++i)
            byId.emplace(conversations_[i].id, i);
    // Tells the list where an old key now stands, or none when its row is gone. After a change of
    // view no old row has a place: the keys of the two views differ in their prefix,
    // "conversation:" against "chat-group:". For example, if the ids were a, b and are now b, a,
    // the key "conversation:a" moves from index 0 to 1.
    const auto indexOf = [&](const std::string& key) -> std::optional<std::size_t> {
        if (viewChanged) return std::nullopt;
        auto spec = built_.find(key);
        if (spec == built_.end()) return std::nullopt;
        if (spec->second.identity) return groupIndexOf(groups_, *spec->second.identity);
        auto it = byId.find(spec->second.conversation.id);
        if (it == byId.end()) return std::nullopt;
        return it->second;
    };
    // Compares what the row was built from with what it would be built from now, so an unchanged
    // row keeps its widget. A field newly shown by the tile must be added here, or its change
    // would not rebuild the row. threadCount needs no test of its own, as it is the size of the
    // compared conversations.
    const auto changed = [&](std::size_t i) {
        const TileSpec spec = tileSpecAt(context_.texts, inputs_, conversations_, groups_, i);
        auto old = built_.find(spec.key);
        return old == built_.end() ||
               !(old->second.conversations == spec.conversations &&
                 old->second.title == spec.title && old->second.subtitle == spec.subtitle &&
                 old->second.badge == spec.badge && old->second.selected == spec.selected);
    };
    // Comes last, since both callbacks capture locals by reference and read the members replaced
    // above.
    list_.updateItems(tileCount(inputs_, conversations_, groups_), indexOf, changed);
}

// Makes the widget of one row and remembers its spec in built_ under its key, which is what
// refresh later compares against. The gestures hold copies of the id, the title and the
// conversations rather than the index: a row can move without being rebuilt, and an index would
// then point at another row.
std::unique_ptr<Gtk::Widget> ChatListTab::buildRow(std::size_t index) {
    TileSpec spec = tileSpecAt(context_.texts, inputs_, conversations_, groups_, index);
    RowGestures gestures;
    const std::string open = spec.conversation.id;
    gestures.onTap = [this, open] { context_.openChat(open); };
    const std::string title = spec.title;
    const auto all = spec.conversations;
    // alive_ lets an action that is still waiting notice that this tab has gone.
    const ActionsContext actions = actionsContextOf(context_, alive_);
    gestures.onLongPress = [actions, title, all] {
        async::detach(showConversationActionsSheet(actions, title, all), "row actions");
    };
    gestures.onSecondaryTap = [actions, title, all](double x, double y) {
        async::detach(showConversationContextMenu(actions, x, y, title, all), "row menu");
    };
    gestures.onMenuKey = [actions, title, all](Gtk::Widget& row) {
        async::detach(showConversationContextMenuAt(actions, row, title, all), "row menu");
    };
    auto* tile = Gtk::manage(
        new ConversationTile(context_.texts, spec, context_.clock->now(), std::move(gestures)));
    // The spec is moved away here, so this must follow its last use in the tile. A rebuilt row
    // overwrites its older entry.
    built_[spec.key] = std::move(spec);
    // The ring wraps the managed tile, and the list receives the ring as the owner of both.
    auto ring = std::make_unique<features::KeyboardFocusRing>(*tile);
    ring->show_all();
    return ring;
}

// ---- list content ---------------------------------------------------------

ConversationListPane::ConversationListPane(ListContext context, Gtk::Widget* header)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), context_(std::move(context)) {
    set_name("conversation-list-pane");
    // The narrow page passes no header, having its own app bar above the pane.
    if (header != nullptr) pack_start(*header, false, false);
    // Banners in their order; each shows itself only when it has news.
    pack_start(*Gtk::manage(new sharing::SharingNowIndicator(
                   context_.providers, context_.texts, std::nullopt,
                   [this] { context_.push(routing::SharingNowRoute{}.location()); })),
               false, false);
    pack_start(*Gtk::manage(new SessionRefusedBanner(context_)), false, false);
    // The banners under this test take the host by reference, so without a host they are left out
    // rather than built.
    const bool withHost = context_.host != nullptr;
    if (withHost)
        pack_start(*Gtk::manage(new recovery::MlsDegradedBanner(*context_.providers, *context_.host,
                                                                context_.texts)),
                   false, false);
    pack_start(*Gtk::manage(new RootMissingWarning(context_)), false, false);
    if (withHost)
        pack_start(*Gtk::manage(new recovery::PendingResetBanner(*context_.providers,
                                                                 *context_.host, context_.texts)),
                   false, false);
    // `recovery` is a callable that may be unset; it is called only after the test.
    if (withHost && context_.recovery)
        pack_start(*Gtk::manage(new security::RootPinChangeBanner(context_.recovery())), false,
                   false);
    pack_start(*Gtk::manage(new DeviceJoinedNotice(context_)), false, false);
    pack_start(*Gtk::manage(new JoinRequestNotice(context_)), false, false);
    pack_start(*Gtk::manage(new settings::OneDeviceNudge(*context_.providers, context_.texts, true,
                                                         context_.push)),
               false, false);
    if (withHost)
        pack_start(*Gtk::manage(new features::AccountNudgeCard(*context_.providers, *context_.host,
                                                               context_.texts)),
                   false, false);
    if (withHost)
        pack_start(*Gtk::manage(new features::VelmarinFaceOffer(*context_.providers, *context_.host,
                                                                context_.texts)),
                   false, false);

    chats_ = Gtk::manage(new ChatListTab(context_));
    // The page names are the tab numbers as text, and setTab finds a page by that name. A new page
    // needs the next number and a new upper bound there.
    pages_.add(*chats_, "0");
    pages_.add(*Gtk::manage(new AgentsTab(context_)), "1");
    auto* events = Gtk::manage(new features::EventListScreen(
        *context_.providers, context_.clock, context_.texts, [this](const std::string& id) {
            context_.push(routing::EventDetailRoute{id}.location());
        }));
    pages_.add(*events, "2");
    calls_ = centred(context_.texts.listCallsSoon(), "calls-page");
    pages_.add(*calls_, "3");
    pages_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
    pack_start(pages_, true, true);
    show_all();
    // show_all has just made every child visible, including banners with nothing to say. Rendering
    // afterwards lets each ListBanner set its own state again; the calls page is put right after
    // it for the same reason.
    for (Gtk::Widget* child : get_children())
        if (auto* banner = dynamic_cast<ListBanner*>(child)) banner->render();
    calls_->set_visible(devMode(*context_.providers));

    auto& p = *context_.providers;
    // The callback is empty on purpose of the subscription alone: holding it keeps the stream
    // provider listened to for as long as the pane keeps the member.
    clientEvents_ = p.listen(providers::clientEventStreamProvider, [](const auto*, const auto&) {});
    push_ = p.listen(
        providers::pushLifecycleProvider,
        [this](const auto*, const state::AsyncValue<push::PushRegistrationOutcome>& outcome) {
            const auto* value = outcome.valueOrNull();
            // Only a known outcome of denied permission leads to the notice; a registration still
            // loading or failed without a value does nothing.
            if (value != nullptr && *value == push::PushRegistrationOutcome::permissionDenied)
                explainNotificationsOnce();
        });
    me_ = p.listen(providers::meProvider, [this](const auto*, const auto& me) {
        const auto* record = me.valueOrNull();
        // Skips a record that is not loaded, absent or without a role, so an empty role never
        // replaces a recorded one.
        if (record == nullptr || !*record || (*record)->role.empty()) return;
        async::detach(context_.providers->read(providers::chatPairingProvider.notifier())
                          ->recordActiveRole((*record)->role),
                      "record role");
    });
    devMode_ = p.listen(providers::devModeProvider, [this](const auto*, const auto&) {
        calls_->set_visible(devMode(*context_.providers));
    });
    setTab(0);
}

// Out-of-range numbers are clamped, not refused. With developer mode off 3 becomes 2, with it on 3
// is the calls page, and -1 becomes 0 in both. tab_ holds the clamped number, which the tab
// buttons compare with their own.
void ConversationListPane::setTab(int index) {
    const int last = devMode(*context_.providers) ? 3 : 2;
    tab_ = std::clamp(index, 0, last);
    pages_.set_visible_child(std::to_string(tab_));
}

// Can be called on each denied outcome; the coordinator decides through takeExplanationOnce
// whether the notice is still due. Without a host or a coordinator nothing is taken, so the one
// explanation is not used up.
void ConversationListPane::explainNotificationsOnce() {
    if (context_.host == nullptr) return;
    auto coordinator = context_.providers->read(providers::notificationPermissionProvider);
    if (!coordinator) return;
    auto* host = context_.host;
    const std::string text = context_.texts.listNotificationsOff();
    // The lambda captures nothing and takes all it needs as parameters. A coroutine copies its
    // parameters into its frame, whereas captures live in the closure, which is gone when this
    // function returns while the coroutine may still wait. The host is a bare pointer and must
    // outlive that wait.
    auto explain = [](std::shared_ptr<push::NotificationPermissionCoordinator> c, ui::ViewHost* h,
                      std::string t) -> async::Future<void> {
        auto take = c->takeExplanationOnce();
        const bool once = co_await take;
        if (!once) co_return;
        ui::SnackBarSpec spec;
        spec.text = t;
        spec.name = "notifications-off";
        auto shown = h->showSnackBar(std::move(spec));
        co_await shown;
    };
    async::detach(explain(coordinator, host, text), "notifications explanation");
}

// ---- menu -----------------------------------------------------------------

void runConversationListMenu(const ListContext& context, const std::string& value) {
    auto& p = *context.providers;
    if (value == "view_chats" || value == "view_conversations") {
        p.read(providers::conversationListViewProvider.notifier())
            ->setState(value == "view_chats" ? providers::ConversationListView::chats
                                             : providers::ConversationListView::conversations);
    } else if (value == "new_group") {
        context.push(routing::NewGroupRoute{}.location());
    } else if (value == "devices") {
        context.push(routing::DevicesRoute{}.location());
    } else if (value == "screens") {
        context.push(routing::SendToSurfaceRoute{}.location());
    } else if (value == "privacy") {
        context.push(routing::PrivacyRoute{}.location());
    } else if (value == "settings") {
        context.push(routing::SettingsRoute{}.location());
    } else if (value == "sign_out") {
        Gtk::Window* window = context.window();
        // The question needs a parent window; without one nobody could confirm, so nothing is
        // signed out.
        if (window == nullptr) return;
        // The coroutine holds its own share of the container, so signing out can finish even if
        // the list's context is gone by the time the user answers.
        auto providers = context.providers;
        auto run = [](Gtk::Window* w, l10n::AppLocalizations texts,
                      std::shared_ptr<state::ProviderContainer> c) -> async::Future<void> {
            auto asked = settings::confirmSignOut(*w, texts, texts.listSignOutBody());
            const bool yes = co_await asked;
            if (!yes) co_return;
            auto out = c->read(providers::chatPairingProvider.notifier())->signOut();
            co_await out;
        };
        async::detach(run(window, context.texts, providers), "sign out");
    }
}

Gtk::MenuButton* makeConversationListMenu(const ListContext& context) {
    auto* button = Gtk::manage(new Gtk::MenuButton());
    button->set_name("conversation-list-menu");
    button->set_relief(Gtk::RELIEF_NONE);
    button->set_image_from_icon_name("open-menu-symbolic", Gtk::ICON_SIZE_BUTTON);
    auto* menu = Gtk::manage(new Gtk::Menu());
    const auto& t = context.texts;
    auto& p = *context.providers;
    const bool chats =
        p.read(providers::conversationListViewProvider) == providers::ConversationListView::chats;
    const auto offered = p.read(providers::groupsOfferedProvider);
    auto add = [&](const std::string& label, const std::string& value, std::optional<bool> check) {
        Gtk::MenuItem* item = nullptr;
        if (check) {
            auto* c = Gtk::manage(new Gtk::CheckMenuItem(label));
            // Set before the handler is connected: on a GTK check item set_active emits "activate"
            // when the state changes, which would run the command while the menu is being built.
            c->set_active(*check);
            c->set_draw_as_radio(false);
            item = c;
        } else {
            item = Gtk::manage(new Gtk::MenuItem(label));
        }
        item->set_name("menu-" + value);
        // The command runs from the main loop, after the activation has unwound, so a pushed page
        // or a dialog does not start inside the menu's own handling. Both values are captured by
        // copy because the caller's context reference need not last that long.
        item->signal_activate().connect([context, value] {
            Glib::signal_idle().connect_once(
                [context, value] { runConversationListMenu(context, value); });
        });
        menu->append(*item);
    };
    add(t.listMenuChats(), "view_chats", chats);
    add(t.listMenuConversations(), "view_conversations", !chats);
    menu->append(*Gtk::manage(new Gtk::SeparatorMenuItem()));
    if (offered) add(t.listMenuNewGroup(), "new_group", std::nullopt);
    add(t.listMenuDevices(), "devices", std::nullopt);
    add(t.listMenuScreens(), "screens", std::nullopt);
    add(t.listMenuPrivacy(), "privacy", std::nullopt);
    add(t.listMenuSettings(), "settings", std::nullopt);
    menu->append(*Gtk::manage(new Gtk::SeparatorMenuItem()));
    add(t.listMenuSignOut(), "sign_out", std::nullopt);
    menu->show_all();
    button->set_popup(*menu);
    return button;
}

// ---- narrow page ----------------------------------------------------------

ConversationListScreen::ConversationListScreen(ListContext context)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), context_(std::move(context)) {
    set_name("conversation-list-screen");
    const DesktopPaneScope scope = context_.scope();
    // In two panes the list stands beside this page, so only the placeholder is built and the
    // constructor ends early. Nothing after the return exists then, pane_ included.
    if (scope.twoPane) {
        auto* controller = scope.controller;
        pack_start(*Gtk::manage(new EmptyConversationPane(context_.texts,
                                                          [controller] {
                                                              if (controller) controller->focus();
                                                          })),
                   true, true);
        show_all();
        return;
    }
    auto* bar = Gtk::manage(new ui::AppBar(context_.texts.appTitle()));
    // The same title as the wide pane's: the status line, a tap to the check.
    if (Gtk::Widget* plain = ui::findByName(*bar, "app-bar-title")) {
        plain->hide();
        // Keeps the plain title hidden through the show_all at the end of this constructor, which
        // would otherwise bring it back beside the new one.
        plain->set_no_show_all(true);
    }
    auto* title = Gtk::manage(new ConnectionTitle(context_, context_.texts.appTitle()));
    bar->pack_start(*title, true, true);
    bar->reorder_child(*title, 0);
    features::ProfileSwitcherContext profile;
    profile.providers = context_.providers.get();
    profile.host = context_.host;
    profile.texts = context_.texts;
    profile.push = context_.push;
    bar->addAction(*Gtk::manage(new features::ProfileChip(profile, true)));
    auto* share = iconButton("view-grid-symbolic", context_.texts.listShareTooltip(), "list-share");
    share->signal_clicked().connect([this] { context_.push(routing::ShareRoute{}.location()); });
    bar->addAction(*share);
    auto* search =
        iconButton("system-search-symbolic", context_.texts.listSearchTooltip(), "list-search");
    search->signal_clicked().connect([this] { context_.push(routing::SearchRoute{}.location()); });
    bar->addAction(*search);
    bar->addAction(*makeConversationListMenu(context_));
    pack_start(*bar, false, false);

    auto* tabs = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
    tabs->set_name("list-tabs");
    tabs->get_style_context()->add_class("vm-tab-bar");
    pack_start(*tabs, false, false);

    auto* overlay = Gtk::manage(new Gtk::Overlay());
    // The pane is the overlay's main child and the button floats above it, so the list keeps the
    // full height.
    pane_ = Gtk::manage(new ConversationListPane(context_, nullptr));
    overlay->add(*pane_);
    auto* fab = iconButton("list-add-symbolic", context_.texts.listNewConversation(),
                           "list-new-conversation");
    fab->get_style_context()->add_class("vm-fab");
    fab->set_halign(Gtk::ALIGN_END);
    fab->set_valign(Gtk::ALIGN_END);
    fab->set_margin_end(16);
    fab->set_margin_bottom(16);
    fab->signal_clicked().connect([this] {
        async::detach(showNewConversationSheet(actionsContextOf(context_, alive_)),
                      "new conversation");
    });
    overlay->add_overlay(*fab);
    pack_start(*overlay, true, true);

    const auto& t = context_.texts;
    // The position of a label is the number of its page, since the click handler passes it to
    // setTab. Calls must stay last, as it is the one that may be missing.
    std::vector<std::string> labels{t.listTabChats(), t.listTabAgents(), t.listTabEvents()};
    if (devMode(*context_.providers)) labels.push_back(t.listTabCalls());
    // The handlers share one vector that is still being filled when the first of them is
    // connected. On a click each sees all the buttons, including those added after its own.
    auto buttons = std::make_shared<std::vector<Gtk::ToggleButton*>>();
    for (std::size_t i = 0; i < labels.size(); ++i) {
        auto* b = Gtk::manage(new Gtk::ToggleButton(labels[i]));
        b->set_name("list-tab-" + std::to_string(i));
        b->set_relief(Gtk::RELIEF_NONE);
        // Set before the handler is connected, because set_active on a toggle button emits
        // "clicked" when it changes the state.
        b->set_active(i == 0);
        if (i == 0) b->get_style_context()->add_class("vm-selected");
        tabs->pack_start(*b, true, true);
        buttons->push_back(b);
        b->signal_clicked().connect([this, buttons, i] {
            // Reached when a button goes off, either by a tap on the open tab or by the loop
            // below. A tap on the open tab switches it back on, so one tab stays chosen; for a tab
            // that was left, tab() already names another and nothing happens.
            if (!(*buttons)[i]->get_active()) {
                if (pane_->tab() == static_cast<int>(i)) (*buttons)[i]->set_active(true);
                return;
            }
            // Must come before the loop. With tab 0 open and tab 2 clicked, the loop turns button
            // 0 off, which calls button 0's handler at once; it finds tab() at 2 and returns. If
            // the page changed later, it would still find 0 and switch itself back on.
            pane_->setTab(static_cast<int>(i));
            for (std::size_t j = 0; j < buttons->size(); ++j) {
                auto ctx = (*buttons)[j]->get_style_context();
                if (j == i) {
                    ctx->add_class("vm-selected");
                } else {
                    ctx->remove_class("vm-selected");
                    (*buttons)[j]->set_active(false);
                }
            }
        });
    }
    show_all();
}

// ---- empty detail page ----------------------------------------------------

EmptyConversationPane::EmptyConversationPane(const l10n::AppLocalizations& texts,
                                             std::function<void()> handOff)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), handOff_(std::move(handOff)) {
    set_name("empty-conversation-pane");
    auto* label = centred(texts.panePickConversation(), "empty-conversation-text");
    pack_start(*label, true, true);
    // Each time the page is mapped it checks the focus, and on the first mapping inside a window
    // it also starts following that window's focus. The check waits for the idle loop, so that it
    // reads the focus after the current event has been handled.
    signal_map().connect([this] {
        Glib::signal_idle().connect_once(sigc::mem_fun(*this, &EmptyConversationPane::check));
        if (auto* w = dynamic_cast<Gtk::Window*>(get_toplevel()); w && !focusConnection_) {
            focusConnection_ = w->signal_set_focus().connect([this](Gtk::Widget*) {
                Glib::signal_idle().connect_once(
                    sigc::mem_fun(*this, &EmptyConversationPane::check));
            });
        }
    });
    show_all();
}

// The window can outlive this page, and the connected lambda holds a bare `this`, which sigc does
// not track. Without the disconnect a later focus change would call into a destroyed page.
EmptyConversationPane::~EmptyConversationPane() {
    focusConnection_.disconnect();
}

void EmptyConversationPane::check() {
    // The page may have been hidden between the request and the idle call; it must not move the
    // focus then.
    if (!get_mapped()) return;
    auto* w = dynamic_cast<Gtk::Window*>(get_toplevel());
    if (w == nullptr) return;
    Gtk::Widget* focus = w->get_focus();
    // Focus rests on this page itself (or nowhere): the list takes it.
    if ((focus == nullptr || focus == this || focus->is_ancestor(*this)) && handOff_) handOff_();
}

}  // namespace velmarin::conversations
