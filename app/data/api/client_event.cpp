/*
 * Turns raw stream data into typed values and sets the framing options of the two streams. A
 * client event is parsed as JSON, its kind is chosen, and then the fields of that kind are
 * checked; data that fails any of these steps becomes none. Ingress frames skip the kind and field
 * checks and keep whatever JSON arrives. No state is kept between calls, so the functions can be
 * used in any order.
 */
#include "app/data/api/client_event.h"

#include <charconv>

namespace velmarin::data {

using jsonkit::optString;
using jsonkit::requireString;
using jsonkit::Value;

namespace {

// An absent text reads as empty, but a value of another type still throws in optString and so
// costs the whole event.
std::string optText(const Value& o, std::string_view key) {
    return optString(o, key).value_or("");
}

// A kind's required fields are checked even when its struct has no place for them. Those discarded
// reads matter for their TypeError, which parseClientEvent turns into none; without one, an event
// lacking that field would be let through.
std::optional<ClientEvent> build(const std::string& kind, const Value& o) {
    if (kind == "handshake_pending") {
        for (const char* key : {"id", "from_velmarin", "local_velmarin", "received_at"})
            (void)requireString(o, key);
        return HandshakePendingEvent{};
    }
    if (kind == "delivery_status") {
        for (const char* key : {"message_id", "status", "updated_at"})
            (void)requireString(o, key);
        return DeliveryStatusEvent{};
    }
    if (kind == "key_rotation_notice") {
        KeyRotationNoticeEvent e{requireString(o, "velmarin")};
        (void)requireString(o, "new_kid");
        (void)requireString(o, "rotated_at");
        return e;
    }
    if (kind == "root_recovery_pending") {
        return RootRecoveryPendingEvent{requireString(o, "velmarin"),
                                        requireString(o, "request_id"),
                                        requireString(o, "scheduled_for")};
    }
    if (kind == "sibling_revoked") {
        SiblingRevokedEvent e;
        e.revokedEnrollmentId = requireString(o, "revoked_enrollment_id");
        (void)requireString(o, "revoked_device_label");
        (void)requireString(o, "revoked_at");
        e.revokedDeviceId = optString(o, "revoked_device_id");
        e.reason = optString(o, "reason");
        return e;
    }
    if (kind == "device_join_requested") {
        DeviceJoinRequestedEvent e;
        e.requestId = requireString(o, "request_id");
        // These two lose the difference between absent and empty, while device_class and renews
        // below keep it.
        e.deviceLabel = optText(o, "device_label");
        e.expiresAt = optText(o, "expires_at");
        e.deviceClass = optString(o, "device_class");
        e.renews = optString(o, "renews");
        return e;
    }
    if (kind == "device_join_approved")
        return DeviceJoinApprovedEvent{requireString(o, "request_id")};
    if (kind == "device_join_declined") {
        // The reason is read only for its type: it may be absent, but a number there makes the
        // event none.
        DeviceJoinDeclinedEvent e{requireString(o, "request_id")};
        (void)optString(o, "reason");
        return e;
    }
    if (kind == "sibling_enrolled") {
        SiblingEnrolledEvent e{requireString(o, "enrolled_enrollment_id"),
                               requireString(o, "enrolled_device_label"),
                               requireString(o, "enrolled_at")};
        (void)optString(o, "enrolled_device_id");
        return e;
    }
    if (kind == "shell_host_linked") {
        (void)requireString(o, "principal_id");
        ShellHostLinkedEvent e;
        e.machineId = requireString(o, "machine_id");
        e.hostLabel = optText(o, "host_label");
        e.at = optText(o, "at");
        return e;
    }
    if (kind == "shell_attention") {
        ShellAttentionEvent e;
        e.state = requireString(o, "state");
        e.hostLabel = optText(o, "host_label");
        e.at = optText(o, "at");
        // Ignored unless a non-empty text.
        auto profile = jsonkit::tolerantString(o, "profile_label");
        if (profile && !profile->empty()) e.profileLabel = std::move(profile);
        return e;
    }
    if (kind == "publication_block_changed") {
        (void)requireString(o, "principal_id");
        (void)jsonkit::requireBool(o, "blocked");
        return PublicationBlockChangedEvent{};
    }
    return std::nullopt;
}

}  // namespace

std::optional<ClientEvent> parseClientEvent(const std::optional<std::string>& name,
                                            const Value& object) {
    if (!object.is_object()) return std::nullopt;
    try {
        std::optional<std::string> kind = name;
        // A "type" in the object wins over the event name: name "shell_attention" with type
        // "delivery_status" is a delivery status. The read stays inside the try because a type
        // that is not text throws, and must drop the event, not fall back to the name.
        if (auto type = optString(object, "type")) kind = std::move(type);
        if (!kind) return std::nullopt;
        return build(*kind, object);
    } catch (const jsonkit::TypeError&) {
        return std::nullopt;
    }
}

std::optional<ClientEvent> clientEventFromSse(const net::SseEvent& event) {
    auto object = jsonkit::parse(event.data);
    if (!object) return std::nullopt;
    return parseClientEvent(event.name, *object);
}

std::optional<int64_t> parseEventCursor(std::string_view id) {
    // [+-]?[0-9]+
    const bool negative = !id.empty() && id.front() == '-';
    if (!id.empty() && (id.front() == '+' || negative)) id.remove_prefix(1);
    if (id.empty() || id.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    // The sign goes back on before the conversion so that -9223372036854775808 still fits; its
    // digits alone would overflow int64. A plus is left off because from_chars does not accept
    // one.
    const std::string text = (negative ? "-" : "") + std::string(id);
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // 9223372036854775808 is one past the largest int64, so from_chars reports an error and the
    // cursor is none, not a clamped number.
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// subscribeToEvents depends on these: its comment hook makes the keep-alives and its id hook reads
// the cursor.
net::SseOptions clientEventSseOptions() {
    net::SseOptions o;
    o.comments = true;
    o.idField = true;
    o.idAtDispatch = true;
    return o;
}

std::optional<IngressFrame> ingressFrameFromSse(const net::SseEvent& event) {
    auto value = jsonkit::parse(event.data);
    if (!value) return std::nullopt;
    IngressFrame frame{event.name.value_or("inbound_event"), Value::object()};
    if (value->is_object()) {
        frame.data = std::move(*value);
    } else {
        frame.data["payload"] = std::move(*value);
    }
    return frame;
}

net::SseOptions ingressSseOptions() {
    net::SseOptions o;
    // The same text as the fallback in ingressFrameFromSse. Change both together, or unnamed
    // frames could get two different types.
    o.defaultEventName = "inbound_event";
    return o;
}

}  // namespace velmarin::data
