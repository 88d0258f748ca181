/*
 * Checks DateTime in both directions: text is parsed, then compared as rewritten text, as
 * microseconds since 1970 or as a system clock time. The table-driven tests make sure a row has
 * parsed before they dereference it, and print its text when a check fails. The rest pin down
 * equal instants under different offsets, the range of years, and the key named in a parse error.
 */
#include "toolkit/json/date_time.h"
#include "toolkit/json/value.h"

#include <gtest/gtest.h>

namespace velmarin::jsonkit {
namespace {

// Fractions come back as three digits, or as six when finer than a millisecond: .5 gives .500,
// while .1234567 loses its seventh digit and gives .123456, not the rounded .123457. The stated
// offset is kept instead of being turned into UTC.
TEST(DateTime, ParsesAndWritesBackInTheStatedZone) {
    struct Case {
        const char* text;
        const char* written;  // nullptr: does not parse
    };
    const Case cases[] = {
        {"2024-03-05T10:20:30Z", "2024-03-05T10:20:30.000Z"},
        {"2024-03-05T10:20:30.5Z", "2024-03-05T10:20:30.500Z"},
        {"2024-03-05T10:20:30.123456Z", "2024-03-05T10:20:30.123456Z"},
        {"2024-03-05T10:20:30.1234567Z", "2024-03-05T10:20:30.123456Z"},
        {"2024-03-05 10:20:30z", "2024-03-05T10:20:30.000Z"},
        {"20240305T102030Z", "2024-03-05T10:20:30.000Z"},
        {"2024-03-05T10:20+02:00", "2024-03-05T10:20:00.000+02:00"},
        {"2024-03-05T10:20:30-0530", "2024-03-05T10:20:30.000-05:30"},
        {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00.000Z"},
        {"2023-02-29T00:00:00Z", nullptr},
        {"2024-13-01T00:00:00Z", nullptr},
        {"2024-03-05T24:00:00Z", nullptr},
        {"2024-03-05T10:60Z", nullptr},
        {"2024-03-05T10:20:30Zjunk", nullptr},
        {"yesterday", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto t = DateTime::parse(c.text);
        if (c.written == nullptr) {
            EXPECT_FALSE(t) << c.text;
        } else {
            // Leaves the whole test at the first row that fails to parse, because the next line
            // dereferences t.
            ASSERT_TRUE(t) << c.text;
            EXPECT_EQ(t->toIso8601(), c.written) << c.text;
        }
    }
}

TEST(DateTime, OffsetsNameTheSameInstant) {
    auto a = *DateTime::parse("2024-03-05T12:00:00+02:00");
    auto b = *DateTime::parse("2024-03-05T10:00:00Z");
    EXPECT_EQ(a.unixMicros(), b.unixMicros());
    EXPECT_EQ(a.toUtc(), b);
    // 19787 days of 86400 seconds plus 36000 seconds for 10:00 make 1709632800; the factor turns
    // seconds into microseconds.
    EXPECT_EQ(b.unixMicros(), 1709632800LL * 1000000);
}

TEST(DateTime, AnInstantBeyondTheSystemClockKeepsItsSideOfNow) {
    // The system clock counts nanoseconds and ends about 292 years either
    // side of 1970; what a peer or host writes need not be inside.
    using namespace std::chrono;
    // Read once, so that all rows are compared with the same instant.
    const auto now = system_clock::now();
    struct Case {
        const char* text;
        bool before;
    } cases[] = {
        {"1013-03-01T10:00:00Z", true},  {"-099999-01-01T00:00:00Z", true},
        {"1677-09-21T00:00:00Z", true},  {"2262-04-12T00:00:00Z", false},
        {"9999-12-31T23:59:59Z", false}, {"+099999-12-31T23:59:59Z", false},
        {"2026-12-29T00:00:00Z", true},  {"2099-01-01T00:00:00Z", false},
    };
    for (const auto& c : cases) {
        auto t = DateTime::parse(c.text);
        ASSERT_TRUE(t.has_value()) << c.text;
        // The 1677 and 2262 rows lie only minutes outside what a signed 64-bit count of
        // nanoseconds can hold, so they probe both edges of the conversion.
        const auto at = t->toSystemTime();
        EXPECT_EQ(at < now, c.before) << c.text;
        // Room is left for the sums done on it, a century either way.
        EXPECT_LT(at - hours(24 * 36525), at) << c.text;
        // 24 * 36525 hours is 100 years of 365.25 days. A time left at the very end of the clock
        // would overflow in this sum.
        EXPECT_GT(at + hours(24 * 36525), at) << c.text;
    }
}

TEST(DateTime, SixDigitYearsKeepTheirYear) {
    struct Case {
        const char* text;
        const char* written;
    } cases[] = {
        {"-099999-01-01T00:00:00Z", "-099999-01-01T00:00:00.000Z"},
        {"+099999-12-31T23:59:59Z", "+099999-12-31T23:59:59.000Z"},
        {"+032768-02-29T00:00:00Z", "+032768-02-29T00:00:00.000Z"},
        {"-000001-03-01T12:00:00Z", "-000001-03-01T12:00:00.000Z"},
    };
    for (const auto& c : cases) {
        auto t = DateTime::parse(c.text);
        ASSERT_TRUE(t.has_value()) << c.text;
        EXPECT_EQ(t->toIso8601(), c.written) << c.text;
    }
    EXPECT_LT(*DateTime::parse("-099999-01-01T00:00:00Z"),
              *DateTime::parse("0000-01-01T00:00:00Z"));
    // 32768 divides by 4 and not by 100, so its 29 February is accepted above; 32767 is odd.
    EXPECT_FALSE(DateTime::parse("+032767-02-29T00:00:00Z").has_value());  // not a leap year
    // Beyond what microseconds since 1970 can hold.
    EXPECT_FALSE(DateTime::parse("+899999-12-31T23:59:59Z").has_value());
    // A signed 64-bit count of microseconds reaches about 292,000 years either side of 1970, so
    // year 899999 fails on both sides while 290000 still fits.
    EXPECT_FALSE(DateTime::parse("-899999-01-01T00:00:00Z").has_value());
    EXPECT_TRUE(DateTime::parse("+290000-01-01T00:00:00Z").has_value());
}

TEST(DateTime, ParseOrThrowNamesTheKey) {
    try {
        DateTime::parseOrThrow("soon", "created_at");
        // Reached only when nothing was thrown; an exception of another type passes the handler
        // and fails the test too.
        FAIL();
    } catch (const FormatError& e) {
        EXPECT_NE(std::string(e.what()).find("created_at"), std::string::npos);
    }
}

}  // namespace
}  // namespace velmarin::jsonkit
