/*
 * Checks the Unicode helpers against fixed tables: column widths, the white space set, and UTF-8
 * output, with the tricky neighbours and invalid values listed beside the ordinary ones.
 */
#include <gtest/gtest.h>

#include "unicode.h"

namespace velmarin::term {
namespace {

// The soft hyphen U+00AD, the format character U+0600 and the spacing mark U+0903 keep one column,
// while U+200B and U+1160 take none. Controls, surrogates and values past U+10FFFF count as
// non-printing.
TEST(TermUnicode, CellWidths) {
    struct Case {
        char32_t cp;
        Width width;
    } cases[] = {
        {U'a', Width::kOne},        {U'~', Width::kOne},        {0x00E9, Width::kOne},
        {0x0301, Width::kZero},     {0x20DD, Width::kZero},     {0x200B, Width::kZero},
        {0x200D, Width::kZero},     {0xFE0F, Width::kZero},     {0x1160, Width::kZero},
        {0x00AD, Width::kOne},      {0x0600, Width::kOne},      {0x4E2D, Width::kTwo},
        {0x3000, Width::kTwo},      {0xFF21, Width::kTwo},      {0x1F600, Width::kTwo},
        {0xAC00, Width::kTwo},      {0x20000, Width::kTwo},     {0x0007, Width::kNonPrint},
        {0x0085, Width::kNonPrint}, {0xD800, Width::kNonPrint}, {0x110000, Width::kNonPrint},
        {0x0E01, Width::kOne},      {0x0903, Width::kOne},      {0x2500, Width::kOne},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cellWidth(c.cp), c.width) << std::hex << static_cast<unsigned>(c.cp);
    }
}

TEST(TermUnicode, WhiteSpace) {
    for (char32_t cp : {0x09u, 0x0Du, 0x20u, 0x85u, 0xA0u, 0x1680u, 0x2000u, 0x200Au, 0x2028u,
                        0x202Fu, 0x205Fu, 0x3000u}) {
        EXPECT_TRUE(isWhiteSpace(cp)) << std::hex << static_cast<unsigned>(cp);
    }
    // These sit near real white space or resemble it, so a range check that is one too wide, such
    // as U+2000 to U+200B, fails here.
    for (char32_t cp : {0x41u, 0x200Bu, 0x180Eu, 0xFEFFu, 0x1Fu, 0x3001u}) {
        EXPECT_FALSE(isWhiteSpace(cp)) << std::hex << static_cast<unsigned>(cp);
    }
}

// A surrogate or a value above U+10FFFF is written as U+FFFD, the bytes EF BF BD, so the output
// stays valid UTF-8.
TEST(TermUnicode, Utf8Encoding) {
    struct Case {
        char32_t cp;
        std::string bytes;
    } cases[] = {{U'A', "A"},
                 {0xE9, "\xc3\xa9"},
                 {0x4E2D, "\xe4\xb8\xad"},
                 {0x1F600, "\xf0\x9f\x98\x80"},
                 {0xD800, "\xef\xbf\xbd"},
                 {0x110000, "\xef\xbf\xbd"}};
    for (const auto& c : cases) {
        std::string out;
        appendUtf8(out, c.cp);
        EXPECT_EQ(out, c.bytes);
    }
}

}  // namespace
}  // namespace velmarin::term
