// One message of a conversation and the events of a conversation's live
// stream.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/models/block.h"
#include "app/models/reply_ref.h"
#include "toolkit/json/date_time.h"
#include "toolkit/json/value.h"

namespace velmarin::models {

using jsonkit::DateTime;
using jsonkit::Value;

enum class ChatRole { user, assistant, system };
// `failed`: a send that did not reach the host; it is not sent again.
enum class DeliveryStatus { sending, sent, delivered, read, failed };
// How a message reached this device; every message built from JSON or a
// database row is `unknown`.
enum class MessageArrival { live, history, localSend, unknown };

std::string_view nameOf(ChatRole role);
std::string_view nameOf(DeliveryStatus status);
std::string_view nameOf(MessageArrival arrival);
// Throws TypeError for any value but a member name.
ChatRole chatRoleFromJson(const Value& name);
std::optional<DeliveryStatus> deliveryStatusFromName(std::string_view name);

struct ChatMessage {
    std::string id;
    std::string conversationId;
    int64_t seq = 0;
    ChatRole role = ChatRole::user;
    std::vector<Block> blocks;
    std::optional<std::string> idempotencyKey;
    DateTime createdAt = DateTime::fromUnixMicros(0);
    // Device only: never part of the JSON form.
    DeliveryStatus status = DeliveryStatus::sent;
    std::optional<std::string> senderPrincipalId;
    MessageArrival arrival = MessageArrival::unknown;
    std::optional<std::string> ref;
    std::optional<ReplyRef> replyTo;
    std::optional<std::string> fromVelmarin;

    // Throws TypeError on a missing or ill-typed required key (or one of a
    // strict block kind) and FormatError when "created_at" does not parse.
    static ChatMessage fromJson(const Value& map);
    Value toJson() const;

    ChatMessage copyWith(std::optional<DeliveryStatus> newStatus,
                         std::optional<MessageArrival> newArrival = std::nullopt) const;

    // One line for lists and notifications, from the first block that has one.
    std::string textPreview() const;
};

inline constexpr std::size_t kPreviewUnits = 60;

struct MessageStartEvent {
    std::string id;
    ChatRole role = ChatRole::user;
    std::optional<std::string> senderPrincipalId;
    std::optional<std::string> ref;
    std::optional<ReplyRef> replyTo;
    std::optional<std::string> fromVelmarin;
};

struct BlockStartEvent {
    Block block;
};

struct BlockDeltaEvent {
    std::string text;
};

struct BlockStopEvent {};

struct MessageStopEvent {
    std::string id;
    int64_t seq = 0;
};

using StreamEvent = std::variant<MessageStartEvent, BlockStartEvent, BlockDeltaEvent,
                                 BlockStopEvent, MessageStopEvent>;

}  // namespace velmarin::models
