// The devices screen's pure parts: grouping enrollments for the viewer, the
// 14-day objector flag, the agent expiry and the dates, as tables.
#include <gtest/gtest.h>
#include <unicode/timezone.h>

#include <cstdlib>
#include <ctime>

#include "app/features/settings/device_groups.h"

namespace velmarin::settings {
namespace {

using jsonkit::DateTime;
using Ids = std::vector<std::string>;

// Label and id are the same, and no device class is set. humanCount counts such a record, so the
// tests that need an agent set deviceClass themselves.
data::Enrollment device(const std::string& id, std::optional<std::string> principal = {}) {
    data::Enrollment e;
    e.id = id;
    e.deviceLabel = id;
    e.role = "human_held";
    e.principalId = std::move(principal);
    return e;
}

// An unset revokedAt means the person is still active. The revoked flag fills it in, which is what
// makes groupDevices pass the person over.
data::SubUser person(const std::string& id, bool revoked = false) {
    data::SubUser p;
    p.id = id;
    p.displayName = "Person " + id;
    if (revoked) p.revokedAt = "2026-01-01T00:00:00Z";
    return p;
}

// Reduces enrollments to their ids and keeps their order, so that comparing two results with ==
// checks order as well as membership.
Ids idsOf(const std::vector<data::Enrollment>& list) {
    Ids ids;
    for (const auto& e : list)
        ids.push_back(e.id);
    return ids;
}

// Each row passes "a" as the id of this device. The enrollment with that id is taken out into
// thisDevice, and the rest are split between yours, people and somebodyElses.
TEST(GroupDevices, SortsEveryEnrollmentIntoOneSectionInHostOrder) {
    struct Case {
        const char* name;
        std::vector<data::Enrollment> enrollments;
        bool owner;
        std::optional<std::string> me;
        std::vector<data::SubUser> subUsers;
        std::optional<std::string> thisDevice;
        Ids yours;
        std::vector<std::pair<std::string, Ids>> people;
        Ids somebodyElses;
        // True in the rows where no enrollment carries a principal, even when the host names one
        // for the viewer, as the second row does with "p-me".
        bool flat;
    };
    // In the owner row, m2 shares p-me and n has no principal, so both are yours. People follow
    // the sub-user list (p-bo, p-dan, p-eve), not the enrollment order, and p-eve stays with an
    // empty list. z has no sub-user and r1 belongs to a revoked one, so both fall to
    // somebodyElses.
    const Case cases[] = {
        {"no principal, this device alone", {device("a")}, false, {}, {}, "a", {}, {}, {}, true},
        {"no principal, others keep their order",
         {device("c"), device("a"), device("b")},
         true,
         "p-me",
         {person("p-x")},
         "a",
         {"c", "b"},
         {},
         {},
         true},
        {"a principal and no other device of mine",
         {device("a", "p-me")},
         false,
         "p-me",
         {},
         "a",
         {},
         {},
         {},
         false},
        {"owner: people in sub-user order, self and revoked skipped",
         {device("a", "p-me"), device("d1", "p-dan"), device("b1", "p-bo"), device("m2", "p-me"),
          device("z", "p-zed"), device("d2", "p-dan"), device("n"), device("r1", "p-rev")},
         true,
         "p-me",
         {person("p-bo"), person("p-me"), person("p-rev", true), person("p-dan"), person("p-eve")},
         "a",
         {"m2", "n"},
         {{"p-bo", {"b1"}}, {"p-dan", {"d1", "d2"}}, {"p-eve", {}}},
         {"z", "r1"},
         false},
        {"not the owner: every other person is somebody else",
         {device("a", "p-me"), device("d1", "p-dan"), device("m2", "p-me")},
         false,
         "p-me",
         {person("p-dan")},
         "a",
         {"m2"},
         {},
         {"d1"},
         false},
        {"no id from the host: this device's principal is mine",
         {device("x", "p-other"), device("a", "p-me"), device("m2", "p-me")},
         true,
         std::nullopt,
         {},
         "a",
         {"m2"},
         {},
         {"x"},
         false},
        {"this device not listed",
         {device("m", "p-me"), device("o", "p-o")},
         false,
         "p-me",
         {},
         std::nullopt,
         {"m"},
         {},
         {"o"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto groups = groupDevices("a", c.enrollments, c.owner, c.me, c.subUsers);
        // Compares ids as optionals, so a row where "a" is not listed expects nullopt and no empty
        // result is dereferenced.
        EXPECT_EQ(groups.thisDevice ? std::optional(groups.thisDevice->id) : std::nullopt,
                  c.thisDevice);
        EXPECT_EQ(idsOf(groups.yours), c.yours);
        // Flattened to pairs of person id and device ids, so one comparison covers the order of
        // people, the order of their devices and people without any device.
        std::vector<std::pair<std::string, Ids>> people;
        for (const auto& p : groups.people)
            people.emplace_back(p.person.id, idsOf(p.devices));
        EXPECT_EQ(people, c.people);
        EXPECT_EQ(idsOf(groups.somebodyElses), c.somebodyElses);
        EXPECT_EQ(groups.flat, c.flat);
    }
}

// A device counts when it is neither of class "agent" nor of a role other than the human one. In
// the first list a is counted, while held and both copies of agent are left out, which gives 1.
TEST(GroupDevices, HumanCountLeavesOutAgentsAndOtherRoles) {
    auto agent = device("g");
    agent.deviceClass = "agent";
    auto held = device("h");
    held.role = "operator_held";
    EXPECT_EQ(DeviceGroups::humanCount({device("a"), agent, held, agent}), 1u);
    EXPECT_EQ(DeviceGroups::humanCount({device("a"), agent, device("b")}), 2u);
    EXPECT_EQ(DeviceGroups::humanCount({}), 0u);
}

TEST(OutsideObjectorWindow, FlagsOnlyMoreThanFourteenDaysOfSilence) {
    // Fourteen days before this moment is 2026-03-06T12:00:00Z, the limit that the rows below sit
    // on or next to.
    const DateTime now = *DateTime::parse("2026-03-20T12:00:00Z");
    struct Case {
        const char* name;
        // Tells a missing key from a null one. Without the key nothing is flagged, however old the
        // dates are; with the key and no value, the creation time is used instead.
        bool keyPresent;
        std::optional<std::string> lastSeen;
        std::string created;
        bool flagged;
    };
    // The microsecond row has a creation date of the day before, which shows that a readable
    // last-seen time wins over a newer creation time. In the offset row, 13:00+01:00 is 12:00Z,
    // exactly 14 days ago, so it is not flagged.
    const Case cases[] = {
        {"absent from the record", false, std::nullopt, "2020-01-01T00:00:00Z", false},
        {"absent, even with an old value", false, "2020-01-01T00:00:00Z", "2020-01-01T00:00:00Z",
         false},
        {"exactly 14 days", true, "2026-03-06T12:00:00Z", "2020-01-01T00:00:00Z", false},
        {"one microsecond more", true, "2026-03-06T11:59:59.999999Z", "2026-03-19T00:00:00Z", true},
        {"seen yesterday", true, "2026-03-19T12:00:00Z", "2020-01-01T00:00:00Z", false},
        {"null: created long ago", true, std::nullopt, "2026-01-01T00:00:00Z", true},
        {"null: created recently", true, std::nullopt, "2026-03-10T00:00:00Z", false},
        {"unreadable: falls back to created", true, "yesterday-ish", "2026-01-01T00:00:00Z", true},
        {"nothing readable", true, "soon", "not a time", false},
        {"an offset counts", true, "2026-03-06T13:00:00+01:00", "2020-01-01T00:00:00Z", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = device("a");
        e.lastSeenKeyPresent = c.keyPresent;
        e.lastSeenAt = c.lastSeen;
        e.createdAt = c.created;
        EXPECT_EQ(outsideObjectorWindow(e, now), c.flagged);
    }
}

// An agent gets an expiry line when its date can be read, and the line is highlighted when at most
// seven days remain. From 20 March 12:00 the limit is 27 March 12:00 inclusive; a date in the past
// counts as soon too.
TEST(AgentExpiry, HighlightsSevenDaysOrLessAndPassedOnes) {
    const DateTime now = *DateTime::parse("2026-03-20T12:00:00Z");
    struct Case {
        const char* name;
        std::optional<std::string> expires;
        std::optional<bool> soon;  // none: no line
    };
    const Case cases[] = {
        {"no expiry", std::nullopt, std::nullopt},
        {"unreadable expiry", "next month", std::nullopt},
        {"exactly 7 days", "2026-03-27T12:00:00Z", true},
        {"7 days and a microsecond", "2026-03-27T12:00:00.000001Z", false},
        {"already passed", "2026-03-01T00:00:00Z", true},
        {"a month away", "2026-04-20T12:00:00Z", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto agent = device("g");
        agent.deviceClass = "agent";
        agent.expiresAt = c.expires;
        const auto expiry = agentExpiry(agent, now);
        // Keeps "no line" (nullopt) apart from "a line without highlight" (false), which a plain
        // bool would merge.
        EXPECT_EQ(expiry ? std::optional(expiry->soon) : std::nullopt, c.soon);
    }
}

TEST(DeviceDates, FormatAsWrittenOrLocalAndKeepUnreadableText) {
    // Local time is UTC here, for both the C library and ICU.
    setenv("TZ", "UTC", 1);
    // The C library takes up the changed TZ through tzset, while ICU keeps a default zone of its
    // own that has to be set separately. Both settings hold for the whole process.
    tzset();
    // adoptDefault takes ownership of the zone that createTimeZone allocates, so nothing here
    // deletes it.
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
    struct DateCase {
        const char* text;
        const char* date;
    };
    // formatDate keeps the calendar day as written. 23:30-05:00 on 5 March is already 6 March in
    // UTC, and 00:30+02:00 on 6 March is still 5 March there, yet each shows its own written day.
    const DateCase dates[] = {
        {"2026-03-05T23:30:00-05:00", "2026-03-05"},  // no change of zone
        {"2026-03-06T00:30:00+02:00", "2026-03-06"},
        {"2026-12-31T23:59:59Z", "2026-12-31"},
        {"0999-01-02T00:00:00Z", "999-01-02"},  // the year is not padded
        {"20260704", "2026-07-04"},
        {"not a date", "not a date"},
        {"", ""},
    };
    for (const auto& c : dates)
        EXPECT_EQ(formatDate(c.text), c.date) << c.text;

    struct DateTimeCase {
        const char* text;
        const char* locale;
        const char* shown;
    };
    // formatDateTime does convert to local time: 23:30-05:00 becomes 04:30 on the next day. The
    // English form has a narrow no-break space (U+202F) before AM or PM, so an ordinary space
    // would not match.
    const DateTimeCase times[] = {
        {"2026-03-05T23:30:00-05:00", "en", "Mar 6, 2026 4:30\u202fAM"},
        {"2026-03-05T23:30:00-05:00", "de", "6. März 2026 04:30"},
        {"2026-11-20T15:05:00Z", "en", "Nov 20, 2026 3:05\u202fPM"},
        {"yesterday", "en", "yesterday"},
    };
    for (const auto& c : times)
        EXPECT_EQ(formatDateTime(std::string_view(c.text), c.locale), c.shown)
            << c.text << " " << c.locale;
}

}  // namespace
}  // namespace velmarin::settings
