// Unicode properties the terminal needs: cell width and White_Space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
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

namespace detail {

// The generated rows with a byte per code point (27 KiB where they take
// 7): one load where the packed form took shifts and masks on every
// character printed. Text touches few rows.
struct WidthRows {
    std::uint8_t row[std::size(unicode_tables::kStage2)][256];
};

constexpr WidthRows expandWidthRows() {
    WidthRows w{};
    for (std::size_t b = 0; b < std::size(unicode_tables::kStage2); ++b) {
        for (unsigned low = 0; low < 256; ++low)
            w.row[b][low] = static_cast<std::uint8_t>(
                (unicode_tables::kStage2[b][low >> 2] >> ((low & 3) * 2)) & 3);
    }
    return w;
}

inline constexpr WidthRows kWidthRows = expandWidthRows();

}  // namespace detail

inline Width cellWidth(char32_t cp) {
    namespace tables = unicode_tables;
    static_assert(tables::kBlockShift == 8);
    if (cp >= 0x110000) return Width::kNonPrint;
    return static_cast<Width>(detail::kWidthRows.row[tables::kStage1[cp >> 8]][cp & 0xFF]);
}
bool isWhiteSpace(char32_t cp);

// Appends the UTF-8 form of cp (U+FFFD for values that are not scalar values).
void appendUtf8(std::string& out, char32_t cp);

}  // namespace velmarin::term
