// What the chat screen shows of one conversation: its messages as loaded
// and streamed, the streaming text, the last failure, the reply target and
// the resolved quotes; and the sends of its composer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/data/local/message_db.h"
#include "app/models/chat_message.h"
#include "app/models/message_list.h"
#include "app/models/reply_ref.h"
#include "app/services/analytics.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"
#include "toolkit/async/stream.h"
#include "toolkit/state/change_notifier.h"
#include "toolkit/state/providers.h"

namespace velmarin::providers {

enum class ThreadLoad { loading, loaded, failed };

enum class ChatScreenError {
    loadFailed,
    sendFailed,
    encryptionUnavailable,
    targetUnreachable,
    selfConversationUnavailable
};
// "ChatScreenError.<member>".
std::string toString(ChatScreenError error);

// The composer's pending reply.
struct ReplyTarget {
    models::ReplyRef ref;
    models::ChatMessage message;
};

struct QuoteFound {
    models::ChatMessage message;
};
struct QuoteMissing {};
using QuoteResolution = std::variant<QuoteFound, QuoteMissing>;

using MessageList = models::MessageList;
using QuoteMap = std::map<std::string, QuoteResolution>;

// An immutable value. The message list, the quotes and the reply target are
// shared between copies, so a streamed delta copies only its text and two
// states compare by identity of what they share.
struct ChatScreenState {
    std::shared_ptr<const MessageList> messages = std::make_shared<const MessageList>();
    bool isStreaming = false;
    std::string streamingText;
    std::optional<ChatScreenError> error;
    ThreadLoad load = ThreadLoad::loading;
    std::shared_ptr<const ReplyTarget> replyTarget;
    std::shared_ptr<const QuoteMap> quotes = std::make_shared<const QuoteMap>();

    struct Changes {
        std::optional<std::shared_ptr<const MessageList>> messages = std::nullopt;
        std::optional<bool> isStreaming = std::nullopt;
        std::optional<std::string> streamingText = std::nullopt;
        std::optional<ChatScreenError> error = std::nullopt;
        bool clearError = false;
        std::optional<ThreadLoad> load = std::nullopt;
        std::shared_ptr<const ReplyTarget> replyTarget = nullptr;
        bool clearReplyTarget = false;
        std::optional<std::shared_ptr<const QuoteMap>> quotes = std::nullopt;
    };
    // An absent field keeps the old value; the clear flags win over a value.
    ChatScreenState copyWith(Changes changes) const;

    friend bool operator==(const ChatScreenState& a, const ChatScreenState& b) {
        return a.messages == b.messages && a.isStreaming == b.isStreaming &&
               a.streamingText == b.streamingText && a.error == b.error && a.load == b.load &&
               a.replyTarget == b.replyTarget && a.quotes == b.quotes;
    }
};

// The stored messages quotes are read from.
class ReplyStore {
public:
    using Pair = data::MessageDb::ReplyKey;  // (sender address, message reference)
    virtual ~ReplyStore() = default;
    virtual async::Future<std::map<Pair, models::ChatMessage>> resolveReplies(
        std::string conversationId, std::vector<Pair> pairs) = 0;
    // Ascending from `fromSeq`, at most 2000.
    virtual async::Future<std::vector<models::ChatMessage>> getRangeFrom(std::string conversationId,
                                                                         int64_t fromSeq) = 0;
};

// Over the active profile's message store; a profile switch gives a new one.
extern const state::Provider<std::shared_ptr<ReplyStore>> replyStoreProvider;

// The reference a reply to `message` sends; `fallbackFrom` when the message
// has no sender address.
models::ReplyRef replyRefFor(const models::ChatMessage& message, const std::string& fallbackFrom);

// How many chat states are alive.
class LiveStreamCounter : public state::ChangeNotifier {
public:
    int count() const { return count_; }
    void add(int delta) {
        count_ += delta;
        notifyListeners();
    }

private:
    int count_ = 0;
};
LiveStreamCounter& liveStreamCounter();

class ChatStateNotifier : public state::Notifier<ChatScreenState>,
                          public std::enable_shared_from_this<ChatStateNotifier> {
public:
    ChatStateNotifier(state::Ref ref, std::string conversationId);
    // Starts loading; called once by the entry after it holds the notifier.
    void start();

    // The stored message, or the repository's error after it was recorded.
    async::Future<models::ChatMessage> sendBlocks(
        std::vector<models::Block> blocks, std::optional<models::ReplyRef> replyTo = std::nullopt);
    // Never fails: the state carries the error.
    async::Future<void> sendMessage(std::string text);
    void addSystem(std::string text);
    async::Future<void> retryLoad();

    void startReply(const models::ChatMessage& message, const std::string& fallbackFrom);
    void cancelReply();
    // True when the message is among the loaded ones once it completes.
    async::Future<bool> ensureLoaded(models::ChatMessage message);

    const std::string& conversationId() const { return conversationId_; }

    // While a hold lives, the store's index of what loads and arrives waits,
    // in order; the last hold going writes what waited (so does a message
    // that arrives live, first). The chat screen holds it until the frame
    // showing the loaded page is drawn.
    std::shared_ptr<void> holdIndexing();

protected:
    void dispose() override;

private:
    using Weak = std::weak_ptr<ChatStateNotifier>;
    static async::Future<void> init(Weak weak);
    static async::Future<void> loadMessages(Weak weak);
    static async::Future<models::ChatMessage> send(Weak weak, std::string conversationId,
                                                   std::vector<models::Block> blocks,
                                                   std::optional<models::ReplyRef> replyTo);
    static async::Future<void> resolveQuotes(Weak weak, bool retryMissing);
    static async::Future<bool> ensure(Weak weak, models::ChatMessage message);

    void watchDeletion();
    void forgetDeleted();
    void subscribe();
    void scheduleReconnect();
    void onStreamEvent(const models::StreamEvent& event);
    void finishMessage(const models::MessageStopEvent& stop);
    void dropAssembly();
    void indexMessages(std::vector<models::ChatMessage> list, bool notify);
    void recordSendFailure(std::exception_ptr error);
    // A failed send stays in view with its failed mark: the copy the store
    // kept (as a reload shows it), else one held here with the blocks.
    static async::Future<void> showFailedSend(Weak weak, std::vector<models::Block> blocks);
    services::CounterpartyKind counterpartyKind();
    void change(ChatScreenState::Changes changes);
    std::shared_ptr<async::Clock> clock();
    bool userRole() const {
        return streamRole_.value_or(models::ChatRole::assistant) == models::ChatRole::user;
    }

    struct IndexQueue;
    void flushIndex();

    state::Ref ref_;
    std::string conversationId_;
    std::shared_ptr<IndexQueue> index_;
    async::Subscription subscription_;
    int64_t reconnectAttempt_ = 0;
    async::Timer reconnectTimer_;
    bool disposed_ = false;
    // Deleted (here or elsewhere): nothing more is loaded, stored or opened.
    bool deleted_ = false;
    async::Subscription deletion_;
    std::optional<models::ChatRole> streamRole_;
    std::optional<std::string> streamSender_;
    std::optional<models::MessageStartEvent> streamStart_;
    std::vector<models::Block> streamBlocks_;
    std::string textBuffer_;
    std::optional<models::TextBlock> openTextBlock_;
};

// One entry per conversation id, kept while the container lives.
extern const state::NotifierProviderFamily<ChatStateNotifier, std::string> chatStateProvider;

}  // namespace velmarin::providers
