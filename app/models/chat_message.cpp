/*
 * Converts a ChatMessage to and from its JSON form, maps its enums to wire names, and derives the
 * short preview text. Reading is all or nothing: a bad required key throws before a message is
 * returned. The status, arrival, ref, replyTo and fromVelmarin fields are neither read nor written
 * here, so a message built from JSON holds their defaults.
 */
#include "app/models/chat_message.h"

#include <array>

#include "app/models/text.h"

namespace velmarin::models {
namespace {

// Each table is indexed by the numeric value of its enum, so its order must match the declaration
// in the header: "read" at index 3 is DeliveryStatus::read. Reordering one side alone would
// silently rename values.
constexpr std::array<std::string_view, 3> kRoles = {"user", "assistant", "system"};
constexpr std::array<std::string_view, 5> kStatuses = {"sending", "sent", "delivered", "read",
                                                       "failed"};
constexpr std::array<std::string_view, 4> kArrivals = {"live", "history", "localSend", "unknown"};

}  // namespace

std::string_view nameOf(ChatRole role) {
    return kRoles[static_cast<std::size_t>(role)];
}
std::string_view nameOf(DeliveryStatus status) {
    return kStatuses[static_cast<std::size_t>(status)];
}
std::string_view nameOf(MessageArrival arrival) {
    return kArrivals[static_cast<std::size_t>(arrival)];
}

ChatRole chatRoleFromJson(const Value& name) {
    if (name.is_string()) {
        const auto& s = name.get_ref<const std::string&>();
        for (std::size_t i = 0; i < kRoles.size(); ++i) {
            if (kRoles[i] == s) {
                return static_cast<ChatRole>(i);
            }
        }
    }
    // Non-text values and unmatched names both end here. The comparison is exact, so "User" is
    // refused.
    throw jsonkit::TypeError("unknown role");
}

std::optional<DeliveryStatus> deliveryStatusFromName(std::string_view name) {
    for (std::size_t i = 0; i < kStatuses.size(); ++i) {
        if (kStatuses[i] == name) {
            return static_cast<DeliveryStatus>(i);
        }
    }
    return std::nullopt;
}

ChatMessage ChatMessage::fromJson(const Value& map) {
    jsonkit::requireObject(map, "message");
    // The depth limit is checked ahead of the first Block::fromJson call, so a message nested
    // beyond it is refused before its blocks are read.
    if (jsonkit::depthOf(map) > jsonkit::kMaxDepth) {
        throw jsonkit::TypeError("message is nested too deeply");
    }
    ChatMessage m;
    m.id = jsonkit::requireString(map, "id");
    m.conversationId = jsonkit::requireString(map, "conversation_id");
    m.seq = jsonkit::requireInt(map, "seq");
    m.role = chatRoleFromJson(Value(jsonkit::requireString(map, "role")));
    const Value& blocks = jsonkit::requireArrayAt(map, "blocks");
    m.blocks.reserve(blocks.size());
    for (const Value& b : blocks) {
        if (!b.is_object()) {
            throw jsonkit::TypeError("key \"blocks\" holds a value that is not an object");
        }
        // `stored` stays at its default of false, so these blocks are not read as coming from this
        // device's own message store.
        m.blocks.push_back(Block::fromJson(b));
    }
    m.idempotencyKey = jsonkit::tolerantString(map, "idempotency_key");
    m.createdAt = DateTime::parseOrThrow(jsonkit::requireString(map, "created_at"), "created_at");
    m.senderPrincipalId = jsonkit::tolerantString(map, "sender_principal_id");
    return m;
}

Value ChatMessage::toJson() const {
    Value out = Value::object();
    out["id"] = id;
    out["conversation_id"] = conversationId;
    out["seq"] = seq;
    out["role"] = std::string(nameOf(role));
    Value list = Value::array();
    for (const Block& b : blocks) {
        list.push_back(b.toJson());
    }
    out["blocks"] = std::move(list);
    // An absent optional leaves its key out instead of writing null.
    if (idempotencyKey) {
        out["idempotency_key"] = *idempotencyKey;
    }
    out["created_at"] = createdAt.toIso8601();
    if (senderPrincipalId) {
        out["sender_principal_id"] = *senderPrincipalId;
    }
    return out;
}

// An empty argument keeps the current value; everything else is copied unchanged.
ChatMessage ChatMessage::copyWith(std::optional<DeliveryStatus> newStatus,
                                  std::optional<MessageArrival> newArrival) const {
    ChatMessage copy = *this;
    if (newStatus) {
        copy.status = *newStatus;
    }
    if (newArrival) {
        copy.arrival = *newArrival;
    }
    return copy;
}

// The first block with a branch below decides the result and later ones are not looked at. Kinds
// without a branch are passed over: a divider followed by an image gives the photo label.
std::string ChatMessage::textPreview() const {
    for (const Block& b : blocks) {
        if (b.is<LiveShareBlock>()) {
            return "\U0001F4CD Live location";
        }
        if (b.is<PlaceBlock>()) {
            return "\U0001F4CD Place";
        }
        if (b.is<ToolResultBlock>()) {
            return "\U0001F4CB Result";
        }
        if (const auto* tool = b.as<ToolUseBlock>()) {
            return "\U0001F527 " + tool->name;
        }
        if (b.is<ImageBlock>()) {
            return "\U0001F4F7 Photo";
        }
        if (b.is<CodeBlock>()) {
            return "\U0001F4C4 Code";
        }
        // Text of 60 UTF-16 units is returned whole, while 61 units gives a prefix limited to 60
        // plus "...". An empty text block also ends the search, with an empty preview.
        if (const auto* text = b.as<TextBlock>()) {
            if (utf16Length(text->text) <= kPreviewUnits) {
                return text->text;
            }
            return std::string(utf16Prefix(text->text, kPreviewUnits)) + "...";
        }
    }
    return {};
}

}  // namespace velmarin::models
