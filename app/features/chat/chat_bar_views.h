// The chat screen's app bar actions (radio session, thread switcher, home
// details) and the notice of an agent session that is not running. Each
// follows the entries it reads and updates itself.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/features/chat/chat_bar_model.h"
#include "app/l10n/app_localizations.h"
#include "app/models/conversation.h"
#include "app/theme/velmarin_tokens.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::chat {

using Navigate = std::function<void(const std::string& location)>;

// Widget names: "chat-radio" (hidden unless push-to-talk is offered here).
class RadioSessionButton : public Gtk::Button {
public:
    RadioSessionButton(std::shared_ptr<state::ProviderContainer> container,
                       l10n::AppLocalizations texts, models::Conversation conversation);
    void setConversation(models::Conversation conversation);
    const RadioButton& model() const { return model_; }

private:
    void update();

    std::shared_ptr<state::ProviderContainer> container_;
    l10n::AppLocalizations texts_;
    models::Conversation conversation_;
    RadioButton model_;
    audio::PttThreadNotice notice_;
    Gtk::Image icon_;
    std::vector<state::ProviderSubscription> subscriptions_;
};

// Widget names: "chat-threads", "chat-threads-badge", "chat-thread:<id>",
// "chat-thread-new". `replace` replaces the chat route with another one.
class ThreadSwitcherButton : public Gtk::MenuButton {
public:
    ThreadSwitcherButton(std::shared_ptr<state::ProviderContainer> container, ui::ViewHost* host,
                         l10n::AppLocalizations texts, models::Conversation conversation,
                         Navigate replace);
    ~ThreadSwitcherButton() override;
    void setConversation(models::Conversation conversation);
    // What choosing an entry of the menu does ("__new__" opens a new thread).
    void choose(const std::string& value);

private:
    void update();
    void readModel(bool labels);
    void fillEntries();

    std::shared_ptr<state::ProviderContainer> container_;
    ui::ViewHost* host_;
    l10n::AppLocalizations texts_;
    models::Conversation conversation_;
    Navigate replace_;
    ThreadSwitcher model_;
    Gtk::Overlay face_;
    Gtk::Image icon_;
    Gtk::Label badge_;
    Gtk::Popover* popover_ = nullptr;  // the button owns it
    Gtk::Box* entries_ = nullptr;
    // The entries no longer show the model (made again when the menu opens).
    bool stale_ = true;
    state::ProviderSubscription visible_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Widget names: "chat-home-details" (hidden unless the hub is known).
class HomeDetailsButton : public Gtk::Button {
public:
    HomeDetailsButton(std::shared_ptr<state::ProviderContainer> container,
                      l10n::AppLocalizations texts, models::Conversation conversation,
                      Navigate push);
    void setConversation(models::Conversation conversation);

private:
    void update();

    std::shared_ptr<state::ProviderContainer> container_;
    models::Conversation conversation_;
    Navigate push_;
    std::optional<std::string> name_;
    state::ProviderSubscription homes_;
};

// Widget names: "agent-session-absent-notice", "agent-session-absent-text".
class AgentSessionAbsentNotice : public Gtk::Box {
public:
    AgentSessionAbsentNotice(std::shared_ptr<state::ProviderContainer> container,
                             l10n::AppLocalizations texts, models::Conversation conversation);
    void setConversation(models::Conversation conversation);

private:
    void update();

    std::shared_ptr<state::ProviderContainer> container_;
    l10n::AppLocalizations texts_;
    models::Conversation conversation_;
    Gtk::Label text_;
    state::ProviderSubscription sessions_;
};

// A home's footer in place of the composer: "Only <name> writes here. …",
// or "Disconnected. <name> is no longer linked. …" once the hub is gone.
// Widget names: "chat-publish-only-footer", "chat-publish-only-text".
class PublishOnlyFooterView : public Gtk::Box {
public:
    PublishOnlyFooterView(std::shared_ptr<state::ProviderContainer> container,
                          l10n::AppLocalizations texts, theme::VelmarinTokens tokens,
                          models::Conversation conversation);
    void setConversation(models::Conversation conversation);

private:
    void update();

    std::shared_ptr<state::ProviderContainer> container_;
    l10n::AppLocalizations texts_;
    models::Conversation conversation_;
    Gtk::Image icon_;
    Gtk::Label text_;
    state::ProviderSubscription homes_;
};

}  // namespace velmarin::chat
