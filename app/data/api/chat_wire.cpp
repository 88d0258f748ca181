/*
 * Reads the host's chat answers and live events into models. Answers are strict: readAnswerJson
 * parses, answerObject or readList checks the shape, and the model's fromJson does the rest, with
 * a throw at the first fault. Events go through chatEventFromSse to parseChatEvent, which skips
 * what it does not know but throws on a known kind with missing fields.
 */
#include "app/data/api/chat_wire.h"

namespace velmarin::data {

using jsonkit::Value;
using models::ChatMessage;
using models::Conversation;

namespace {

// `what` names the answer in the error text, so a failure shows which reader rejected the body.
Value answerObject(std::string_view body, std::string_view what) {
    Value parsed = readAnswerJson(body, what);
    jsonkit::requireObject(parsed, what);
    return parsed;
}

// All or nothing: one entry that is not an object, or that `read` rejects, fails the whole list.
// An empty list is valid and gives an empty vector.
template <class T, class Read>
std::vector<T> readList(std::string_view body, std::string_view what, Read read) {
    const Value list = readAnswerJson(body, what);
    if (!list.is_array()) throw jsonkit::TypeError(std::string(what) + " is not a list");
    std::vector<T> out;
    out.reserve(list.size());
    for (const Value& entry : list) {
        jsonkit::requireObject(entry, "an entry of " + std::string(what));
        out.push_back(read(entry));
    }
    return out;
}

// Checks for a string first, so a missing role fails here; the text is wrapped again because
// chatRoleFromJson takes a Value.
models::ChatRole roleAt(const Value& object) {
    return models::chatRoleFromJson(Value(jsonkit::requireString(object, "role")));
}

}  // namespace

Value readAnswerJson(std::string_view body, std::string_view what) {
    auto parsed = jsonkit::parse(body);
    if (!parsed) throw jsonkit::FormatError(std::string(what) + " is not JSON");
    return std::move(*parsed);
}

Conversation readConversation(std::string_view body) {
    return Conversation::fromJson(answerObject(body, "the conversation answer"));
}

std::vector<Conversation> readConversationPage(std::string_view body) {
    return readList<Conversation>(body, "the conversation page", Conversation::fromJson);
}

ChatMessage readChatMessage(std::string_view body) {
    return ChatMessage::fromJson(answerObject(body, "the message answer"));
}

std::vector<ChatMessage> readChatMessages(std::string_view body) {
    return readList<ChatMessage>(body, "the message list", ChatMessage::fromJson);
}

std::vector<models::BlockedSender> readBlockedSenders(std::string_view body) {
    return readList<models::BlockedSender>(body, "the blocked list",
                                           models::BlockedSender::fromJson);
}

models::ReportOutcome readReportOutcome(std::string_view body) {
    return models::ReportOutcome::fromJson(answerObject(body, "the report answer"));
}

models::AgentDescriptor readAgentDescriptor(std::string_view body) {
    return models::AgentDescriptor::fromJson(answerObject(body, "the agent answer"));
}

// None means an event to skip, a throw means a broken one. A new kind of event from the host is
// thus passed over without ending the stream.
std::optional<models::StreamEvent> parseChatEvent(const std::optional<std::string>& name,
                                                  const Value& object) {
    jsonkit::requireObject(object, "chat event");
    std::optional<std::string> kind = name;
    // The object's own type wins over the event's name: name "message" with type "block_stop"
    // gives a BlockStopEvent.
    if (auto type = jsonkit::optString(object, "type")) kind = std::move(type);
    if (!kind) return std::nullopt;
    if (*kind == "message_start") {
        const Value& message = jsonkit::requireObjectAt(object, "message");
        models::MessageStartEvent e;
        // The conversation id and seq below are required but not kept; the seq reaches the caller
        // with message_stop.
        e.id = jsonkit::requireString(message, "id");
        (void)jsonkit::requireString(message, "conversation_id");
        (void)jsonkit::requireInt(message, "seq");
        e.role = roleAt(message);
        e.senderPrincipalId = jsonkit::optString(message, "sender_principal_id");
        return e;
    }
    if (*kind == "block_start") {
        (void)jsonkit::requireInt(object, "index");
        return models::BlockStartEvent{
            models::Block::fromJson(jsonkit::requireObjectAt(object, "block"))};
    }
    if (*kind == "block_delta") {
        const Value& delta = jsonkit::requireObjectAt(object, "delta");
        (void)jsonkit::requireInt(object, "index");
        // A delta without text counts as an empty piece, but the delta object and the index must
        // be there.
        return models::BlockDeltaEvent{jsonkit::optString(delta, "text").value_or("")};
    }
    if (*kind == "block_stop") {
        (void)jsonkit::requireInt(object, "index");
        return models::BlockStopEvent{};
    }
    if (*kind == "message_stop") {
        const Value& message = jsonkit::requireObjectAt(object, "message");
        models::MessageStopEvent e;
        e.id = jsonkit::requireString(message, "id");
        // Required, because this is the one event that carries the message's seq to the caller.
        e.seq = jsonkit::requireInt(message, "seq");
        return e;
    }
    return std::nullopt;
}

std::optional<models::StreamEvent> chatEventFromSse(const net::SseEvent& event) {
    auto object = jsonkit::parse(event.data);
    // Data that is not a JSON object, such as a bare keep-alive text, is skipped here; passed on,
    // it would throw in parseChatEvent.
    if (!object || !object->is_object()) return std::nullopt;
    return parseChatEvent(event.name, *object);
}

}  // namespace velmarin::data
