// Ids, payloads and the records as stored.
#include <gtest/gtest.h>

#include "app/push/notification_models.h"
#include "app/push/notification_records.h"

using namespace velmarin;
using namespace velmarin::push;

namespace {

// Checks the conversions that need no engine: notification ids from text, links to and from their
// parts, and stored rows or JSON to and from model values. The helpers stateRow and kLine supply a
// readable row and line, and the tests then spoil one part at a time. Some unreadable values give
// way to a default, while a bad line on its own or a row without a conversation id throws.
StoredRow stateRow(Value linesJson, Value unread = Value(3)) {
    StoredRow row;
    row["conversation_id"] = "c1";
    row["lines_json"] = std::move(linesJson);
    row["unread"] = std::move(unread);
    row["updated_at"] = "2026-03-05T10:00:00.000Z";
    return row;
}

// Field order and the milliseconds in the time matter, because a test compares this text with what
// toJson writes back.
const char* kLine =
    R"({"message_id":"m1","sender_id":"counterpart","sender_name":"Bob","text":"hi",)"
    R"("at":"2026-03-05T10:00:00.000Z"})";

}  // namespace

TEST(NotificationIds, FnvAndTheReservedTop) {
    // Standard FNV-1a results; empty input gives the offset basis unchanged.
    EXPECT_EQ(fnv1a32(""), 0x811C9DC5u);
    EXPECT_EQ(fnv1a32("a"), 0xE40C292Cu);
    EXPECT_EQ(fnv1a32("foobar"), 0xBF9CF968u);

    // "conv:c6459671" hashes to 0x7FFFFF72: into the top 256, so down by 256.
    ASSERT_EQ(fnv1a32("conv:c6459671") & 0x7FFFFFFFu, 0x7FFFFF72u);
    // 0x7FFFFF72 minus 0x100 is 0x7FFFFE72. Masking off the top bit beforehand keeps each id a
    // non-negative int32.
    EXPECT_EQ(conversationNotificationId("c6459671"), 0x7FFFFE72);
    EXPECT_EQ(conversationNotificationId("c1"),
              static_cast<int32_t>(fnv1a32("conv:c1") & 0x7FFFFFFFu));
    // Over the UTF-8 bytes, the same in every process.
    EXPECT_EQ(conversationNotificationId("gr\xC3\xBC\xC3\x9F"),
              static_cast<int32_t>(fnv1a32("conv:gr\xC3\xBC\xC3\x9F") & 0x7FFFFFFFu));
    // The kind's name is hashed with the key, so the same key under another kind is different
    // input.
    EXPECT_EQ(deviceNoticeNotificationId(DeviceNoticeKind::joinRequested, "r1"),
              notificationIdOf("join-requested:r1"));

    // These fixed ids are 0x7FFFFF01 to 0x7FFFFF03, inside the top 256 that conversation ids are
    // moved out of, so a conversation cannot take over a legacy notice. Shell attention has no
    // such id.
    EXPECT_EQ(legacyDeviceNoticeNotificationId(DeviceNoticeKind::deviceJoined), 2147483393);
    EXPECT_EQ(legacyDeviceNoticeNotificationId(DeviceNoticeKind::resetScheduled), 2147483394);
    EXPECT_EQ(legacyDeviceNoticeNotificationId(DeviceNoticeKind::joinRequested), 2147483395);
    EXPECT_EQ(legacyDeviceNoticeNotificationId(DeviceNoticeKind::shellAttention), std::nullopt);
}

TEST(NotificationPayloads, ShellsLinksRoundTripAndOnlyAHostMakesOne) {
    const std::string link = NotificationPayloads::shellsAttention("my box & co", "dev ops&x");
    // Spaces become + and the ampersands inside the values become %26; a bare & would end the host
    // early and start a new parameter.
    EXPECT_EQ(link, "velmarin-chat://shells?host=my+box+%26+co&profile=dev+ops%26x");
    auto parsed = NotificationPayloads::parseShellsAttention(link);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->first, "my box & co");
    EXPECT_EQ(parsed->second, "dev ops&x");
    // These punctuation marks stay as they are, and without a profile the parameter is left out
    // entirely.
    EXPECT_EQ(NotificationPayloads::shellsAttention("a-._~b", std::nullopt),
              "velmarin-chat://shells?host=a-._~b");
    EXPECT_EQ(NotificationPayloads::parseShellsAttention("velmarin-chat://shells?host=box")->second,
              std::nullopt);

    // Without a non-empty host a link does not name a shell to attend to, but it still counts as a
    // place to open.
    for (const char* notAttention :
         {"velmarin-chat://shells?host=", "velmarin-chat://shells", "velmarin-chat://devices",
          "velmarin-chat://shells?profile=p"}) {
        SCOPED_TRACE(notAttention);
        EXPECT_FALSE(NotificationPayloads::parseShellsAttention(notAttention));
        EXPECT_TRUE(NotificationPayloads::isPlace(notAttention));
    }
    EXPECT_FALSE(NotificationPayloads::isPlace("c1"));
    // The scheme needs both slashes; one is not enough.
    EXPECT_FALSE(NotificationPayloads::isPlace("velmarin-chat:/devices"));
}

