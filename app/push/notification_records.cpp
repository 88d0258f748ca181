/*
 * Converts between stored rows or JSON text and the notification records, choosing a default
 * wherever a stored value cannot be read. The exception is a state row without a text conversation
 * id, which throws because no default could stand in for it. Lines are accepted all or none, while
 * device notices are filtered entry by entry.
 */
#include "app/push/notification_records.h"

namespace velmarin::push {
namespace {

// Null means the column is absent, which differs from a column holding a JSON null. The pointer
// refers into the row and is valid only while that row is.
const Value* column(const StoredRow& row, const char* name) {
    auto it = row.find(name);
    return it == row.end() ? nullptr : &it->second;
}

// A flag column: true unless it holds zero (null counts as true).
bool flagColumn(const StoredRow& row, const char* name) {
    const Value* v = column(row, name);
    if (v == nullptr) return true;
    // Numbers are compared in their own type, so a real 0.5 counts as true instead of being cut to
    // 0. A text "0" is no number and also counts as true.
    if (v->is_number_integer() || v->is_number_unsigned()) return v->get<int64_t>() != 0;
    if (v->is_number_float()) return v->get<double>() != 0.0;
    return true;
}

}  // namespace

std::vector<NotificationLine> linesFromJson(const Value* text) {
    if (text == nullptr || !text->is_string()) return {};
    const auto parsed = jsonkit::parse(text->get_ref<const std::string&>());
    if (!parsed || !parsed->is_array()) return {};
    std::vector<NotificationLine> lines;
    lines.reserve(parsed->size());
    try {
        for (const Value& item : *parsed)
            lines.push_back(NotificationLine::fromJson(item));
    } catch (const std::exception&) {
        // Lines already read are dropped as well: with three items of which the second lacks
        // "text", the result is empty, not one line.
        return {};
    }
    return lines;
}

std::string linesToJson(const std::vector<NotificationLine>& lines) {
    Value array = Value::array();
    for (const auto& line : lines)
        array.push_back(line.toJson());
    return jsonkit::write(array);
}

NotificationState notificationStateFromRow(const StoredRow& row,
                                           const std::vector<NotificationLine>* knownLines) {
    const Value* id = column(row, "conversation_id");
    if (id == nullptr || !id->is_string()) throw UnreadableStateRow();
    NotificationState state;
    state.conversationId = id->get<std::string>();
    // The pointer decides, not the content: an empty known vector gives no lines, and lines_json
    // is not parsed.
    state.lines = knownLines ? *knownLines : linesFromJson(column(row, "lines_json"));
    if (const Value* unread = column(row, "unread")) {
        // A stored -3 becomes 0; a value that gives no integer leaves the default 0.
        if (auto n = jsonkit::asInt(*unread)) state.unread = std::max<int64_t>(*n, 0);
    }
    return state;
}

NotificationPrefs notificationPrefsFromRow(const std::optional<StoredRow>& row,
                                           std::map<std::string, DateTime> mutes) {
    NotificationPrefs prefs;
    prefs.mutes = std::move(mutes);
    // Mutes are set before this return, so they survive even when no preferences row exists.
    if (!row) return prefs;
    std::optional<std::string_view> preview;
    const Value* name = column(*row, "preview");
    // The view points into the row's own string, which outlives its use in the next statement.
    if (name != nullptr && name->is_string()) preview = name->get_ref<const std::string&>();
    prefs.preview = previewLevelFromName(preview);
    prefs.hideOnLockScreen = flagColumn(*row, "hide_on_lock_screen");
    prefs.enabled = flagColumn(*row, "enabled");
    return prefs;
}

DeviceNoticeMap decodeDeviceNotices(std::string_view text) {
    DeviceNoticeMap map;
    const auto parsed = jsonkit::parse(text);
    if (!parsed || !parsed->is_object()) return map;
    for (DeviceNoticeKind kind : kDeviceNoticeKinds) {
        const Value* member = jsonkit::find(*parsed, nameOf(kind));
        if (member == nullptr || !member->is_object()) continue;
        for (const auto& [key, flag] : member->items()) {
            // For {"deviceJoined": {"a": true, "b": 1}} only "a" is kept. Members named after no
            // known kind are never visited, so decoding and encoding again drops them.
            if (flag.is_boolean()) map.of(kind).emplace_back(key, flag.get<bool>());
        }
    }
    return map;
}

std::string encodeDeviceNotices(const DeviceNoticeMap& map) {
    Value out = Value::object();
    for (DeviceNoticeKind kind : kDeviceNoticeKinds) {
        const NoticeKeys& keys = map.of(kind);
        if (keys.empty()) continue;
        Value member = Value::object();
        for (const auto& [key, flag] : keys)
            member[key] = flag;
        out[std::string(nameOf(kind))] = std::move(member);
    }
    return jsonkit::write(out);
}

}  // namespace velmarin::push
