/*
 * Decodes UTF-8 strictly into Unicode scalar values and builds a validity check on top; a separate
 * range test picks out white space. A text counts as valid exactly when decoding succeeds, so the
 * two answers cannot differ. An empty text is valid and decodes to an empty string.
 */
#include "utf8.h"

#include <cstdint>

#include "json_core/json.h"

namespace velmarin::mls::service {

std::optional<std::u32string> decode_utf8(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        auto b0 = static_cast<uint8_t>(s[i]);
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        size_t len;
        char32_t cp;
        char32_t min;
        // C0 and C1 could only begin two-byte forms of ASCII, so two-byte leads start at C2.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            len = 2, cp = b0 & 0x1F, min = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            len = 3, cp = b0 & 0x0F, min = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            len = 4, cp = b0 & 0x07, min = 0x10000;
        } else {
            return std::nullopt;
        }
        if (s.size() - i < len) return std::nullopt;
        for (size_t k = 1; k < len; ++k) {
            auto b = static_cast<uint8_t>(s[i + k]);
            if ((b & 0xC0) != 0x80) return std::nullopt;
            cp = cp << 6 | (b & 0x3F);
        }
        // Drops overlong forms, surrogates and values past the Unicode range, which the byte
        // checks let through: E0 80 80 gives 0, below its min of 0x800, and ED A0 80 gives 0xD800.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        out.push_back(cp);
        i += len;
    }
    return out;
}

bool is_valid_utf8(std::string_view s) {
    return decode_utf8(s).has_value();
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace velmarin::mls::service
