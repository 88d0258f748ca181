#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmarin::json::detail {

// Length of the well-formed UTF-8 sequence at `s[i]`, or 0 when it is not
// one (an overlong form, a surrogate, above U+10FFFF or cut short).
inline size_t utf8SequenceLength(std::string_view s, size_t i) noexcept {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t b0 = byte(i);
    if (b0 < 0x80) return 1;
    const size_t left = s.size() - i;
    auto cont = [&](size_t k) { return (byte(i + k) & 0xc0) == 0x80; };
    if (b0 >= 0xc2 && b0 <= 0xdf) return left >= 2 && cont(1) ? 2 : 0;
    if (b0 >= 0xe0 && b0 <= 0xef) {
        if (left < 3 || !cont(1) || !cont(2)) return 0;
        const uint8_t b1 = byte(i + 1);
        if (b0 == 0xe0 && b1 < 0xa0) return 0;  // overlong
        if (b0 == 0xed && b1 > 0x9f) return 0;  // surrogate
        return 3;
    }
    if (b0 >= 0xf0 && b0 <= 0xf4) {
        if (left < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
        const uint8_t b1 = byte(i + 1);
        if (b0 == 0xf0 && b1 < 0x90) return 0;  // overlong
        if (b0 == 0xf4 && b1 > 0x8f) return 0;  // above U+10FFFF
        return 4;
    }
    return 0;
}

}  // namespace velmarin::json::detail
