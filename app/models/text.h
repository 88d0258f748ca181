// Measuring and cutting text the way the wire formats count it: UTF-16 code
// units and user-perceived characters (grapheme clusters).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin::models {

// The one map between UTF-16 offsets (annotations, link and mention ranges,
// carets) and byte offsets into the UTF-8 text. Offsets from outside are
// clamped to the text and moved back onto a code point, so a range inside a
// surrogate pair never splits a character.
class Utf16Index {
public:
    explicit Utf16Index(std::string_view text);

    std::size_t length() const { return units_; }
    // The UTF-16 offset clamped to 0..length() and to a code point start.
    std::size_t clamp(int64_t unit) const;
    // The byte offset of a (clamped) UTF-16 offset.
    std::size_t byteAt(int64_t unit) const;
    // The UTF-16 offset of a byte offset (rounded back to a code point).
    std::size_t unitAt(std::size_t byte) const;
    // The UTF-16 code unit at `unit` (0 beyond the end): ASCII code units
    // are themselves, surrogates are the halves of the pair.
    char16_t unit(std::size_t unit) const;
    // The text between two UTF-16 offsets.
    std::string_view slice(int64_t from, int64_t to) const;

private:
    std::string_view text_;
    std::size_t units_ = 0;
    // Byte offset of every code point start, by UTF-16 offset; a second
    // surrogate's slot holds the same byte as its first.
    std::vector<uint32_t> bytes_;
    std::vector<char16_t> codeUnits_;
};

// Number of UTF-16 code units of a UTF-8 text (a byte that is not valid
// UTF-8 counts as one unit).
std::size_t utf16Length(std::string_view text);

// The longest prefix of at most `maxUnits` UTF-16 units that ends on a code
// point boundary, so a surrogate pair is never split.
std::string_view utf16Prefix(std::string_view text, std::size_t maxUnits);

// Number of grapheme clusters (UAX #29).
std::size_t graphemeCount(std::string_view text);
// The first `count` grapheme clusters.
std::string_view graphemePrefix(std::string_view text, std::size_t count);

// Unicode white space (White_Space property, and U+FEFF).
bool isWhiteSpace(char32_t c);
// Without leading and trailing white space.
std::string_view trimWhiteSpace(std::string_view text);
std::string_view trimTrailingWhiteSpace(std::string_view text);

}  // namespace velmarin::models
