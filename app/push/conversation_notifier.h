// Message delivery: every message that reaches the device is stored here,
// and the fresh ones of conversations that are not on screen become desktop
// notifications, one per conversation with its newest lines.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/data/local/message_db.h"
#include "app/models/chat_message.h"
#include "app/models/conversation.h"
#include "app/push/local_notification_renderer.h"
#include "app/push/notification_models.h"
#include "app/push/notification_stores.h"
#include "toolkit/async/chains.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"
#include "toolkit/async/stream.h"

namespace velmarin::push {

// The conversation whose chat screen is open, if any.
class ActiveConversation {
public:
    const std::optional<std::string>& conversationId() const { return id_; }
    void set(std::string conversationId) { id_ = std::move(conversationId); }
    // Clears only while it still holds `conversationId`, so a screen that
    // took over keeps its entry.
    void detach(const std::string& conversationId) {
        if (id_ == conversationId) id_.reset();
    }

private:
    std::optional<std::string> id_;
};

class ConversationNotifier : public std::enable_shared_from_this<ConversationNotifier> {
public:
    static constexpr std::size_t kMaxLines = 7;

    using Lookup =
        std::function<async::Future<std::optional<models::Conversation>>(std::string id)>;
    using PrefsReader = std::function<async::Future<NotificationPrefs>()>;

    ConversationNotifier(std::shared_ptr<NotificationRenderer> renderer,
                         std::shared_ptr<NotificationStateStore> store, Lookup lookup,
                         PrefsReader prefs, std::string fallbackTitle, std::string requestText,
                         std::shared_ptr<async::Clock> clock);

    // Each queues a job behind the earlier ones and completes when it has
    // run; none of them fails.
    async::Future<void> onMessages(std::vector<models::ChatMessage> messages);
    async::Future<void> onRead(std::string conversationId);
    async::Future<void> refreshAll();
    async::Future<void> syncBadge();

    static NotificationChannelKind channelFor(const std::optional<models::Conversation>& c);
    // The conversation's title, else "Operator", "Home" or "Group" by its
    // counterparty kind, else its address; `fallback` when unknown.
    static std::string displayTitle(const std::optional<models::Conversation>& c,
                                    const std::string& fallback);

private:
    using Cache = std::map<std::string, std::optional<models::Conversation>>;

    async::Future<void> enqueue(std::function<async::Future<void>()> job);
    static async::Future<void> messagesJob(std::shared_ptr<ConversationNotifier> self,
                                           std::vector<models::ChatMessage> messages);
    static async::Future<void> readJob(std::shared_ptr<ConversationNotifier> self,
                                       std::string conversationId);
    static async::Future<void> refreshJob(std::shared_ptr<ConversationNotifier> self);
    static async::Future<void> badgeJob(std::shared_ptr<ConversationNotifier> self);
    async::Future<std::optional<models::Conversation>> lookUp(std::string id);
    std::optional<NotificationLine> lineFor(const models::ChatMessage& message,
                                            const std::optional<models::Conversation>& c) const;
    ConversationNotification notificationOf(const NotificationState& state,
                                            const std::optional<models::Conversation>& c) const;
    static int64_t activeCount(const std::vector<NotificationState>& states,
                               const NotificationPrefs& prefs, const DateTime& now);
    static int64_t unreadConversations(const std::vector<NotificationState>& states);
    DateTime now() const;

    std::shared_ptr<NotificationRenderer> renderer_;
    std::shared_ptr<NotificationStateStore> store_;
    Lookup lookup_;
    PrefsReader prefs_;
    std::string fallbackTitle_;
    std::string requestText_;
    std::shared_ptr<async::Clock> clock_;
    async::TailChain chain_;
};

// The message could not be stored although the caller needs it stored.
class MessageNotStored : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct DeliverOptions {
    // Notify for the fresh messages of conversations not on screen.
    bool notify = true;
    // Fail with MessageNotStored, before any notification, unless a session
    // is authenticated and the message database is open.
    bool mustStore = false;
};

// What the conversation list hears of deliveries: the fresh messages once
// their unread counts are stored, and the conversations read since.
class DeliveryNews {
public:
    async::Stream<std::vector<models::ChatMessage>> fresh() const { return fresh_.stream(); }
    async::Stream<std::string> read() const { return read_.stream(); }
    void addFresh(const std::vector<models::ChatMessage>& messages) {
        if (!messages.empty() && !fresh_.isClosed()) fresh_.add(messages);
    }
    void addRead(const std::string& conversationId) {
        if (!read_.isClosed()) read_.add(conversationId);
    }

private:
    async::StreamController<std::vector<models::ChatMessage>> fresh_ =
        async::StreamController<std::vector<models::ChatMessage>>::broadcast();
    async::StreamController<std::string> read_ = async::StreamController<std::string>::broadcast();
};

class MessageDelivery {
public:
    using ActiveReader = std::function<std::optional<std::string>()>;

    MessageDelivery(std::shared_ptr<data::MessageDb> db,
                    std::shared_ptr<ConversationNotifier> notifier, std::string owner,
                    ActiveReader activeConversation, std::shared_ptr<DeliveryNews> news = nullptr);

    // Stores every message and yields those stored for the first time, in
    // input order. Only a failure to store reaches the caller.
    async::Future<std::vector<models::ChatMessage>> deliver(
        std::vector<models::ChatMessage> messages, DeliverOptions options = {});
    // Clears the conversation's notification state and withdraws its
    // notification.
    async::Future<void> conversationOpened(std::string conversationId);

    const std::string& owner() const { return owner_; }

private:
    static async::Future<std::vector<models::ChatMessage>> run(
        std::shared_ptr<data::MessageDb> db, std::shared_ptr<ConversationNotifier> notifier,
        std::string owner, ActiveReader active, std::shared_ptr<DeliveryNews> news,
        std::vector<models::ChatMessage> messages, DeliverOptions options);

    std::shared_ptr<data::MessageDb> db_;
    std::shared_ptr<ConversationNotifier> notifier_;
    std::string owner_;
    ActiveReader active_;
    std::shared_ptr<DeliveryNews> news_;
};

}  // namespace velmarin::push
