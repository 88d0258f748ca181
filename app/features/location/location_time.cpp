/*
 * Turns points in time into short local text through ICU and finds the next local midnight through
 * the C library. Both text functions fall back to cutting the ISO 8601 form if ICU cannot supply a
 * formatter.
 */
#include "app/features/location/location_time.h"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>

#include <ctime>
#include <memory>

namespace velmarin::location {

namespace {

icu::Locale localeOf(const std::string& name) {
    return name.empty() ? icu::Locale::getDefault() : icu::Locale(name.c_str());
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// ICU counts milliseconds: 1500000 microseconds become 1500, and a remainder below one millisecond
// is dropped.
UDate udate(const jsonkit::DateTime& t) {
    return static_cast<UDate>(t.unixMicros() / 1000);
}

}  // namespace

std::string clockText(const jsonkit::DateTime& t, const std::string& locale) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale where = localeOf(locale);
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(where, status));
    if (U_SUCCESS(status) && generator) {
        // In this skeleton j stands for the hour as the locale prefers it, so five past two in the
        // afternoon becomes 2:05 PM in US English and 14:05 in German.
        const icu::UnicodeString pattern = generator->getBestPattern("jm", status);
        icu::SimpleDateFormat format(pattern, where, status);
        if (U_SUCCESS(status)) {
            icu::UnicodeString text;
            format.format(udate(t), text);
            return utf8(text);
        }
    }
    // Characters 11 to 15 of 2024-03-05T14:05:00 are 14:05.
    return t.toLocal().toIso8601().substr(11, 5);
}

std::string shortDateText(const jsonkit::DateTime& t, const std::string& locale) {
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateInstance(icu::DateFormat::kShort, localeOf(locale)));
    if (format) {
        icu::UnicodeString text;
        format->format(udate(t), text);
        return utf8(text);
    }
    return t.toLocal().toIso8601().substr(0, 10);
}

jsonkit::DateTime nextLocalMidnight(const jsonkit::DateTime& t) {
    const std::time_t seconds = static_cast<std::time_t>(t.unixMicros() / 1000000);
    std::tm local{};
    localtime_r(&seconds, &local);
    // mktime normalises the day, so 31 January becomes day 32 and then 1 February.
    local.tm_mday += 1;
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    // Lets mktime work out whether summer time applies at that midnight, which can differ from the
    // state at t.
    local.tm_isdst = -1;
    const std::time_t midnight = std::mktime(&local);
    return jsonkit::DateTime::fromUnixMicros(static_cast<int64_t>(midnight) * 1000000,
                                             jsonkit::DateTime::Zone::Local);
}

}  // namespace velmarin::location
