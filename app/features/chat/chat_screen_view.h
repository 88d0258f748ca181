// The chat route's page and the chat screen: app bar with title and status
// line, the epoch and error banners, the thread, the composer (or a home's
// footer) and the command palette over it.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/audio/ptt_playback_queue.h"
#include "app/features/chat/chat_screen_model.h"
#include "app/features/chat/mention_views.h"
#include "app/features/chat/message_list_view.h"
#include "app/features/chat/thread_jump.h"
#include "app/l10n/app_localizations.h"
#include "app/models/conversation.h"
#include "app/services/app_clipboard.h"
#include "app/theme/velmarin_tokens.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/scaffold.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::commands {
class CommandPaletteLayer;
}
namespace velmarin::push {
class ActiveConversation;
}

namespace velmarin::chat {

class MessageInputBar;
class RadioSessionButton;
class ThreadSwitcherButton;
class HomeDetailsButton;
class AgentSessionAbsentNotice;
class PublishOnlyFooterView;

struct ChatScreenDeps {
    std::shared_ptr<state::ProviderContainer> providers;
    ui::ViewHost* host = nullptr;  // snack bars and sheets
    l10n::AppLocalizations texts{l10n::Language::en};
    theme::VelmarinTokens tokens = theme::VelmarinTokens::light();
    std::function<void()> pop;  // leaves the screen when it can
    // How a copy from the thread is confirmed (the application's snack bar);
    // none confirms nothing.
    std::function<services::ClipboardContext()> clipboardContext;
    // Push a route's location, and replace the chat route with another one.
    std::function<void(const std::string&location)> push, replace;
};

// Widget names: "chat-app-bar", "chat-avatar", "chat-title", "chat-status-line"
// (with "chat-status-lock"), "chat-menu", "chat-menu-delete",
// "chat-epoch-banner", "chat-error-banner", "chat-error-text",
// "chat-error-retry", "message-list", "empty-thread-panel",
// "chat-publish-only-footer" and the composer's own; the actions, cards
// and notices carry their own names (chat_bar_views.h, "apps-card",
// "surfaces-card", "sharing-now-indicator").
class ChatScreen : public Gtk::Box, public ui::EscapeTarget {
public:
    ChatScreen(ChatScreenDeps deps, models::Conversation conversation);
    ~ChatScreen() override;

    // The thread's selection, then the reply, whatever holds the focus.
    bool dismissOnEscape() override;

    // The route page's newer value of the same conversation.
    void setConversation(models::Conversation conversation);
    const models::Conversation& conversation() const { return conversation_; }
    ThreadJumpController& jump() { return jump_; }
    MessageListView& thread() { return *thread_; }

private:
    void render();
    void releaseIndexAfterDraw();
    void renderAppBar();
    void renderBanners();
    void makeEpochBanner();
    void makeErrorBanner();
    void renderThread();
    BubbleInputs bubbleFor(const models::ChatMessage& message);
    AuthorNameInputs names();
    void tapQuote(const models::ChatMessage& reply);
    void pressBurst(const std::string& messageId, const models::AudioBurstBlock& block);
    void renderMentions();
    std::shared_ptr<MentionInteraction> threadMentions() const;
    void showSnack(const std::string& text);
    void onHierarchyChanged(Gtk::Widget* previous);
    void push(const std::string& location);
    void openSurfaceThread(const std::string& surfaceId);

    ChatScreenDeps deps_;
    models::Conversation conversation_;
    std::shared_ptr<async::Clock> clock_;
    ThreadJumpController jump_;
    Gtk::Box appBar_{Gtk::ORIENTATION_HORIZONTAL, 10};
    Gtk::Label title_, status_;
    Gtk::Image lock_;
    Gtk::Box statusRow_{Gtk::ORIENTATION_HORIZONTAL, 4};
    Gtk::Image avatarIcon_;
    Gtk::Box actions_{Gtk::ORIENTATION_HORIZONTAL, 0};
    Gtk::Overlay body_;
    Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 0};
    // Made when first shown (managed, in column_).
    Gtk::Box* epochBanner_ = nullptr;
    Gtk::Label* epochText_ = nullptr;
    Gtk::Image* epochIcon_ = nullptr;
    Gtk::Widget* sharing_ = nullptr;
    Gtk::Box* errorBanner_ = nullptr;
    Gtk::Label* errorText_ = nullptr;
    Gtk::Button* retry_ = nullptr;
    std::unique_ptr<MessageListView> thread_;
    std::unique_ptr<MessageInputBar> composer_;
    PublishOnlyFooterView* footer_ = nullptr;
    RadioSessionButton* radio_ = nullptr;
    ThreadSwitcherButton* threads_ = nullptr;
    HomeDetailsButton* homeDetails_ = nullptr;
    AgentSessionAbsentNotice* absentNotice_ = nullptr;
    std::unique_ptr<commands::CommandPaletteLayer> palette_;
    std::shared_ptr<audio::PttPlaybackQueue> playback_;
    std::shared_ptr<MentionInsertHandle> mentionHandle_ = std::make_shared<MentionInsertHandle>();
    std::shared_ptr<MentionInteractions> mentions_;
    std::vector<MentionCandidate> candidates_;
    // Holds this conversation while it is on screen, so it is not notified.
    std::shared_ptr<push::ActiveConversation> active_;
    providers::ChatScreenState state_;
    // The store's index of the loaded page waits for the frame that shows it.
    std::shared_ptr<void> indexHold_;
    sigc::connection indexDrawn_;
    std::vector<state::ProviderSubscription> subscriptions_;
    sigc::connection keys_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Which screen a found conversation opens, as the route page builds it; the
// application passes the request and group screens (a missing one shows an
// empty page).
struct ChatRouteScreens {
    std::function<std::unique_ptr<Gtk::Widget>(const models::Conversation&)> requestScreen;
    std::function<std::unique_ptr<Gtk::Widget>(const std::string& conversationId)> groupScreen;
};

// "/c/:conversationId": follows the visible conversation list and shows
// what `chooseChatRoutePage` picks; "chat-pending" while waiting and
// "chat-not-available" once one refresh found nothing.
class ChatRoutePage : public Gtk::Box {
public:
    ChatRoutePage(ChatScreenDeps deps, std::string conversationId, bool write,
                  ChatRouteScreens screens = {});
    ~ChatRoutePage() override;
    ChatRouteView shown() const { return shown_; }
    ChatScreen* chatScreen() const { return chat_; }

private:
    void render();
    void show(std::unique_ptr<Gtk::Widget> child);
    void leave();

    ChatScreenDeps deps_;
    ChatScreenDeps childDeps_;
    bool leaving_ = false;
    std::string id_;
    bool write_;
    ChatRouteScreens screens_;
    bool refreshRequested_ = false;
    ChatRouteView shown_ = ChatRouteView::pending;
    std::optional<std::string> shownId_;
    std::unique_ptr<Gtk::Widget> child_;
    ChatScreen* chat_ = nullptr;
    std::vector<state::ProviderSubscription> subscriptions_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmarin::chat
