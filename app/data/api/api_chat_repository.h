// The chat repository of a Velmarin whose host keeps the conversations:
// every operation is a plain REST call to the operator host, and a
// conversation's live updates are an event stream of message and block
// events. Failures are ChatApiException by the chat rule; an answer its
// reader rejects fails with a format error (chat_wire.h).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data/api/chat_repository.h"
#include "app/data/api/chat_wire.h"
#include "app/data/api/service_client.h"
#include "toolkit/net/event_stream.h"

namespace velmarin::data {

class ApiChatRepository : public ServiceClient, public ChatRepository {
public:
    // Without a token no "Authorization" header is sent.
    ApiChatRepository(net::Url baseUrl, std::optional<std::string> token,
                      std::shared_ptr<async::Clock> clock = nullptr);

    // Pages of 50 by offset, repeats dropped by id, at most 5000
    // conversations and 100 requests; past either the list is incomplete.
    async::Future<ConversationList> getConversations() override;
    async::Future<models::Conversation> getConversation(std::string conversationId);
    async::Future<models::Conversation> createConversation(std::string targetAddress) override;
    async::Future<models::Conversation> createNewVelmarinConversation(std::string address) override;
    async::Future<models::Conversation> createNewAgentConversation(std::string agentName) override;
    async::Future<models::Conversation> ensureSelfConversation() override;
    // The conversation of a surface.
    async::Future<models::Conversation> ensureCounterpartyConversation(std::string surfaceId);
    async::Future<models::Conversation> setConversationHidden(std::string conversationId,
                                                              bool hidden) override;
    // A conversation already gone (404) counts as deleted.
    async::Future<void> deleteConversation(std::string conversationId) override;
    async::Future<std::vector<models::ChatMessage>> getMessages(
        std::string conversationId, std::optional<int64_t> afterSeq = std::nullopt) override;
    // 201 and 409 (a repeat of the same key) both give the stored message.
    async::Future<models::ChatMessage> sendMessage(std::string conversationId,
                                                   std::vector<models::Block> blocks,
                                                   SendMessageOptions options = {}) override;
    async::Future<void> runCommand(std::string conversationId, std::string name, std::string args);
    // Opens at once; "Last-Event-ID" carries `afterSeq`. A refusal fails the
    // stream with ChatApiException(status, "sse_failed", ...); a failing
    // body ends it with that error. Cancelling closes the connection.
    async::Stream<models::StreamEvent> subscribeToEvents(std::string conversationId,
                                                         std::optional<int64_t> afterSeq) override;
    async::Future<models::AgentDescriptor> getAgent(std::string agentName) override;
    async::Future<models::ReportOutcome> fileReport(std::string address,
                                                    std::optional<std::string> messageId,
                                                    std::string note, std::string reason) override;
    async::Future<std::vector<models::BlockedSender>> blockSender(std::string address) override;
    async::Future<std::vector<models::BlockedSender>> unblockSender(std::string address) override;
    async::Future<std::vector<models::BlockedSender>> getBlockedSenders() override;
    void close() override { ServiceClient::close(); }

    // The chat decoder over an answer body opened with status 200 (the
    // inference chat reads its stream with it).
    static async::Stream<models::StreamEvent> parseSseStream(
        std::shared_ptr<net::ResponseBody> body);
    static std::optional<models::StreamEvent> parseEvent(const std::optional<std::string>& name,
                                                         const jsonkit::Value& object) {
        return parseChatEvent(name, object);
    }
    // The decoder's framing and builder, for openEventStream; the caller
    // adds its own openFailure.
    static net::EventStreamSpec<models::StreamEvent> chatEventSpec();

    static constexpr std::size_t kPageSize = 50;
    static constexpr std::size_t kMaxConversations = 5000;
    static constexpr int kMaxPageRequests = 100;
};

}  // namespace velmarin::data
