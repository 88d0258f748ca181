/*
 * Reads ISO-8601 text into a microsecond instant with its zone, and writes it back. Parsing walks
 * a cursor over the text, fills in calendar fields, turns them into seconds since 1970 and then
 * takes off the zone's offset. Writing does the reverse: it adds the offset and splits the sum
 * into calendar fields again. Texts without a zone depend on the time zone settings of the
 * machine, which are looked up on each use.
 */
#include "toolkit/json/date_time.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "toolkit/json/value.h"

namespace velmarin::jsonkit {
namespace {

constexpr int64_t kMicrosPerSecond = 1'000'000;
constexpr int64_t kSecondsPerDay = 86'400;

// A calendar reading with no zone attached. Month and day count from 1, year 0 is an ordinary
// year, and micros is the part within the second, 0 to 999999.
struct Civil {
    int64_t year = 0;
    unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
    int64_t micros = 0;
};

// In whole numbers rather than std::chrono::year, which holds only
// -32767..32767 and wraps a six-digit year into that range.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day at the end; January and February
    // belong to the year before.
    y -= m <= 2 ? 1 : 0;
    // Division truncates toward zero, so negative years are shifted to round down: year -1 gives
    // era -1 and yoe 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t mp = m > 2 ? m - 3 : m + 9;
    const int64_t doy = (153 * mp + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    // For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468
    // gives 0.
    return era * 146097 + doe - 719468;
}

Civil civilFromMicros(int64_t micros) {
    using namespace std::chrono;
    int64_t secs = micros / kMicrosPerSecond;
    int64_t frac = micros % kMicrosPerSecond;
    // Rounds down for times before 1970, here and for the days below. For -1 microsecond, frac
    // becomes 999999 and secs -1, then rem 86399 and days -1: the last microsecond of 1969-12-31.
    if (frac < 0) {
        frac += kMicrosPerSecond;
        --secs;
    }
    int64_t days = secs / kSecondsPerDay;
    int64_t rem = secs % kSecondsPerDay;
    if (rem < 0) {
        rem += kSecondsPerDay;
        --days;
    }
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    // Takes the leap days out before dividing by 365. On the last day of an era, doe 146096, this
    // is (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would be 400, one year too
    // many.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    Civil c;
    c.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    c.day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    // Undoes the March start: January and February go back to the following calendar year.
    c.year = yoe + era * 400 + (c.month <= 2 ? 1 : 0);
    c.hour = static_cast<unsigned>(rem / 3600);
    c.minute = static_cast<unsigned>(rem / 60 % 60);
    c.second = static_cast<unsigned>(rem % 60);
    c.micros = frac;
    return c;
}

// Seconds east of UTC of the machine's zone at the given instant.
int64_t localOffsetSeconds(int64_t unixSeconds) {
    std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    // A failed lookup counts as offset 0, so local time is then treated as UTC. tm_gmtoff includes
    // daylight saving.
    if (localtime_r(&t, &tm) == nullptr) {
        return 0;
    }
    return tm.tm_gmtoff;
}

// A cursor over the text. Peeking past the end yields '\0', which matches no digit or separator,
// so truncated input fails the ordinary tests. next() has no bounds check: call it only when a
// character is known to remain.
class Reader {
public:
    explicit Reader(std::string_view s) : s_(s) {}
    bool done() const { return i_ == s_.size(); }
    char peek() const { return done() ? '\0' : s_[i_]; }
    char peekAt(std::size_t ahead) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }
    char next() { return s_[i_++]; }
    bool take(char c) {
        if (peek() == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool digit() const { return peek() >= '0' && peek() <= '9'; }
    // Exactly n digits.
    std::optional<int64_t> digits(std::size_t n) {
        int64_t v = 0;
        for (std::size_t k = 0; k < n; ++k) {
            // Digits read before the failure stay consumed; parse gives up on such a text rather
            // than trying again.
            if (!digit()) {
                return std::nullopt;
            }
            v = v * 10 + (s_[i_++] - '0');
        }
        return v;
    }
    std::size_t countDigits() const {
        std::size_t n = 0;
        while (i_ + n < s_.size() && s_[i_ + n] >= '0' && s_[i_ + n] <= '9') {
            ++n;
        }
        return n;
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;
};

bool validDay(int64_t y, unsigned m, unsigned d) {
    constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12 || d < 1) return false;
    // The remainders also work for negative years, so 0 and -4 are leap years. 2000 is one, 1900
    // is not.
    const bool leap = y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
    return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

}  // namespace

std::optional<DateTime> DateTime::parse(std::string_view text) {
    Reader r(text);
    Civil c;
    bool negative = false;
    if (r.peek() == '+' || r.peek() == '-') {
        negative = r.peek() == '-';
        r.take(r.peek());
    }
    // Extended form: the year is the digit run before "-" (four to six
    // digits); compact form: all digits but the last four.
    std::size_t run = r.countDigits();
    bool compact = r.peekAt(run) != '-';
    // For a run shorter than 4 this subtraction wraps, but the test for run < 4 below rejects the
    // text before the result is used. "20240131" has a run of 8 and so 4 year digits; a bare
    // "2024" leaves 0 and is refused.
    std::size_t yearDigits = compact ? run - 4 : run;
    if (run < 4 || yearDigits < 4 || yearDigits > 6) {
        return std::nullopt;
    }
    auto y = r.digits(yearDigits);
    c.year = negative ? -*y : *y;
    if (!compact) {
        r.take('-');
    }
    auto mo = r.digits(2);
    if (!compact && !r.take('-')) {
        return std::nullopt;
    }
    auto d = r.digits(2);
    // Checks month and day together, so a month that failed to read in compact form is caught only
    // here.
    if (!mo || !d || !validDay(c.year, static_cast<unsigned>(*mo), static_cast<unsigned>(*d))) {
        return std::nullopt;
    }
    c.month = static_cast<unsigned>(*mo);
    c.day = static_cast<unsigned>(*d);

    // Stays Local unless a zone is read, so a date alone means midnight local time.
    Zone zone = Zone::Local;
    int offset = 0;
    if (!r.done()) {
        if (!r.take('T') && !r.take('t') && !r.take(' ')) {
            return std::nullopt;
        }
        auto h = r.digits(2);
        if (!h || *h > 23) {
            return std::nullopt;
        }
        c.hour = static_cast<unsigned>(*h);
        // The colon is optional, but once given it needs digits after it: "1030" and "10:30"
        // parse, "10:" does not. The seconds and the offset's minutes follow the same rule.
        bool colon = r.take(':');
        if (r.digit()) {
            auto mi = r.digits(2);
            if (!mi || *mi > 59) {
                return std::nullopt;
            }
            c.minute = static_cast<unsigned>(*mi);
            bool colon2 = r.take(':');
            if (r.digit()) {
                auto se = r.digits(2);
                // A leap second written as 60 is refused.
                if (!se || *se > 59) {
                    return std::nullopt;
                }
                c.second = static_cast<unsigned>(*se);
                if (r.take('.') || r.take(',')) {
                    std::size_t n = r.countDigits();
                    if (n == 0) {
                        return std::nullopt;
                    }
                    // Microseconds from the first six digits; further digits are dropped.
                    int64_t micros = 0;
                    for (std::size_t k = 0; k < n; ++k) {
                        int64_t dgt = r.next() - '0';
                        if (k < 6) {
                            micros = micros * 10 + dgt;
                        }
                    }
                    // Scales a short fraction up to microseconds: ".5" reads as 5 and becomes
                    // 500000.
                    for (std::size_t k = n; k < 6; ++k) {
                        micros *= 10;
                    }
                    c.micros = micros;
                }
            } else if (colon2) {
                return std::nullopt;
            }
        } else if (colon) {
            return std::nullopt;
        }
        if (!r.done()) {
            if (r.take('Z') || r.take('z')) {
                zone = Zone::Utc;
            } else if (r.peek() == '+' || r.peek() == '-') {
                int sign = r.peek() == '-' ? -1 : 1;
                r.take(r.peek());
                auto oh = r.digits(2);
                if (!oh || *oh > 23) {
                    return std::nullopt;
                }
                int64_t om = 0;
                bool ocolon = r.take(':');
                if (r.digit()) {
                    auto m = r.digits(2);
                    if (!m || *m > 59) {
                        return std::nullopt;
                    }
                    om = *m;
                } else if (ocolon) {
                    return std::nullopt;
                }
                // Minutes east of UTC, with the sign applied to the whole: "-0530" gives -(5 * 60
                // + 30) = -330.
                offset = sign * static_cast<int>(*oh * 60 + om);
                zone = Zone::Offset;
            } else {
                return std::nullopt;
            }
        }
        if (!r.done()) {
            return std::nullopt;
        }
    }

    int64_t days = daysFromCivil(c.year, c.month, c.day);
    int64_t wall = days * kSecondsPerDay + c.hour * 3600 + c.minute * 60 + c.second;
    int64_t utcSeconds = wall;
    if (zone == Zone::Offset) {
        // 10:00+02:00 has a wall time of 36000 seconds into the day, less 7200, which is 08:00
        // UTC.
        utcSeconds = wall - static_cast<int64_t>(offset) * 60;
    } else if (zone == Zone::Local) {
        // Find the instant whose local wall-clock reading is `wall`; two
        // passes settle the offset across a change of daylight saving.
        int64_t guess = wall - localOffsetSeconds(wall);
        // Say the offset goes from +1 to +2 hours at 01:00 UTC. For a wall time of 01:30, the
        // first pass looks up 01:30 UTC, gets +2 and guesses 23:30 the day before; there the
        // offset is +1, which gives the right 00:30 UTC.
        guess = wall - localOffsetSeconds(guess);
        utcSeconds = guess;
    }
    // Microseconds reach about 292277 years either side of 1970; a year
    // beyond does not parse.
    int64_t micros = 0;
    if (__builtin_mul_overflow(utcSeconds, kMicrosPerSecond, &micros) ||
        __builtin_add_overflow(micros, c.micros, &micros))
        return std::nullopt;
    return DateTime(micros, zone, offset);
}

DateTime DateTime::parseOrThrow(std::string_view text, std::string_view key) {
    auto t = parse(text);
    if (!t) {
        throw FormatError("key \"" + std::string(key) + "\" is not an ISO-8601 time");
    }
    return *t;
}

std::chrono::system_clock::time_point DateTime::toSystemTime() const {
    using namespace std::chrono;
    constexpr int64_t reach =
        duration_cast<microseconds>(system_clock::duration::max()).count() / 2;
    // Clamping comes before the conversion, since multiplying a distant instant up to the clock's
    // finer unit could overflow.
    const int64_t micros = std::clamp(micros_, -reach, reach);
    return system_clock::time_point(duration_cast<system_clock::duration>(microseconds(micros)));
}

DateTime DateTime::fromUnixMicros(int64_t micros, Zone zone, int offsetMinutes) {
    // An offset given with another zone is dropped; operator== compares offsets, so equal UTC
    // times would otherwise differ.
    return DateTime(micros, zone, zone == Zone::Offset ? offsetMinutes : 0);
}

DateTime DateTime::fromSystemTime(std::chrono::system_clock::time_point t) {
    return fromUnixMicros(
        std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count(),
        Zone::Utc);
}

DateTime DateTime::nowUtc() {
    return fromSystemTime(std::chrono::system_clock::now());
}

DateTime DateTime::nowLocal() {
    return nowUtc().toLocal();
}

int DateTime::offsetMinutes() const {
    switch (zone_) {
        case Zone::Utc:
            return 0;
        case Zone::Offset:
            return offset_;
        case Zone::Local: {
            // Rounds down to whole seconds, so that -1 microsecond belongs to second -1 and not to
            // 0.
            int64_t secs = micros_ / kMicrosPerSecond - (micros_ % kMicrosPerSecond < 0 ? 1 : 0);
            return static_cast<int>(localOffsetSeconds(secs) / 60);
        }
    }
    return 0;
}

std::string DateTime::toIso8601() const {
    // Shifting the instant by its offset makes the UTC calendar split yield the zone's wall-clock
    // fields.
    Civil c =
        civilFromMicros(micros_ + static_cast<int64_t>(offsetMinutes()) * 60 * kMicrosPerSecond);
    char buf[64];
    std::string out;
    if (c.year >= 0 && c.year <= 9999) {
        std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(c.year));
    } else {
        // Outside 0 to 9999 the year gets a sign and six digits, a form parse reads back: -1 is
        // written "-000001".
        std::snprintf(buf, sizeof buf, "%c%06lld", c.year < 0 ? '-' : '+',
                      static_cast<long long>(c.year < 0 ? -c.year : c.year));
    }
    out += buf;
    std::snprintf(buf, sizeof buf, "-%02u-%02uT%02u:%02u:%02u.%03lld", c.month, c.day, c.hour,
                  c.minute, c.second, static_cast<long long>(c.micros / 1000));
    out += buf;
    if (c.micros % 1000 != 0) {
        // 123456 microseconds print as ".123" and then "456"; 120000 stops at ".120".
        std::snprintf(buf, sizeof buf, "%03lld", static_cast<long long>(c.micros % 1000));
        out += buf;
    }
    if (zone_ == Zone::Utc) {
        out += 'Z';
    } else if (zone_ == Zone::Offset) {
        // The sign is written once, from the absolute value: -330 gives "-05:30", where dividing
        // the negative number would put a minus in both parts.
        int o = offset_ < 0 ? -offset_ : offset_;
        std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset_ < 0 ? '-' : '+', o / 60, o % 60);
        out += buf;
    }
    return out;
}

}  // namespace velmarin::jsonkit
