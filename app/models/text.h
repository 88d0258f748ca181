// Measuring and cutting text the way the wire formats count it: UTF-16 code
// units and user-perceived characters (grapheme clusters).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmarin::models {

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
