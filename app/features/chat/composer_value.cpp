#include "app/features/chat/composer.h"

#include <algorithm>
#include "app/models/text.h"

// The value and the length limit alone, without the state entries, so that
// the fuzzer can take them.
namespace velmarin::chat {

namespace {

using models::Utf16Index;

int64_t i64(std::size_t v) {
    return static_cast<int64_t>(v);
}

bool isHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

}  // namespace

ComposerValue ComposerValue::collapsed(std::string text, int64_t caret) {
    return {std::move(text), caret, caret, std::nullopt};
}

ComposerValue ComposerValue::atEnd(std::string text) {
    const auto end = i64(models::utf16Length(text));
    return collapsed(std::move(text), end);
}

std::string_view composerCut(std::string_view text, std::size_t maxUnits) {
    return models::utf16Prefix(text, maxUnits);
}

ComposerLengthFormatter::ComposerLengthFormatter(Truncated onTruncated, std::size_t maxLength)
    : onTruncated_(std::move(onTruncated)), maxLength_(maxLength) {}

ComposerValue ComposerLengthFormatter::format(const ComposerValue& proposed, bool report) const {
    Utf16Index ix(proposed.text);
    const std::size_t length = ix.length();
    if (length <= maxLength_) return proposed;
    std::size_t caret = length;
    if (proposed.selectionStart >= 0 && proposed.selectionEnd >= 0) {
        caret = ix.clamp(proposed.selectionEnd);
    }
    const std::size_t excess = length - maxLength_;
    std::size_t cutStart = caret > excess ? caret - excess : 0;
    if (cutStart > 0 && cutStart < length && isHighSurrogate(ix.unit(cutStart - 1))) --cutStart;
    std::string text =
        std::string(ix.slice(0, i64(cutStart))) + std::string(ix.slice(i64(caret), i64(length)));
    // The caret stood closer to the start than the excess: cut the rest
    // from the end, never through a pair.
    std::size_t finalLength = models::utf16Length(text);
    if (finalLength > maxLength_) {
        text = std::string(composerCut(text, maxLength_));
        finalLength = models::utf16Length(text);
    }
    if (report && onTruncated_) onTruncated_(length - finalLength);
    const auto at = i64(std::min(cutStart, finalLength));
    return ComposerValue::collapsed(std::move(text), at);
}

}  // namespace velmarin::chat
