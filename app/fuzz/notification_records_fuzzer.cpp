// Feeds arbitrary text through the readers of stored notification records
// and tap payloads: a notification_state row's lines_json, the preview name
// of the preferences row, the keyring value of the announced device notices
// and a tapped payload. What reads must write back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/push/notification_models.h"
#include "app/push/notification_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velmarin;
    using namespace velmarin::push;
    const std::string text(reinterpret_cast<const char*>(data), size);

    StoredRow row{
        {"conversation_id", Value("c1")}, {"lines_json", Value(text)}, {"unread", Value(2)}};
    const auto state = notificationStateFromRow(row);
    if (state.unread != 2) std::abort();
    if (!state.lines.empty()) {
        const std::string written = linesToJson(state.lines);
        const Value again(written);
        if (linesToJson(linesFromJson(&again)) != written) std::abort();
    }

    const auto prefs =
        notificationPrefsFromRow(StoredRow{{"preview", Value(text)}, {"enabled", Value()}}, {});
    if (!prefs.enabled || previewLevelFromName(nameOf(prefs.preview)) != prefs.preview)
        std::abort();

    const auto notices = decodeDeviceNotices(text);
    if (decodeDeviceNotices(encodeDeviceNotices(notices)) != notices) std::abort();

    (void)NotificationPayloads::isPlace(text);
    if (auto attention = NotificationPayloads::parseShellsAttention(text)) {
        if (attention->first.empty()) std::abort();
        const auto link =
            NotificationPayloads::shellsAttention(attention->first, attention->second);
        if (NotificationPayloads::parseShellsAttention(link) != attention) std::abort();
    }
    (void)conversationNotificationId(text);
    return 0;
}
