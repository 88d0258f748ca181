/*
 * Converts between RFC 3339 text and Unix seconds with integer arithmetic alone, so no time zone
 * setting of the host plays a part. Parsing checks shape and ranges first, turns the date into a
 * day count with days_from_civil and then takes off the zone offset. Formatting splits the seconds
 * into days and time of day and runs the same calendar arithmetic backwards. Both directions count
 * years from March, which puts the leap day at the end of a year. Failure is an empty optional.
 */
#include "rfc3339.h"

#include <algorithm>

namespace velmarin::mls::service {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Reads two characters without a length check, so the caller must know that at + 1 is inside the
// text.
std::optional<int> two_digits(std::string_view t, size_t at) {
    if (!is_digit(t[at]) || !is_digit(t[at + 1])) return std::nullopt;
    return (t[at] - '0') * 10 + (t[at + 1] - '0');
}

bool is_leap(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned days_in_month(int64_t y, unsigned m) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

// C++ division truncates toward zero; rounding down keeps the remainder non-negative. For -1 and
// 400 this gives -1 where plain division gives 0.
int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

int64_t days_from_civil(int64_t year, unsigned month, unsigned day) {
    int64_t y = month <= 2 ? year - 1 : year;
    int64_t era = floor_div(y, 400);
    int64_t yoe = y - era * 400;
    // March is 0 and February 11, so (153 * mp + 2) / 5 gives the days before the month: 0 for
    // March, 31 for April.
    int64_t mp = month <= 2 ? month + 9 : month - 3;
    int64_t doy = (153 * mp + 2) / 5 + day - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The last constant moves day 0 to 1970-01-01. That date gives era 4 and doe 135080, and
    // 584388 + 135080 - 719468 is 0.
    return era * 146097 + doe - 719468;
}

std::optional<uint64_t> parse_rfc3339_seconds(std::string_view t) {
    // Nineteen characters of date and time plus at least one of zone; the fixed indexes below rely
    // on this.
    if (t.size() < 20) return std::nullopt;
    if (t[4] != '-' || t[7] != '-' || t[13] != ':' || t[16] != ':') return std::nullopt;
    if (t[10] != 'T' && t[10] != 't' && t[10] != ' ') return std::nullopt;
    for (size_t i = 0; i < 4; ++i)
        if (!is_digit(t[i])) return std::nullopt;
    int64_t year = (t[0] - '0') * 1000 + (t[1] - '0') * 100 + (t[2] - '0') * 10 + (t[3] - '0');
    auto month = two_digits(t, 5), day = two_digits(t, 8), hour = two_digits(t, 11),
         minute = two_digits(t, 14), second = two_digits(t, 17);
    if (!month || !day || !hour || !minute || !second) return std::nullopt;
    if (*month < 1 || *month > 12) return std::nullopt;
    if (*day < 1 || static_cast<unsigned>(*day) > days_in_month(year, *month)) return std::nullopt;
    if (*hour >= 24 || *minute >= 60 || *second > 60) return std::nullopt;
    // Unix time has no second 60, so a leap second counts as the second before it.
    int sec = *second == 60 ? 59 : *second;

    size_t pos = 19;
    if (t[pos] == '.') {
        ++pos;
        size_t start = pos;
        while (pos < t.size() && is_digit(t[pos]))
            ++pos;
        if (pos == start || pos == t.size()) return std::nullopt;
    }
    int64_t offset = 0;
    std::string_view zone = t.substr(pos);
    if (zone == "Z" || zone == "z") {
        offset = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        auto oh = two_digits(zone, 1), om = two_digits(zone, 4);
        if (!oh || !om || *oh >= 24 || *om >= 60) return std::nullopt;
        // Local time is ahead of UTC for a plus sign, so the offset is subtracted later:
        // 01:00:00+01:00 becomes 00:00:00Z.
        offset = (*oh * 3600 + *om * 60) * (zone[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    int64_t secs =
        days_from_civil(year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + sec - offset;
    if (secs < 0) return std::nullopt;
    return static_cast<uint64_t>(secs);
}

std::optional<std::string> format_rfc3339_seconds(uint64_t seconds) {
    if (seconds >= (uint64_t{1} << 63)) return std::nullopt;
    auto s = static_cast<int64_t>(seconds);
    int64_t z = s / 86400;
    int64_t sod = s % 86400;
    // Inverse of days_from_civil.
    z += 719468;
    int64_t era = floor_div(z, 146097);
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    // Months 10 and 11 of the March-based year are January and February of the next calendar year,
    // hence the step of y below.
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    if (y > 9999) return std::nullopt;
    auto put = [](std::string& out, int64_t v, int width) {
        std::string digits = std::to_string(v);
        out.append(static_cast<size_t>(std::max<int>(0, width - int(digits.size()))), '0');
        out += digits;
    };
    std::string out;
    out.reserve(20);
    put(out, y, 4);
    out += '-';
    put(out, m, 2);
    out += '-';
    put(out, d, 2);
    out += 'T';
    put(out, sod / 3600, 2);
    out += ':';
    put(out, sod % 3600 / 60, 2);
    out += ':';
    put(out, sod % 60, 2);
    out += 'Z';
    return out;
}

}  // namespace velmarin::mls::service
