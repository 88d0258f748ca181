// The readers of desktop services' D-Bus answers and of a UnifiedPush
// distributor's calls: each reads its own shape and nothing else, so a
// service answering another type gives no value instead of a GLib critical.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/platform/dbus_answers.h"
#include "app/platform/unified_push_wire.h"

namespace {

using namespace velmarin::platform;

// Takes over the floating reference that the g_variant_new functions return, so the single unref
// in the destructor frees the value.
struct Owned {
    explicit Owned(GVariant* v) : value(g_variant_ref_sink(v)) {}
    ~Owned() { g_variant_unref(value); }
    GVariant* value;
};

// The builder consumes the floating values passed in, and the result is floating again: it has to
// go to Owned or into another g_variant_new call, which then owns it.
GVariant* dict(std::initializer_list<std::pair<const char*, GVariant*>> entries) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    for (const auto& [key, value] : entries)
        g_variant_builder_add(&b, "{sv}", key, value);
    return g_variant_builder_end(&b);
}

TEST(DbusAnswers, EachReaderTakesItsShapeOnly) {
    // The ^as format reads a plain C array of strings up to its null pointer, so the terminator is
    // required.
    const char* caps[] = {"body", "body-markup", nullptr};
    const char* plain[] = {"body", nullptr};
    Owned markup(g_variant_new("(^as)", caps)), noMarkup(g_variant_new("(^as)", plain));
    Owned text(g_variant_new_string("c1")), number(g_variant_new_int32(7));
    EXPECT_TRUE(capabilitiesOfferBodyMarkup(markup.value));
    EXPECT_FALSE(capabilitiesOfferBodyMarkup(noMarkup.value));
    EXPECT_FALSE(capabilitiesOfferBodyMarkup(text.value));
    EXPECT_FALSE(capabilitiesOfferBodyMarkup(nullptr));
    EXPECT_EQ(notificationTapPayload(text.value), "c1");
    EXPECT_EQ(notificationTapPayload(number.value), std::nullopt);

    // The pair is seconds and microseconds: 1766880000 s is 1766880000000 ms, and 250000 us adds
    // 250. Zero seconds means no time even with 5 us beside it. The far value is refused although
    // its 8e15 ms would still fit an int64_t.
    Owned stamp(g_variant_new("(tt)", guint64{1766880000}, guint64{250000}));
    Owned zero(g_variant_new("(tt)", guint64{0}, guint64{5}));
    Owned far(g_variant_new("(tt)", guint64{8'000'000'000'000}, guint64{0}));
    EXPECT_EQ(geoclueTimestampMillis(stamp.value), 1766880000250);
    EXPECT_EQ(geoclueTimestampMillis(zero.value), std::nullopt);
    EXPECT_EQ(geoclueTimestampMillis(far.value), std::nullopt);
    EXPECT_EQ(geoclueTimestampMillis(text.value), std::nullopt);

    // The percentage is rounded, 57.5 to 58. A missing Type is accepted, but a stated 1 is not a
    // battery. A value over 100 gives nothing rather than being clamped to 100.
    struct BatteryCase {
        const char* name;
        GVariant* properties;
        std::optional<int64_t> percent;
    } batteries[] = {
        {"a battery",
         dict({{"IsPresent", g_variant_new_boolean(TRUE)},
               {"Type", g_variant_new_uint32(2)},
               {"Percentage", g_variant_new_double(57.5)}}),
         58},
        {"no type stated",
         dict(
             {{"IsPresent", g_variant_new_boolean(TRUE)}, {"Percentage", g_variant_new_double(3)}}),
         3},
        {"a line power device",
         dict({{"IsPresent", g_variant_new_boolean(TRUE)},
               {"Type", g_variant_new_uint32(1)},
               {"Percentage", g_variant_new_double(50)}}),
         std::nullopt},
        {"a text percentage",
         dict({{"IsPresent", g_variant_new_boolean(TRUE)},
               {"Percentage", g_variant_new_string("57")}}),
         std::nullopt},
        {"over 100",
         dict({{"IsPresent", g_variant_new_boolean(TRUE)},
               {"Percentage", g_variant_new_double(101)}}),
         std::nullopt},
        {"not a dictionary", g_variant_new_string("57"), std::nullopt},
    };
    // The table holds floating values without an owner, so this loop has to wrap each one exactly
    // once.
    for (const auto& c : batteries) {
        Owned v(c.properties);
        EXPECT_EQ(batteryPercentOf(v.value), c.percent) << c.name;
    }

    Owned session(g_variant_new("(o)", "/org/freedesktop/login1/session/_32"));
    EXPECT_EQ(logindSessionPath(session.value), "/org/freedesktop/login1/session/_32");
    EXPECT_EQ(logindSessionPath(text.value), std::nullopt);
    // A property read comes back as a variant inside a one-element tuple, so the reader has to
    // unwrap both levels before it checks for a boolean.
    Owned locked(g_variant_new("(v)", g_variant_new_boolean(TRUE)));
    Owned lockedText(g_variant_new("(v)", g_variant_new_string("yes")));
    EXPECT_EQ(lockedHintOf(locked.value), true);
    EXPECT_EQ(lockedHintOf(lockedText.value), std::nullopt);
    EXPECT_EQ(lockedHintOf(session.value), std::nullopt);
    // An empty list for ^as is still an array holding the terminator.
    const char* none[] = {nullptr};
    // The shape of a PropertiesChanged signal: interface name, changed properties, names of
    // invalidated ones. The @ takes a ready-made value and consumes its floating reference.
    Owned changed(g_variant_new("(s@a{sv}^as)", "org.freedesktop.login1.Session",
                                dict({{"LockedHint", g_variant_new_boolean(FALSE)}}), none));
    Owned otherChange(g_variant_new("(s@a{sv}^as)", "org.freedesktop.login1.Session",
                                    dict({{"Active", g_variant_new_boolean(TRUE)}}), none));
    // A hint that changed to false is a value of its own; only a signal that does not mention the
    // hint gives nullopt. Mixing the two would read any other property change as an unlock.
    EXPECT_EQ(lockedHintChange(changed.value), false);
    EXPECT_EQ(lockedHintChange(otherChange.value), std::nullopt);
    EXPECT_EQ(lockedHintChange(locked.value), std::nullopt);

    // Passing the builder's address to g_variant_new below ends and clears it, so there is no
    // g_variant_builder_end or clear here.
    GVariantBuilder details;
    g_variant_builder_init(&details, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&details, "{ss}", "polkit.dismissed", "true");
    Owned polkit(g_variant_new("((bba{ss}))", FALSE, TRUE, &details));
    auto answer = polkitAnswerOf(polkit.value);
    // Has to stop the test on failure, because the lines below dereference the answer.
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->authorized);
    EXPECT_TRUE(answer->challenge);
    EXPECT_EQ(answer->details.at("polkit.dismissed"), "true");
    EXPECT_EQ(polkitAnswerOf(locked.value), std::nullopt);
}

