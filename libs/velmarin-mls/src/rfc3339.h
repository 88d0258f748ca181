#pragma once

// Timestamps of delegation records: written as YYYY-MM-DDTHH:MM:SSZ, read as
// RFC 3339 with fractions and numeric offsets.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmarin::mls::service {

// Unix seconds of an RFC 3339 date-time; nothing for a malformed text or a
// time before 1970.
std::optional<uint64_t> parse_rfc3339_seconds(std::string_view text);
// YYYY-MM-DDTHH:MM:SSZ; nothing for times past the year 9999.
std::optional<std::string> format_rfc3339_seconds(uint64_t seconds);
// Days from 1970-01-01 in the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);

}  // namespace velmarin::mls::service
