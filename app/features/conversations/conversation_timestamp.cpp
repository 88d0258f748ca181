/*
 * Turns a moment into the short label of a conversation row: a clock time, a word, a weekday or a
 * numeric date, picked by its age. The locale-shaped labels go through formatLocalSkeleton, which
 * asks bestPattern for the locale's pattern and has formatPattern write it with ICU. The patterns
 * sit in one cache shared by the whole process behind a mutex. When ICU fails, the label falls
 * back to ISO-8601 text in local time.
 */
#include "app/features/conversations/conversation_timestamp.h"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace velmarin::conversations {
namespace {

std::string formatPattern(const icu::UnicodeString& pattern, const icu::Locale& locale,
                          const jsonkit::DateTime& time, UErrorCode& status) {
    icu::SimpleDateFormat format(pattern, locale, status);
    if (U_FAILURE(status)) return {};
    icu::UnicodeString text;
    // ICU counts in milliseconds, hence the division; a formatter given no zone writes in ICU's
    // default time zone.
    format.format(static_cast<UDate>(time.unixMicros() / 1000), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

// A pattern generator loads the locale's data, which costs more than the
// formatting: the best pattern of each skeleton and locale is kept.
std::optional<icu::UnicodeString> bestPattern(std::string_view skeleton, const std::string& locale,
                                              const icu::Locale& icuLocale) {
    static std::map<std::pair<std::string, std::string>, std::optional<icu::UnicodeString>> kept;
    static std::mutex guard;
    // The lock is held while a generator loads too, so two threads asking for the same new pattern
    // load it once.
    const std::lock_guard<std::mutex> hold(guard);
    auto key = std::pair(std::string(skeleton), locale);
    if (auto it = kept.find(key); it != kept.end()) return it->second;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(icuLocale, status));
    std::optional<icu::UnicodeString> pattern;
    if (U_SUCCESS(status) && generator) {
        icu::UnicodeString best =
            generator->getBestPattern(icu::UnicodeString::fromUTF8(icu::StringPiece(
                                          skeleton.data(), static_cast<int32_t>(skeleton.size()))),
                                      status);
        if (U_SUCCESS(status)) pattern = best;
    }
    // A failure is kept as well, as an empty value: that skeleton and locale are not tried again
    // while the process runs.
    kept.emplace(std::move(key), pattern);
    return pattern;
}

}  // namespace

std::string formatLocalSkeleton(const jsonkit::DateTime& time, std::string_view skeleton,
                                std::string_view locale) {
    UErrorCode status = U_ZERO_ERROR;
    const std::string name(locale);
    const icu::Locale icuLocale(name.c_str());
    if (auto pattern = bestPattern(skeleton, name, icuLocale)) {
        std::string out = formatPattern(*pattern, icuLocale, time, status);
        if (U_SUCCESS(status)) return out;
    }
    return time.toLocal().toIso8601();
}

std::string formatConversationTimestamp(const l10n::AppLocalizations& texts,
                                        const jsonkit::DateTime& time, async::WallTime now) {
    const int64_t nowMicros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    // Periods of 24 hours, not calendar days: a message from 23:00 read at 01:00 is 2 hours old
    // and gives 0. The division cuts toward zero, so a time less than a day ahead also gives 0 and
    // shows its clock time, while one 25 hours ahead gives -1.
    const int64_t days = (nowMicros - time.unixMicros()) / (int64_t(86'400) * 1'000'000);
    const std::string locale = texts.localeName();
    if (days == 0) return formatLocalSkeleton(time, "Hm", locale);
    if (days == 1) return texts.conversationTimeYesterday();
    if (days < 0 || days <= 6) return formatLocalSkeleton(time, "E", locale);
    UErrorCode status = U_ZERO_ERROR;
    std::string out =
        formatPattern(icu::UnicodeString("dd/MM/yy"), icu::Locale(locale.c_str()), time, status);
    return U_SUCCESS(status) ? out : time.toLocal().toIso8601();
}

}  // namespace velmarin::conversations
