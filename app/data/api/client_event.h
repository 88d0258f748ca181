// The two event streams the operator host pushes to the device session:
// client events (what happened to the Velmarin's devices and shells, and
// keep-alives) and ingress frames. Plain readers over the SSE framing, no
// HTTP: the clients API opens the streams (clients_api.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "toolkit/json/value.h"
#include "toolkit/net/sse.h"

namespace velmarin::data {

struct KeepAliveEvent {
    friend bool operator==(const KeepAliveEvent&, const KeepAliveEvent&) = default;
};
struct HandshakePendingEvent {
    friend bool operator==(const HandshakePendingEvent&, const HandshakePendingEvent&) = default;
};
struct DeliveryStatusEvent {
    friend bool operator==(const DeliveryStatusEvent&, const DeliveryStatusEvent&) = default;
};
struct KeyRotationNoticeEvent {
    std::string velmarin;
    friend bool operator==(const KeyRotationNoticeEvent&, const KeyRotationNoticeEvent&) = default;
};
struct RootRecoveryPendingEvent {
    std::string velmarin;
    std::string requestId;
    std::string scheduledFor;  // as sent
    friend bool operator==(const RootRecoveryPendingEvent&,
                           const RootRecoveryPendingEvent&) = default;
};
struct SiblingRevokedEvent {
    std::string revokedEnrollmentId;
    std::optional<std::string> revokedDeviceId;
    std::optional<std::string> reason;
    // The host signed the device out for idleness.
    bool isIdle() const { return reason == "idle"; }
    friend bool operator==(const SiblingRevokedEvent&, const SiblingRevokedEvent&) = default;
};
struct DeviceJoinRequestedEvent {
    std::string requestId;
    std::string deviceLabel;  // empty when absent
    std::string expiresAt;    // as sent; empty when absent
    std::optional<std::string> deviceClass;
    std::optional<std::string> renews;
    friend bool operator==(const DeviceJoinRequestedEvent&,
                           const DeviceJoinRequestedEvent&) = default;
};
struct DeviceJoinApprovedEvent {
    std::string requestId;
    friend bool operator==(const DeviceJoinApprovedEvent&,
                           const DeviceJoinApprovedEvent&) = default;
};
struct DeviceJoinDeclinedEvent {
    std::string requestId;
    friend bool operator==(const DeviceJoinDeclinedEvent&,
                           const DeviceJoinDeclinedEvent&) = default;
};
struct SiblingEnrolledEvent {
    std::string enrollmentId;
    std::string deviceLabel;
    std::string enrolledAt;  // as sent
    friend bool operator==(const SiblingEnrolledEvent&, const SiblingEnrolledEvent&) = default;
};
struct ShellHostLinkedEvent {
    std::string machineId;
    std::string hostLabel;  // empty when absent
    std::string at;         // empty when absent
    friend bool operator==(const ShellHostLinkedEvent&, const ShellHostLinkedEvent&) = default;
};
struct ShellAttentionEvent {
    std::string hostLabel;                    // empty when absent
    std::optional<std::string> profileLabel;  // only a non-empty text
    std::string state;
    std::string at;  // empty when absent
    friend bool operator==(const ShellAttentionEvent&, const ShellAttentionEvent&) = default;
};
struct PublicationBlockChangedEvent {
    friend bool operator==(const PublicationBlockChangedEvent&,
                           const PublicationBlockChangedEvent&) = default;
};

using ClientEvent =
    std::variant<KeepAliveEvent, HandshakePendingEvent, DeliveryStatusEvent, KeyRotationNoticeEvent,
                 RootRecoveryPendingEvent, SiblingRevokedEvent, DeviceJoinRequestedEvent,
                 DeviceJoinApprovedEvent, DeviceJoinDeclinedEvent, SiblingEnrolledEvent,
                 ShellHostLinkedEvent, ShellAttentionEvent, PublicationBlockChangedEvent>;

// A keep-alive resets nothing in the reconnect policy; every other event is
// a domain event.
inline bool isKeepAlive(const ClientEvent& e) {
    return std::holds_alternative<KeepAliveEvent>(e);
}

// The event named by the object's "type" (which must then be text), else by
// `name`. None for an unknown kind, a missing or ill-typed required field,
// or an optional field of another type.
std::optional<ClientEvent> parseClientEvent(const std::optional<std::string>& name,
                                            const jsonkit::Value& object);
// The same from a dispatched event's data; none when it is not a JSON object.
std::optional<ClientEvent> clientEventFromSse(const net::SseEvent& event);
// A cursor from an "id" value: a decimal integer that fits int64, else none.
std::optional<int64_t> parseEventCursor(std::string_view id);
// Comments are keep-alives; ids are passed on at their event's dispatch.
net::SseOptions clientEventSseOptions();

struct IngressFrame {
    std::string type;     // "inbound_event" without an "event:" line
    jsonkit::Value data;  // an object; any other JSON value as {"payload": value}
};
// None when the data is not JSON.
std::optional<IngressFrame> ingressFrameFromSse(const net::SseEvent& event);
net::SseOptions ingressSseOptions();

}  // namespace velmarin::data
