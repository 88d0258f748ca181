// Unicode properties the terminal needs: cell width and White_Space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "../../generated/unicode_tables.h"

namespace velmarin::term {

// Cell width classes of a code point.
enum class Width : std::uint8_t {
    kZero = 0,      // attaches to the previous cell (combining marks, format characters)
    kOne = 1,       // one cell
    kTwo = 2,       // two cells (East Asian wide and fullwidth)
    kNonPrint = 3,  // controls and surrogates: never printed
};

inline Width cellWidth(char32_t cp) {
    namespace tables = unicode_tables;
    if (cp >= 0x110000) return Width::kNonPrint;
    const std::uint8_t block = tables::kStage1[cp >> tables::kBlockShift];
    const unsigned low = cp & 0xFF;
    return static_cast<Width>((tables::kStage2[block][low >> 2] >> ((low & 3) * 2)) & 3);
}
bool isWhiteSpace(char32_t cp);

// Appends the UTF-8 form of cp (U+FFFD for values that are not scalar values).
void appendUtf8(std::string& out, char32_t cp);

}  // namespace velmarin::term
