/*
 * Tests code points against the generated White_Space ranges and encodes them as UTF-8, with no
 * state between calls.
 */
#include "unicode.h"

namespace velmarin::term {

namespace tables = unicode_tables;

bool isWhiteSpace(char32_t cp) {
    for (const auto& r : tables::kWhiteSpace) {
        // Relies on the ranges being in ascending order: a cp before this one cannot be in a later
        // one.
        if (cp < r.first) return false;
        if (cp <= r.last) return true;
    }
    return false;
}

void appendUtf8(std::string& out, char32_t cp) {
    // Must precede the length tests, or a surrogate would take the three-byte branch; U+D800
    // leaves as EF BF BD.
    if (cp >= 0x110000 || (cp >= 0xD800 && cp < 0xE000)) cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace velmarin::term
