// The chat with one model of a pool member: the app bar with the prompt
// button and the menu, the member's status card, the error banner, the
// thread (the chat screen's bubbles and list) and the composer.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/features/chat/message_list_view.h"
#include "app/features/chat/thread_jump.h"
#include "app/features/inference/inference_session.h"
#include "app/features/inference/pool_views.h"
#include "app/l10n/app_localizations.h"
#include "app/models/inference_pool_member.h"
#include "app/theme/velmarin_tokens.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::chat {
class MessageInputBar;
}

namespace velmarin::inference {

struct InferenceChatDeps {
    std::shared_ptr<state::ProviderContainer> providers;
    ui::ViewHost* host = nullptr;  // sheets and notices
    l10n::AppLocalizations texts{l10n::Language::en};
    theme::VelmarinTokens tokens = theme::VelmarinTokens::light();
    CopyText copy;  // the definition sheet's copy; none copies nothing
};

// Widget names: "inference-chat-screen", "inference-title-model",
// "inference-title-member", "inference-prompt-button",
// "inference-prompt-badge", "inference-menu", "inference-menu-full-width",
// "inference-menu-definition", "inference-menu-clear",
// "inference-error-banner", "inference-error-text",
// "inference-error-dismiss", "inference-empty", "inference-empty-model",
// "inference-composer", "message-list" and the composer's own.
class InferenceChatScreen : public Gtk::Box {
public:
    InferenceChatScreen(InferenceChatDeps deps, models::InferencePoolMember member,
                        std::string model);
    ~InferenceChatScreen() override;

    // A newer value of the same member (its status card).
    void setMember(models::InferencePoolMember member);
    const InferenceSessionKey& key() const { return key_; }
    bool fullWidth() const { return fullWidth_; }
    chat::MessageListView& thread() { return *thread_; }
    chat::MessageInputBar& composer() { return *composer_; }
    // Whether the composer takes pointer input now.
    bool composerTakesPointer() const { return !shield_.get_above_child(); }

private:
    void render();
    void renderThread();
    void buildThread();
    void fadeComposer(double to);
    chat::BubbleInputs bubbleFor(const models::ChatMessage& message) const;

    InferenceChatDeps deps_;
    models::InferencePoolMember member_;
    std::string model_;
    InferenceSessionKey key_;
    std::string owner_;
    InferenceSession session_;
    bool fullWidth_ = true;
    chat::ThreadJumpController jump_;
    Gtk::Box appBar_{Gtk::ORIENTATION_HORIZONTAL, 8};
    Gtk::Overlay promptButtonFrame_;
    Gtk::Button promptButton_;
    Gtk::Widget* promptBadge_ = nullptr;
    Gtk::MenuButton menu_;
    Gtk::ModelButton fullWidthItem_;
    Gtk::Overlay body_;
    Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Box cardSlot_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Box errorBanner_{Gtk::ORIENTATION_HORIZONTAL, 8};
    Gtk::Label errorText_;
    Gtk::Stack threadStack_;
    Gtk::Box empty_{Gtk::ORIENTATION_VERTICAL, 8};
    std::unique_ptr<chat::MessageListView> thread_;
    Gtk::EventBox shield_;
    std::unique_ptr<chat::MessageInputBar> composer_;
    double opacity_ = 1.0;
    guint fadeTick_ = 0;
    std::vector<state::ProviderSubscription> subscriptions_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmarin::inference
