// Points in time as the models hold them: an instant to the microsecond
// plus the zone its text stated (UTC, a fixed offset, or none, which means
// local time), so that a time is written back in the zone it was read in.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmarin::jsonkit {

class DateTime {
public:
    enum class Zone { Local, Utc, Offset };

    // ISO-8601: a date (YYYY-MM-DD or YYYYMMDD, the year optionally signed
    // with up to six digits), optionally "T" or a blank and a time
    // (HH, HH:MM, HH:MM:SS with an optional fraction after "." or ","),
    // and optionally "Z" or an offset (+HH, +HH:MM, +HHMM). Fields out of
    // range do not parse.
    static std::optional<DateTime> parse(std::string_view text);
    // The same, throwing FormatError that names `key` when the text does not parse.
    static DateTime parseOrThrow(std::string_view text, std::string_view key);

    static DateTime fromUnixMicros(int64_t micros, Zone zone = Zone::Utc, int offsetMinutes = 0);
    // A clock's reading, in UTC, to the microsecond.
    static DateTime fromSystemTime(std::chrono::system_clock::time_point t);
    static DateTime nowUtc();
    static DateTime nowLocal();

    int64_t unixMicros() const { return micros_; }
    // The clock's nanoseconds reach about 292 years either side of 1970, far
    // less than a text can name: an instant more than half of that away is
    // read as that half, on its own side, so that sums of a century or so on
    // it stay inside the clock.
    std::chrono::system_clock::time_point toSystemTime() const;
    Zone zone() const { return zone_; }
    bool isUtc() const { return zone_ == Zone::Utc; }
    // Minutes east of UTC at this instant (the machine's zone for Local).
    int offsetMinutes() const;

    DateTime toUtc() const { return fromUnixMicros(micros_, Zone::Utc); }
    DateTime toLocal() const { return fromUnixMicros(micros_, Zone::Local); }

    // YYYY-MM-DDTHH:MM:SS.mmm, three more digits when the microseconds are
    // not zero, then "Z" for UTC, "+HH:MM" for an offset, nothing for local.
    std::string toIso8601() const;

    // Same instant and same zone.
    friend bool operator==(const DateTime& a, const DateTime& b) {
        return a.micros_ == b.micros_ && a.zone_ == b.zone_ && a.offset_ == b.offset_;
    }
    friend bool operator<(const DateTime& a, const DateTime& b) { return a.micros_ < b.micros_; }

private:
    DateTime(int64_t micros, Zone zone, int offset)
        : micros_(micros), zone_(zone), offset_(offset) {}

    int64_t micros_ = 0;
    Zone zone_ = Zone::Utc;
    int offset_ = 0;  // only for Zone::Offset
};

}  // namespace velmarin::jsonkit
