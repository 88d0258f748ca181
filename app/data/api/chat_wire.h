// What the server-held chat repository reads from the operator host,
// without HTTP: its answers and the events of a conversation stream. A
// reader that rejects a body throws jsonkit::TypeError or FormatError, the
// operation's format error; one bad entry fails a whole list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/agent_descriptor.h"
#include "app/models/chat_message.h"
#include "app/models/conversation.h"
#include "toolkit/json/value.h"
#include "toolkit/net/sse.h"

namespace velmarin::data {

// A success body as JSON of any kind; FormatError naming `what` otherwise.
jsonkit::Value readAnswerJson(std::string_view body, std::string_view what);

models::Conversation readConversation(std::string_view body);
// A page of conversations: a JSON array of objects.
std::vector<models::Conversation> readConversationPage(std::string_view body);
models::ChatMessage readChatMessage(std::string_view body);
std::vector<models::ChatMessage> readChatMessages(std::string_view body);
std::vector<models::BlockedSender> readBlockedSenders(std::string_view body);
models::ReportOutcome readReportOutcome(std::string_view body);
models::AgentDescriptor readAgentDescriptor(std::string_view body);

// The event of a conversation stream (or of the inference chat) named by
// the object's "type", else by the event name; none for an unknown kind.
// Throws for a missing or ill-typed required member or an unknown role.
std::optional<models::StreamEvent> parseChatEvent(const std::optional<std::string>& name,
                                                  const jsonkit::Value& object);
// The same from a dispatched event's data; none when it is not a JSON object.
std::optional<models::StreamEvent> chatEventFromSse(const net::SseEvent& event);
// The chat decoder's framing options.
inline net::SseOptions chatSseOptions() {
    return {};
}

}  // namespace velmarin::data
