// The chat with one model of one pool member: the whole visible history goes
// with every request, the answer streams in as a preview and both sides are
// kept in the profile's message store under a conversation id of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data/api/inference_api_client.h"
#include "app/data/local/message_db.h"
#include "app/features/chat/markdown.h"
#include "app/models/chat_message.h"
#include "app/models/message_list.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"
#include "toolkit/async/stream.h"
#include "toolkit/state/providers.h"

namespace velmarin::inference {

struct InferenceSessionKey {
    std::string member;
    std::string model;
    bool operator==(const InferenceSessionKey&) const = default;
};

}  // namespace velmarin::inference

template <>
struct std::hash<velmarin::inference::InferenceSessionKey> {
    std::size_t operator()(const velmarin::inference::InferenceSessionKey& k) const noexcept {
        const std::size_t a = std::hash<std::string>{}(k.member);
        return a ^
               (std::hash<std::string>{}(k.model) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
};

namespace velmarin::inference {

// The id of the answer being received while it streams.
inline constexpr const char* kPreviewId = "streaming";

using SessionMessages = models::MessageList;

struct InferenceSession {
    // In display order; shared so that a new state copies no message.
    std::shared_ptr<const SessionMessages> messages = std::make_shared<const SessionMessages>();
    bool isStreaming = false;
    // The server's id of the answer being received, for its cancellation.
    std::optional<std::string> streamingSessionId;
    // Sent as "system" with every request.
    std::optional<std::string> systemPrompt;
    std::optional<std::string> errorMessage;
};

// "inference:<member>:<model>".
std::string inferenceConversationId(const InferenceSessionKey& key);

class InferenceSessionNotifier : public state::Notifier<InferenceSession>,
                                 public std::enable_shared_from_this<InferenceSessionNotifier> {
public:
    using ClientOf = std::function<std::shared_ptr<data::InferenceApiClient>()>;

    InferenceSessionNotifier(InferenceSessionKey key, ClientOf client,
                             std::shared_ptr<data::MessageDb> db, std::string owner,
                             std::shared_ptr<async::Clock> clock);

    // Restores the stored messages (not awaited by the caller).
    void start();

    // Waits for the restore, cancels a running answer, then sends.
    async::Future<void> sendMessage(std::string text);
    // Drops the running answer's stream and asks the host to stop it.
    async::Future<void> cancelStreaming();
    // None, or a prompt, removes or sets it.
    void setSystemPrompt(std::optional<std::string> prompt);
    void clearError();
    // Stops a running answer first, then empties the chat and its store.
    void clearHistory();

    const InferenceSessionKey& key() const { return key_; }
    const std::string& conversationId() const { return conversationId_; }
    int64_t nextSeq() const { return nextSeq_; }
    // Completes once the stored messages were read (or could not be).
    async::Future<void> restored() const { return restored_.future(); }

private:
    static async::Future<void> restore(std::weak_ptr<InferenceSessionNotifier> weak);
    static async::Future<void> send(std::weak_ptr<InferenceSessionNotifier> weak, std::string text);
    static async::Future<void> cancel(std::weak_ptr<InferenceSessionNotifier> weak);
    void dispose() override;

    // Cancels the subscription at once; answers the stream's id, if any.
    std::optional<std::string> dropStream();
    void listenTo(async::Stream<models::StreamEvent> stream);
    void onEvent(uint64_t stream, const models::StreamEvent& event);
    void onError(uint64_t stream, std::exception_ptr error);
    void onDone(uint64_t stream);
    void showPreview();
    models::ChatMessage makeMessage(std::string id, models::ChatRole role,
                                    std::vector<models::Block> blocks);
    // Local ids: the time in µs, never the same twice in this session.
    std::string localId(const char* prefix);
    void store(const models::ChatMessage& message);
    void replaceMessages(std::shared_ptr<const SessionMessages> messages, InferenceSession next);

    InferenceSessionKey key_;
    std::string conversationId_;
    ClientOf clientOf_;
    std::shared_ptr<data::MessageDb> db_;
    std::string owner_;
    std::shared_ptr<async::Clock> clock_;
    async::Completer<void> restored_;

    int64_t nextSeq_ = 0;
    int64_t lastIdMicros_ = 0;
    std::vector<models::Block> pending_;
    chat::MarkdownStream markdown_;
    async::Subscription subscription_;
    std::shared_ptr<data::InferenceApiClient> streamClient_;
    // Counts streams, so a callback of an older one changes nothing.
    uint64_t stream_ = 0;
    // Counts clears, so a restore begun before one does not bring rows back.
    uint64_t clears_ = 0;
};

// By (member, model); disposed when no screen uses it.
extern const state::NotifierProviderFamily<InferenceSessionNotifier, InferenceSessionKey>
    inferenceSessionProvider;

}  // namespace velmarin::inference
