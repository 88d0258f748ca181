#include "app/features/conversations/conversation_timestamp.h"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>

#include <memory>

namespace velmarin::conversations {
namespace {

std::string formatPattern(const icu::UnicodeString& pattern, const icu::Locale& locale,
                          const jsonkit::DateTime& time, UErrorCode& status) {
    icu::SimpleDateFormat format(pattern, locale, status);
    if (U_FAILURE(status)) return {};
    icu::UnicodeString text;
    format.format(static_cast<UDate>(time.unixMicros() / 1000), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

std::string formatLocalSkeleton(const jsonkit::DateTime& time, std::string_view skeleton,
                                std::string_view locale) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale icuLocale(std::string(locale).c_str());
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(icuLocale, status));
    if (U_SUCCESS(status) && generator) {
        const icu::UnicodeString pattern =
            generator->getBestPattern(icu::UnicodeString::fromUTF8(icu::StringPiece(
                                          skeleton.data(), static_cast<int32_t>(skeleton.size()))),
                                      status);
        std::string out = formatPattern(pattern, icuLocale, time, status);
        if (U_SUCCESS(status)) return out;
    }
    return time.toLocal().toIso8601();
}

std::string formatConversationTimestamp(const l10n::AppLocalizations& texts,
                                        const jsonkit::DateTime& time, async::WallTime now) {
    const int64_t nowMicros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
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
