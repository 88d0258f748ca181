/*
 * Turns a decrypted push into something that can be drawn from the push alone. The plaintext is
 * parsed and decoded first; a doorbell or an envelope wake then becomes a generic one-line alert,
 * and a shell push becomes a device notice. No message text or sender is available to the alerts,
 * so they carry fixed wording.
 */
#include "app/push/background_push.h"

#include <chrono>

#include "json_core/json.h"

namespace velmarin::push {
namespace {

constexpr int64_t kShellWindowMillis = 30000;

ConversationNotification floorOf(std::string conversationId, std::string messageId,
                                 const NotificationStrings& strings, DateTime now) {
    ConversationNotification n;
    n.conversationId = std::move(conversationId);
    n.title = "Velmarin Chat";
    n.showSenders = false;
    n.channel = NotificationChannelKind::messages;
    n.lines.push_back({std::move(messageId), "", "Velmarin Chat", strings.oneNewMessage, now});
    n.unread = 1;
    return n;
}

}  // namespace

PushContent readBackgroundPush(std::span<const uint8_t> plaintext) {
    auto parsed = json::parse(plaintext);
    if (!parsed.ok() || !parsed->is_object())
        throw PushFormatError("push payload is not an object");
    return decodePush(*parsed, std::nullopt);
}

// The line's id is made from conversation and sequence number, "c1:42" for number 42 in "c1", so
// the same doorbell gives the same id each time.
ConversationNotification plaintextDoorbellFloor(const PushPayload& doorbell,
                                                const NotificationStrings& strings, DateTime now) {
    return floorOf(doorbell.conversationId,
                   doorbell.conversationId + ":" + std::to_string(doorbell.seq), strings, now);
}

// The ":cursor:" part keeps cursor 42 ("c1:cursor:42") apart from sequence number 42 ("c1:42").
ConversationNotification envelopeWakeFloor(const EnvelopeWake& wake,
                                           const NotificationStrings& strings, DateTime now) {
    return floorOf(wake.conversationId,
                   wake.conversationId + ":cursor:" + std::to_string(wake.cursor), strings, now);
}

DeviceNotice shellPushNotice(const ShellPush& push, async::WallTime now) {
    const int64_t millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    DeviceNotice notice;
    notice.kind = DeviceNoticeKind::shellAttention;
    notice.address = "";
    notice.subject = push.host;
    notice.at = DateTime::fromSystemTime(now);
    // 61000 ms and 89999 ms both fall in window 2, and 90000 ms starts window 3.
    // DeviceNoticeNotifier::onShellAttention joins its key in the same host, state, event order.
    notice.machineKey =
        push.host + "|" + push.state + "|push:" + std::to_string(millis / kShellWindowMillis);
    notice.state = push.state;
    notice.profileLabel = push.profileLabel;
    return notice;
}

}  // namespace velmarin::push
