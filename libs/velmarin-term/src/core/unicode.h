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
// character printed. Text touches few rows. The last row is all
// non-printing, for the blocks past U+10FFFF that four UTF-8 bytes can
// still name, so that decoded text needs no test of the range.
inline constexpr std::size_t kWidthRowCount = std::size(unicode_tables::kStage2) + 1;
inline constexpr std::size_t kDecodedBlocks = 0x140000 >> 8;

struct WidthTables {
    std::uint8_t block[kDecodedBlocks];
    std::uint8_t row[kWidthRowCount][256];
};

constexpr WidthTables expandWidthTables() {
    namespace tables = unicode_tables;
    static_assert(tables::kBlockShift == 8 && std::size(tables::kStage1) == 0x110000 >> 8);
    static_assert(kWidthRowCount <= 256);
    WidthTables w{};
    for (std::size_t b = 0; b < kDecodedBlocks; ++b) {
        w.block[b] = b < std::size(tables::kStage1) ? tables::kStage1[b]
                                                    : static_cast<std::uint8_t>(kWidthRowCount - 1);
    }
    for (std::size_t r = 0; r + 1 < kWidthRowCount; ++r) {
        for (unsigned low = 0; low < 256; ++low)
            w.row[r][low] =
                static_cast<std::uint8_t>((tables::kStage2[r][low >> 2] >> ((low & 3) * 2)) & 3);
    }
    for (unsigned low = 0; low < 256; ++low)
        w.row[kWidthRowCount - 1][low] = static_cast<std::uint8_t>(Width::kNonPrint);
    return w;
}

inline constexpr WidthTables kWidthTables = expandWidthTables();

}  // namespace detail

// The width of cp, which is below 0x140000 (anything four UTF-8 bytes
// hold): no test of the range.
inline Width decodedWidth(char32_t cp) {
    return static_cast<Width>(
        detail::kWidthTables.row[detail::kWidthTables.block[cp >> 8]][cp & 0xFF]);
}

inline Width cellWidth(char32_t cp) {
    if (cp >= 0x110000) return Width::kNonPrint;
    return decodedWidth(cp);
}
bool isWhiteSpace(char32_t cp);

// Appends the UTF-8 form of cp (U+FFFD for values that are not scalar values).
void appendUtf8(std::string& out, char32_t cp);

}  // namespace velmarin::term