TEST(NotificationModels, PreviewNamesAndLines) {
    EXPECT_EQ(previewLevelFromName("nameOnly"), PreviewLevel::nameOnly);
    EXPECT_EQ(previewLevelFromName("none"), PreviewLevel::none);
    // Names are matched with their exact case. Anything else, an absent name included, reads as
    // nameAndMessage.
    for (std::optional<std::string_view> name :
         {std::optional<std::string_view>("NameOnly"), std::optional<std::string_view>("NONE"),
          std::optional<std::string_view>(""), std::optional<std::string_view>()}) {
        EXPECT_EQ(previewLevelFromName(name), PreviewLevel::nameAndMessage);
    }

    const auto line = NotificationLine::fromJson(*jsonkit::parse(kLine));
    EXPECT_EQ(line.senderName, "Bob");
    EXPECT_EQ(jsonkit::write(line.toJson()), kLine);
    // Each is spoiled differently: no time, a number as message_id, and a time that cannot be
    // parsed. Text that is valid JSON is not enough.
    for (const char* bad :
         {R"({"message_id":"m","sender_id":"s","sender_name":"n","text":"t"})",
          R"({"message_id":1,"sender_id":"s","sender_name":"n","text":"t","at":"2026-03-05"})",
          R"({"message_id":"m","sender_id":"s","sender_name":"n","text":"t","at":"soon"})"}) {
        SCOPED_TRACE(bad);
        EXPECT_ANY_THROW(NotificationLine::fromJson(*jsonkit::parse(bad)));
    }
}

TEST(NotificationRecords, StateRowsKeepTheirUnreadWhenTheLinesCannotBeRead) {
    const std::string good = std::string("[") + kLine + "]";
    EXPECT_EQ(notificationStateFromRow(stateRow(good)).lines.size(), 1u);
    // In the third case the first line is readable, yet the whole list is dropped: lines are taken
    // all or none. The unread count of 3 survives in each case, as it is read separately.
    const std::pair<Value, const char*> bad[] = {
        {Value("not json"), "invalid JSON"},
        {Value(R"({"a":1})"), "an object"},
        {Value(std::string("[") + kLine + R"(,{"message_id":"m2"}])"), "an unreadable line"},
        {Value(), "null"},
        {Value(7), "a number"},
    };
    for (const auto& [lines, what] : bad) {
        SCOPED_TRACE(what);
        const auto state = notificationStateFromRow(stateRow(lines));
        EXPECT_EQ(state.conversationId, "c1");
        EXPECT_TRUE(state.lines.empty());
        EXPECT_EQ(state.unread, 3);
    }
    EXPECT_EQ(notificationStateFromRow(stateRow(good, Value())).unread, 0);

    StoredRow noId = stateRow(good);
    // An absent id and a null id are treated alike. Unlike the lines, the id has no fallback, so
    // the row is refused.
    noId.erase("conversation_id");
    EXPECT_THROW(notificationStateFromRow(noId), UnreadableStateRow);
    noId["conversation_id"] = Value();
    EXPECT_THROW(notificationStateFromRow(noId), UnreadableStateRow);
}

TEST(NotificationRecords, PrefsRowsReadNullAsTrueAndUnknownPreviewsAsTheDefault) {
    std::map<std::string, DateTime> mutes{{"c1", NotificationPrefs::indefinitely()}};
    // Without a row the fields take their defaults, but the mutes are passed in separately and are
    // kept.
    const auto defaults = notificationPrefsFromRow(std::nullopt, mutes);
    EXPECT_EQ(defaults, (NotificationPrefs{PreviewLevel::nameAndMessage, true, true, mutes}));

    // Flags are stored as numbers, so 0 reads as false. In the second row null reads as true, and
    // the miscased "NameOnly" falls back to nameAndMessage.
    StoredRow row{{"id", Value(1)},
                  {"preview", Value("nameOnly")},
                  {"hide_on_lock_screen", Value(0)},
                  {"enabled", Value(0)}};
    auto prefs = notificationPrefsFromRow(row, {});
    EXPECT_EQ(prefs.preview, PreviewLevel::nameOnly);
    EXPECT_FALSE(prefs.hideOnLockScreen);
    EXPECT_FALSE(prefs.enabled);

    row = {{"preview", Value("NameOnly")}, {"hide_on_lock_screen", Value()}, {"enabled", Value()}};
    prefs = notificationPrefsFromRow(row, {});
    EXPECT_EQ(prefs.preview, PreviewLevel::nameAndMessage);
    EXPECT_TRUE(prefs.hideOnLockScreen);
    EXPECT_TRUE(prefs.enabled);
}

TEST(NotificationRecords, DeviceNoticeMapsSkipWhatIsNotTheirs) {
    // Skipping goes by the smallest unreadable part: e3 alone is dropped for its text value,
    // joinRequested as a whole for being an array, and "other" for not being a known kind.
    const auto map = decodeDeviceNotices(
        R"({"deviceJoined":{"e1":true,"e2":false,"e3":"yes"},"joinRequested":[1],)"
        R"("shellAttention":{"h|bell|k":true},"other":{"x":true}})");
    EXPECT_EQ(map.of(DeviceNoticeKind::deviceJoined), (NoticeKeys{{"e1", true}, {"e2", false}}));
    EXPECT_TRUE(map.of(DeviceNoticeKind::joinRequested).empty());
    EXPECT_EQ(map.of(DeviceNoticeKind::shellAttention), (NoticeKeys{{"h|bell|k", true}}));
    // Kinds without keys are left out of the text, so joinRequested does not appear.
    EXPECT_EQ(encodeDeviceNotices(map),
              R"({"deviceJoined":{"e1":true,"e2":false},"shellAttention":{"h|bell|k":true}})");
    EXPECT_EQ(decodeDeviceNotices(encodeDeviceNotices(map)), map);
    // Input that is broken, cut off or not an object gives an empty map and does not throw.
    for (const char* nothing : {"", "[]", "null", "{\"deviceJoined\":"}) {
        EXPECT_EQ(decodeDeviceNotices(nothing), DeviceNoticeMap{});
    }
}
