#pragma once

// UTF-8 checks the identity and settings formats count by: well-formedness,
// Unicode scalar values and the White_Space property.

#include <optional>
#include <string>
#include <string_view>

namespace velmarin::mls::service {

bool is_valid_utf8(std::string_view s);
// The scalar values of a well-formed text, nothing otherwise.
std::optional<std::u32string> decode_utf8(std::string_view s);
// Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

}  // namespace velmarin::mls::service
