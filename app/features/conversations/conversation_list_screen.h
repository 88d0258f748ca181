// The list of conversations: its content (banners, tab pages, the chats tab
// in both views), the narrow page of "/", its menu and the empty detail page
// of the two-pane window.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "app/features/conversations/conversation_list_model.h"
#include "app/features/recovery/recovery_screens.h"
#include "app/features/shell/desktop_pane_model.h"
#include "app/l10n/app_localizations.h"
#include "app/routing/routes.h"
#include "toolkit/async/clock.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/lazy_list.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::conversations {

// What pages under the two-pane shell read.
struct DesktopPaneScope {
    bool twoPane = false;
    std::optional<std::string> selected;
    features::DesktopListController* controller = nullptr;
    // The selected id while two panes show, else none.
    std::optional<std::string> selectedShown() const { return twoPane ? selected : std::nullopt; }
};

// What the list views need of the frame.
struct ListContext {
    std::shared_ptr<state::ProviderContainer> providers;
    ui::ViewHost* host = nullptr;
    l10n::AppLocalizations texts{l10n::Language::en};
    bool dark = false;
    std::shared_ptr<async::Clock> clock;
    std::function<void(const std::string& location)> push;
    // `openChatRoute` of a conversation id, write flag off.
    std::function<void(const std::string& conversationId)> openChat;
    // `openChatRoute` of a whole route (the write flag as given); unset,
    // `openChat` of its id.
    std::function<void(const routing::ChatRoute& route)> openRoute;
    std::function<DesktopPaneScope()> scope = [] { return DesktopPaneScope{}; };
    std::function<Gtk::Window*()> window = [] { return nullptr; };
    // Where the recovery screens open; unset, the list shows no recovery
    // banners and opens nothing.
    std::function<recovery::RecoveryScreensContext()> recovery;
};

// The chats tab: the load state, and the rows of the chosen view on a
// LazyList that keeps rows by key.
class ChatListTab : public Gtk::Box {
public:
    explicit ChatListTab(ListContext context);
    // The scope changed (the selected conversation).
    void refresh();
    ui::LazyList& list() { return list_; }

private:
    std::unique_ptr<Gtk::Widget> buildRow(std::size_t index);
    void show(ListBody body);

    ListContext context_;
    Gtk::Stack stack_;
    ui::LazyList list_;
    Gtk::Box failure_{Gtk::ORIENTATION_VERTICAL, 12};
    Gtk::Image failureIcon_;
    Gtk::Label failureText_;
    std::vector<models::Conversation> conversations_;
    ChatGroups groups_;
    TileInputs inputs_;
    std::unordered_map<std::string, TileSpec> built_;
    bool listed_ = false;
    state::ProviderSubscription visible_, groupsSub_, view_, sessions_, owner_, groupTitles_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The list content: banners, then the tab pages (chats, agents, events and,
// in developer mode, calls). `header` (managed) stands first when given.
class ConversationListPane : public Gtk::Box {
public:
    ConversationListPane(ListContext context, Gtk::Widget* header);
    void setTab(int index);
    int tab() const { return tab_; }
    ChatListTab& chats() { return *chats_; }
    void refreshScope() { chats_->refresh(); }

private:
    void explainNotificationsOnce();
    ListContext context_;
    Gtk::Stack pages_;
    ChatListTab* chats_ = nullptr;
    Gtk::Widget* calls_ = nullptr;
    int tab_ = 0;
    state::ProviderSubscription clientEvents_, push_, me_, devMode_;
};

// A flat button with an icon and a tooltip (managed).
Gtk::Button* iconButton(const char* icon, const std::string& tooltip, const std::string& name);

// The app-bar menu ("menu-<value>" items).
Gtk::MenuButton* makeConversationListMenu(const ListContext& context);
// Runs a menu value as its entry does.
void runConversationListMenu(const ListContext& context, const std::string& value);

// The page of "/": in two panes only the empty detail page; otherwise the
// app bar, tabs, the list content and the new-conversation button.
class ConversationListScreen : public Gtk::Box {
public:
    explicit ConversationListScreen(ListContext context);
    ConversationListPane* pane() { return pane_; }

private:
    ListContext context_;
    ConversationListPane* pane_ = nullptr;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// "Pick a conversation"; hands the focus to the list pane when it would
// rest on this page itself.
class EmptyConversationPane : public Gtk::Box {
public:
    explicit EmptyConversationPane(const l10n::AppLocalizations& texts,
                                   std::function<void()> handOff);
    ~EmptyConversationPane() override;
    void check();

private:
    std::function<void()> handOff_;
    sigc::connection focusConnection_;
};

}  // namespace velmarin::conversations