TEST(UnifiedPushWire, DistributorCallsAndAnswers) {
    // The body contains a zero byte, which would be lost if it were read as a C string.
    const guint8 body[] = {0xde, 0xad, 0x00};
    Owned message(
        dict({{"token", g_variant_new_string("t1")},
              {"id", g_variant_new_string("m-1")},
              {"message", g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, body, sizeof body, 1)}}));
    DistributorCall call = readDistributorCall(message.value);
    EXPECT_EQ(call.token, "t1");
    EXPECT_EQ(call.id, "m-1");
    EXPECT_EQ(call.message, (std::vector<uint8_t>{0xde, 0xad, 0x00}));
    // A body of another type is no body; an empty one is an empty body.
    Owned textBody(dict({{"message", g_variant_new_string("dead")}}));
    EXPECT_EQ(readDistributorCall(textBody.value).message, std::nullopt);
    // A null pointer is allowed because the element count is 0. The reader has to return an
    // engaged optional holding an empty vector, which differs from the nullopt above.
    Owned emptyBody(
        dict({{"message", g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1)}}));
    EXPECT_EQ(readDistributorCall(emptyBody.value).message, std::vector<uint8_t>{});
    Owned numberToken(dict({{"token", g_variant_new_int32(1)}}));
    EXPECT_EQ(readDistributorCall(numberToken.value).token, std::nullopt);

    // Only the middle name counts: the first lacks the prefix, and the third is the bare prefix
    // with nothing after it.
    const char* names[] = {"org.freedesktop.DBus", "org.unifiedpush.Distributor.ntfy",
                           "org.unifiedpush.Distributor.", nullptr};
    Owned list(g_variant_new("(^as)", names));
    std::vector<std::string> found;
    addDistributorNames(list.value, found);
    // The same answer again has to add nothing, since names already in the vector are skipped.
    addDistributorNames(list.value, found);
    EXPECT_EQ(found, std::vector<std::string>{"org.unifiedpush.Distributor.ntfy"});
    Owned registered(g_variant_new(
        "(@a{sv})", dict({{"success", g_variant_new_string("REGISTRATION_SUCCEEDED")}})));
    Owned refused(g_variant_new("(@a{sv})",
                                dict({{"success", g_variant_new_string("REGISTRATION_FAILED")}})));
    EXPECT_TRUE(registrationSucceeded(registered.value));
    EXPECT_FALSE(registrationSucceeded(refused.value));
    // This is a bare a{sv}, while a Register answer wraps its dictionary in a tuple.
    EXPECT_FALSE(registrationSucceeded(message.value));

    EXPECT_EQ(readUnifiedPushRecord(R"({"distributor":"d","token":""})").token, std::nullopt);
    const UnifiedPushRecord record{"org.unifiedpush.Distributor.ntfy", "t1"};
    // What is written has to read back with the same fields.
    const auto again = readUnifiedPushRecord(writeUnifiedPushRecord(record));
    EXPECT_EQ(again.distributor, record.distributor);
    EXPECT_EQ(again.token, record.token);
    EXPECT_EQ(readUnifiedPushRecord("not json").distributor, std::nullopt);
}

}  // namespace
