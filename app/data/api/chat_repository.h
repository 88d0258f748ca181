// The conversation store the chat state, the conversation list and the
// screens read and change conversations through. The server-held
// repository (ApiChatRepository) talks plain JSON to the operator host; the
// device-held one keeps every conversation an MLS group on this device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/models/agent_descriptor.h"
#include "app/models/block.h"
#include "app/models/chat_message.h"
#include "app/models/conversation.h"
#include "app/models/reply_ref.h"
#include "toolkit/async/future.h"
#include "toolkit/async/stream.h"

namespace velmarin::data {

// Every conversation the host lists. `complete` is false when the list was
// cut short (a ceiling, or a host that kept answering full pages): hand it
// to MessageDb::saveConversations so that the rest is not marked absent.
struct ConversationList {
    std::vector<models::Conversation> conversations;
    bool complete = true;
};

struct SendMessageOptions {
    // Not sent by the server-held repository.
    std::optional<models::ReplyRef> replyTo;
    models::ChatRole role = models::ChatRole::user;
    // The key of this logical send, kept with the pending copy, so that a
    // repeat after a lost answer stores one message. None: a new UUID v4.
    std::optional<std::string> idempotencyKey;
};

class ChatRepository {
public:
    virtual ~ChatRepository() = default;

    // The live events of one conversation after `afterSeq`.
    virtual async::Stream<models::StreamEvent> subscribeToEvents(
        std::string conversationId, std::optional<int64_t> afterSeq) = 0;
    virtual async::Future<models::Conversation> createNewVelmarinConversation(
        std::string address) = 0;
    virtual async::Future<models::Conversation> createNewAgentConversation(
        std::string agentName) = 0;
    virtual async::Future<models::AgentDescriptor> getAgent(std::string agentName) = 0;
    virtual async::Future<models::ReportOutcome> fileReport(std::string address,
                                                            std::optional<std::string> messageId,
                                                            std::string note,
                                                            std::string reason) = 0;
    // Each gives the blocked list as the host now holds it.
    virtual async::Future<std::vector<models::BlockedSender>> unblockSender(
        std::string address) = 0;
    virtual async::Future<std::vector<models::BlockedSender>> blockSender(std::string address) = 0;
    virtual async::Future<std::vector<models::BlockedSender>> getBlockedSenders() = 0;
    virtual async::Future<void> deleteConversation(std::string conversationId) = 0;
    // The note-to-self conversation, made when missing.
    virtual async::Future<models::Conversation> ensureSelfConversation() = 0;
    virtual async::Future<models::Conversation> createConversation(std::string targetAddress) = 0;
    virtual async::Future<ConversationList> getConversations() = 0;
    virtual async::Future<models::ChatMessage> sendMessage(std::string conversationId,
                                                           std::vector<models::Block> blocks,
                                                           SendMessageOptions options = {}) = 0;
    virtual async::Future<std::vector<models::ChatMessage>> getMessages(
        std::string conversationId, std::optional<int64_t> afterSeq = std::nullopt) = 0;
    virtual async::Future<models::Conversation> setConversationHidden(std::string conversationId,
                                                                      bool hidden) = 0;
    virtual void close() = 0;
};

}  // namespace velmarin::data
