/*
 * Checks the timestamp reader, the writer and the day count beneath them with tables of fixed
 * cases. Expected seconds mostly come from the C library through utc(), so the code under test is
 * not measured against its own calendar arithmetic.
 */
#include "rfc3339.h"

#include <gtest/gtest.h>

#include <ctime>

namespace velmarin::mls::service {
namespace {

// struct tm counts years from 1900 and months from 0, so 2026-01-01 becomes tm_year 126 and tm_mon
// 0. timegm reads the fields as UTC, whatever the local time zone.
uint64_t utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    struct tm t {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return static_cast<uint64_t>(timegm(&t));
}

TEST(Rfc3339, ReadsTheToleratedForms) {
    // An offset is subtracted: 01:00:00+01:00 is midnight UTC. The range is checked after that, so
    // 1970-01-01T00:30:00+01:00 is refused because it falls 1800 seconds before the epoch. Second
    // 60 is read as 59, and fractions are cut off.
    struct Case {
        const char* text;
        std::optional<uint64_t> want;
    } cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2026-01-31T23:59:60Z", utc(2026, 1, 31, 23, 59, 59)},
        {"2024-02-29T00:00:00Z", utc(2024, 2, 29)},
        {"2000-02-29T00:00:00Z", utc(2000, 2, 29)},
        {"2026-01-01T01:00:00+01:00", utc(2026, 1, 1)},
        {"2026-01-01T00:00:00-00:30", utc(2026, 1, 1, 0, 30)},
        {"2026-01-01T00:00:00.123456Z", utc(2026, 1, 1)},
        {"2026-01-01t00:00:00z", utc(2026, 1, 1)},
        {"2026-01-01 00:00:00Z", utc(2026, 1, 1)},
        {"9999-12-31T23:59:59Z", utc(9999, 12, 31, 23, 59, 59)},
        // Refused.
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"1900-02-29T00:00:00Z", std::nullopt},
        {"2026-04-31T00:00:00Z", std::nullopt},
        {"2026-13-01T00:00:00Z", std::nullopt},
        {"2026-00-01T00:00:00Z", std::nullopt},
        {"2026-01-00T00:00:00Z", std::nullopt},
        {"2026-01-01T24:00:00Z", std::nullopt},
        {"2026-01-01T00:60:00Z", std::nullopt},
        {"2026-01-01T00:00:61Z", std::nullopt},
        {"2026-01-01T00:00:00.Z", std::nullopt},
        {"2026-01-01T00:00:00.123", std::nullopt},
        {"2026-01-01T00:00:00", std::nullopt},
        {"2026-01-01T00:00:00ZZ", std::nullopt},
        {"2026-01-01T00:00:00+1:00", std::nullopt},
        {"2026-01-01T00:00:00+24:00", std::nullopt},
        {"2026-01-01T00:00:00+01:60", std::nullopt},
        {"2026-01-01T00:00:00+0100", std::nullopt},
        {"2026-01-01X00:00:00Z", std::nullopt},
        {"2026-1-01T00:00:00Z", std::nullopt},
        {"+026-01-01T00:00:00Z", std::nullopt},
        {"2026-01-01T-1:00:00Z", std::nullopt},
        {"1969-12-31T23:59:59Z", std::nullopt},
        {"1970-01-01T00:30:00+01:00", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_rfc3339_seconds(c.text), c.want) << c.text;
    }
}

TEST(Rfc3339, WritesTheFixedFormWithinItsRange) {
    // 2592000 is 30 days of 86400 seconds. The last second of 9999 is the end of the range, as a
    // later year would not fit four digits; 1 << 63 is the first value too large for a signed
    // 64-bit count.
    struct Case {
        uint64_t seconds;
        std::optional<std::string> want;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {2592000, "1970-01-31T00:00:00Z"},
        {utc(2024, 2, 29, 12, 34, 56), "2024-02-29T12:34:56Z"},
        {utc(2000, 3, 1), "2000-03-01T00:00:00Z"},
        {utc(9999, 12, 31, 23, 59, 59), "9999-12-31T23:59:59Z"},
        {utc(9999, 12, 31, 23, 59, 59) + 1, std::nullopt},
        {uint64_t{1} << 63, std::nullopt},
        {UINT64_MAX, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_rfc3339_seconds(c.seconds), c.want) << c.seconds;
    }
}

TEST(Rfc3339, WritingThenReadingGivesTheSameSecond) {
    // The values sit at calendar edges: 951782400 is 2000-02-29, 1767225599 the last second of
    // 2025. 2100 is not a leap year, 2400 is.
    for (uint64_t s : {uint64_t{0}, uint64_t{951782400}, uint64_t{1767225599},
                       utc(2100, 2, 28, 23, 59, 59), utc(2400, 2, 29)}) {
        auto text = format_rfc3339_seconds(s);
        ASSERT_TRUE(text);
        EXPECT_EQ(parse_rfc3339_seconds(*text), s) << *text;
    }
}

TEST(Rfc3339, DaysFromCivilCountsProlepticGregorianDays) {
    EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
    EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
    // 30 years of 365 days, 7 leap days and the 60 days of January and February 2000: 10950 + 7 +
    // 60 = 11017.
    EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
    EXPECT_EQ(days_from_civil(0, 1, 1), -719528);
    // One less than the line above, so the count runs on without a gap into negative years.
    EXPECT_EQ(days_from_civil(-1, 12, 31), -719529);
}

}  // namespace
}  // namespace velmarin::mls::service
