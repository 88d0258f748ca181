/*
 * Turns notification records into JSON, stored names, notification ids and the link text that a
 * tap carries back. An id is computed by hashing a prefix and a key, so drawing and withdrawing
 * meet on the same id only while both hash identical text. Names and slugs come from tables
 * indexed by enum value. Nothing here keeps state between calls, so the functions can be called in
 * any order.
 */
#include "app/push/notification_models.h"

#include <array>

#include "app/models/uri.h"

namespace velmarin::push {
namespace {

// These three tables are indexed by the enum's numeric value, so their order must match the
// declarations in the header; a new enumerator needs its entry at the same position.
constexpr std::array<std::string_view, 3> kPreviewNames = {"nameAndMessage", "nameOnly", "none"};
constexpr std::array<std::string_view, 5> kKindNames = {
    "deviceJoined", "resetScheduled", "joinRequested", "shellHostLinked", "shellAttention"};
// Slugs are hashed into ids: changing one moves that kind's notices to other ids, and a notice
// drawn under the old slug can no longer be withdrawn by its key.
constexpr std::array<std::string_view, 5> kKindSlugs = {
    "device-joined", "reset-scheduled", "join-requested", "shell-host-linked", "shell-attention"};

constexpr uint32_t kFnvOffset = 0x811C9DC5u;
constexpr uint32_t kFnvPrime = 0x01000193u;
constexpr int32_t kReservedFrom = 0x7FFFFF00;

}  // namespace

Value NotificationLine::toJson() const {
    Value v = Value::object();
    v["message_id"] = messageId;
    v["sender_id"] = senderId;
    v["sender_name"] = senderName;
    v["text"] = text;
    v["at"] = at.toUtc().toIso8601();
    return v;
}

NotificationLine NotificationLine::fromJson(const Value& map) {
    jsonkit::requireObject(map, "notification line");
    NotificationLine line;
    line.messageId = jsonkit::requireString(map, "message_id");
    line.senderId = jsonkit::requireString(map, "sender_id");
    line.senderName = jsonkit::requireString(map, "sender_name");
    line.text = jsonkit::requireString(map, "text");
    line.at = DateTime::parseOrThrow(jsonkit::requireString(map, "at"), "at");
    return line;
}

std::string_view nameOf(PreviewLevel level) {
    return kPreviewNames[static_cast<std::size_t>(level)];
}

PreviewLevel previewLevelFromName(std::optional<std::string_view> name) {
    if (name) {
        for (std::size_t i = 0; i < kPreviewNames.size(); ++i) {
            if (kPreviewNames[i] == *name) return static_cast<PreviewLevel>(i);
        }
    }
    return PreviewLevel::nameAndMessage;
}

DateTime NotificationPrefs::indefinitely() {
    return *DateTime::parse("9999-12-31T00:00:00Z");
}

NotificationPrefs NotificationPrefs::copyWith(Changes changes) const {
    NotificationPrefs next = *this;
    if (changes.enabled) next.enabled = *changes.enabled;
    if (changes.hideOnLockScreen) next.hideOnLockScreen = *changes.hideOnLockScreen;
    if (changes.mutes) next.mutes = std::move(*changes.mutes);
    if (changes.preview) next.preview = *changes.preview;
    return next;
}

// An expired entry may stay in the map, since it counts as not muted: a mute ending at microsecond
// 1000 holds at 999 and is over at 1000.
bool NotificationPrefs::isMuted(const std::string& conversationId, const DateTime& time) const {
    auto it = mutes.find(conversationId);
    return it != mutes.end() && it->second.unixMicros() > time.unixMicros();
}

std::string_view nameOf(DeviceNoticeKind kind) {
    return kKindNames[static_cast<std::size_t>(kind)];
}

std::optional<DeviceNoticeKind> deviceNoticeKindFromName(std::string_view name) {
    for (std::size_t i = 0; i < kKindNames.size(); ++i) {
        if (kKindNames[i] == name) return static_cast<DeviceNoticeKind>(i);
    }
    return std::nullopt;
}

std::string_view slugOf(DeviceNoticeKind kind) {
    return kKindSlugs[static_cast<std::size_t>(kind)];
}

// Presence decides, not content: a request id that is set but empty still wins over a filled
// machine key.
std::string DeviceNotice::key() const {
    if (requestId) return *requestId;
    if (enrolledEnrollmentId) return *enrolledEnrollmentId;
    if (machineKey) return *machineKey;
    return {};
}

uint32_t fnv1a32(std::string_view bytes) {
    uint32_t hash = kFnvOffset;
    for (char c : bytes) {
        // The cast keeps bytes from 0x80 up from being sign-extended where char is signed; 0xC3
        // would otherwise flip the upper 24 bits too. The multiplication wraps modulo 2^32 by
        // design of unsigned arithmetic.
        hash ^= static_cast<uint8_t>(c);
        hash *= kFnvPrime;
    }
    return hash;
}

int32_t notificationIdOf(std::string_view key) {
    // Clearing the top bit keeps the id non-negative. A low value of 0x7FFFFF02 becomes
    // 0x7FFFFE02, so no hashed id can equal a fixed one. Different keys may still share an id.
    const auto low = static_cast<int32_t>(fnv1a32(key) & 0x7FFFFFFFu);
    return low >= kReservedFrom ? low - 256 : low;
}

int32_t conversationNotificationId(std::string_view conversationId) {
    // No slug equals "conv", so a conversation and a device notice never hash the same text, even
    // with equal keys.
    return notificationIdOf("conv:" + std::string(conversationId));
}

int32_t deviceNoticeNotificationId(DeviceNoticeKind kind, std::string_view key) {
    return notificationIdOf(std::string(slugOf(kind)) + ":" + std::string(key));
}

std::optional<int32_t> legacyDeviceNoticeNotificationId(DeviceNoticeKind kind) {
    switch (kind) {
        case DeviceNoticeKind::deviceJoined:
            return 0x7FFFFF01;
        case DeviceNoticeKind::resetScheduled:
            return 0x7FFFFF02;
        case DeviceNoticeKind::joinRequested:
            return 0x7FFFFF03;
        // Kinds without a fixed id have nothing to withdraw under this scheme.
        default:
            return std::nullopt;
    }
}

std::string NotificationPayloads::shellsAttention(std::string_view host,
                                                  const std::optional<std::string>& profile) {
    std::string link(kShells);
    link += "?host=" + models::encodeQueryComponent(host);
    if (profile) link += "&profile=" + models::encodeQueryComponent(*profile);
    return link;
}

bool NotificationPayloads::isPlace(std::string_view payload) {
    return payload.substr(0, kScheme.size()) == kScheme;
}

std::optional<std::pair<std::string, std::optional<std::string>>>
NotificationPayloads::parseShellsAttention(std::string_view payload) {
    constexpr std::string_view prefix = "velmarin-chat://shells?";
    if (payload.substr(0, prefix.size()) != prefix) return std::nullopt;
    const auto uri = models::LinkUri::parse(payload);
    if (!uri) return std::nullopt;
    const std::string* host = uri->param("host");
    if (host == nullptr || host->empty()) return std::nullopt;
    std::optional<std::string> profile;
    if (const std::string* p = uri->param("profile")) profile = *p;
    return std::make_pair(*host, std::move(profile));
}

}  // namespace velmarin::push
