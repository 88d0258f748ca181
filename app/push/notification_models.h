// The plain records of the notification code, the ids of desktop
// notifications and the payloads a notification carries back on a tap.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/json/date_time.h"
#include "toolkit/json/value.h"

namespace velmarin::push {

using jsonkit::DateTime;
using jsonkit::Value;

// One line of a conversation notification.
struct NotificationLine {
    std::string messageId;
    // The sender's principal id, "counterpart" when the message named none.
    std::string senderId;
    std::string senderName;
    std::string text;
    DateTime at = DateTime::fromUnixMicros(0);

    // {"message_id", "sender_id", "sender_name", "text", "at" (UTC)}.
    Value toJson() const;
    // Throws jsonkit::TypeError unless all five keys hold strings, and
    // jsonkit::FormatError when "at" is no ISO-8601 time.
    static NotificationLine fromJson(const Value& map);

    friend bool operator==(const NotificationLine&, const NotificationLine&) = default;
};

// The stored notification state of one conversation.
struct NotificationState {
    std::string conversationId;
    std::vector<NotificationLine> lines;  // oldest first
    int64_t unread = 0;

    friend bool operator==(const NotificationState&, const NotificationState&) = default;
};

enum class NotificationChannelKind { messages, agents };

// What the renderer draws for a conversation.
struct ConversationNotification {
    std::string conversationId;
    std::string title;
    bool showSenders = false;
    NotificationChannelKind channel = NotificationChannelKind::messages;
    std::vector<NotificationLine> lines;
    int64_t unread = 0;
};

enum class PreviewLevel { nameAndMessage, nameOnly, none };

std::string_view nameOf(PreviewLevel level);
// The level of that exact name; nameAndMessage for none or any other text.
PreviewLevel previewLevelFromName(std::optional<std::string_view> name);

// The user's notification preferences of a profile.
struct NotificationPrefs {
    PreviewLevel preview = PreviewLevel::nameAndMessage;
    bool hideOnLockScreen = true;
    bool enabled = true;
    // Conversation id to the end of its mute, UTC.
    std::map<std::string, DateTime> mutes;

    // The end of a mute without end: 9999-12-31 00:00 UTC.
    static DateTime indefinitely();

    struct Changes {
        std::optional<bool> enabled = std::nullopt;
        std::optional<bool> hideOnLockScreen = std::nullopt;
        std::optional<std::map<std::string, DateTime>> mutes = std::nullopt;
        std::optional<PreviewLevel> preview = std::nullopt;
    };
    NotificationPrefs copyWith(Changes changes) const;

    // True when the conversation's mute ends strictly after `time`.
    bool isMuted(const std::string& conversationId, const DateTime& time) const;

    friend bool operator==(const NotificationPrefs&, const NotificationPrefs&) = default;
};

enum class DeviceNoticeKind {
    deviceJoined,
    resetScheduled,
    joinRequested,
    shellHostLinked,
    shellAttention
};

inline constexpr DeviceNoticeKind kDeviceNoticeKinds[] = {
    DeviceNoticeKind::deviceJoined, DeviceNoticeKind::resetScheduled,
    DeviceNoticeKind::joinRequested, DeviceNoticeKind::shellHostLinked,
    DeviceNoticeKind::shellAttention};

// "deviceJoined", ... as stored.
std::string_view nameOf(DeviceNoticeKind kind);
std::optional<DeviceNoticeKind> deviceNoticeKindFromName(std::string_view name);
// "device-joined", ... in notification ids.
std::string_view slugOf(DeviceNoticeKind kind);

// One device or security notice.
struct DeviceNotice {
    DeviceNoticeKind kind = DeviceNoticeKind::deviceJoined;
    std::string address;  // empty for a shell notice from a background push
    std::string subject;  // device label, machine name or shell host
    DateTime at = DateTime::fromUnixMicros(0);
    std::optional<std::string> requestId;
    std::optional<std::string> enrolledEnrollmentId;
    std::optional<std::string> machineKey;
    std::optional<std::string> state;
    std::optional<std::string> profileLabel;

    // The request id, else the enrolled enrollment, else the machine key,
    // else the empty text: what is announced once.
    std::string key() const;
};

uint32_t fnv1a32(std::string_view bytes);
// The id of a key text: the low 31 bits of its hash, moved down by 256 when
// they fall into the top 256 values, which stay free for fixed ids.
int32_t notificationIdOf(std::string_view key);
int32_t conversationNotificationId(std::string_view conversationId);
int32_t deviceNoticeNotificationId(DeviceNoticeKind kind, std::string_view key);
// The fixed id under which earlier versions drew the one notice of a kind.
std::optional<int32_t> legacyDeviceNoticeNotificationId(DeviceNoticeKind kind);

// The payload strings of notifications: a conversation id, or a place link.
struct NotificationPayloads {
    static constexpr std::string_view kScheme = "velmarin-chat://";
    static constexpr std::string_view kDevices = "velmarin-chat://devices";
    static constexpr std::string_view kConversations = "velmarin-chat://conversations";
    static constexpr std::string_view kShells = "velmarin-chat://shells";

    // kShells with `host` and, when given, `profile` as a form query.
    static std::string shellsAttention(std::string_view host,
                                       const std::optional<std::string>& profile);
    static bool isPlace(std::string_view payload);
    // The host (never empty) and profile of a shells-attention link.
    static std::optional<std::pair<std::string, std::optional<std::string>>> parseShellsAttention(
        std::string_view payload);
};

}  // namespace velmarin::push
