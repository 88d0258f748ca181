// Unicode properties the terminal needs: cell width and White_Space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmarin::term {

// Cell width classes of a code point.
enum class Width : std::uint8_t {
    kZero = 0,      // attaches to the previous cell (combining marks, format characters)
    kOne = 1,       // one cell
    kTwo = 2,       // two cells (East Asian wide and fullwidth)
    kNonPrint = 3,  // controls and surrogates: never printed
};

Width cellWidth(char32_t cp);
bool isWhiteSpace(char32_t cp);

// Appends the UTF-8 form of cp (U+FFFD for values that are not scalar values).
void appendUtf8(std::string& out, char32_t cp);

}  // namespace velmarin::term
