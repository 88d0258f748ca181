// Readers and writers of the notification records as they are stored: the
// rows of the databases and the keyring value of the announced device
// notices. Stored bytes may be damaged; every reader here is tolerant.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/push/notification_models.h"

namespace velmarin::push {

// A database row as column name to value (null, integer, real or text).
using StoredRow = std::map<std::string, Value>;

// A notification_state row without a readable conversation id.
class UnreadableStateRow : public std::runtime_error {
public:
    UnreadableStateRow() : std::runtime_error("notification state row without conversation_id") {}
};

// The lines of `lines_json`: none when the text is missing, is no JSON array
// or holds a line that cannot be read.
std::vector<NotificationLine> linesFromJson(const Value* column);
std::string linesToJson(const std::vector<NotificationLine>& lines);

// Throws UnreadableStateRow when `conversation_id` is missing or no text;
// unread is 0 when null. With `knownLines` the lines are those, unread.
NotificationState notificationStateFromRow(
    const StoredRow& row, const std::vector<NotificationLine>* knownLines = nullptr);

// The preferences of the notification_prefs row (none: the defaults) with
// the given mutes.
NotificationPrefs notificationPrefsFromRow(const std::optional<StoredRow>& row,
                                           std::map<std::string, DateTime> mutes);

// Per kind, notice keys in the order they were inserted, each with its
// flag: true = announced and possibly showing, false = since withdrawn.
using NoticeKeys = std::vector<std::pair<std::string, bool>>;

struct DeviceNoticeMap {
    std::array<NoticeKeys, std::size(kDeviceNoticeKinds)> kinds;

    NoticeKeys& of(DeviceNoticeKind kind) { return kinds[static_cast<std::size_t>(kind)]; }
    const NoticeKeys& of(DeviceNoticeKind kind) const {
        return kinds[static_cast<std::size_t>(kind)];
    }
    friend bool operator==(const DeviceNoticeMap&, const DeviceNoticeMap&) = default;
};

// The announced map of its keyring text; anything unreadable gives empty
// kinds, and members of another type are skipped.
DeviceNoticeMap decodeDeviceNotices(std::string_view text);
// The kinds that hold keys, as a JSON object of objects.
std::string encodeDeviceNotices(const DeviceNoticeMap& map);

}  // namespace velmarin::push
