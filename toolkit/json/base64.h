// Base64 forms the models use, over crypto-core's strict codecs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin::jsonkit {

using Bytes = std::vector<uint8_t>;

// Standard alphabet with "=" padding.
std::string base64Encode(const Bytes& data);
// Standard or URL-safe alphabet, padding optional; nullopt on anything else.
std::optional<Bytes> base64DecodeAnyAlphabet(std::string_view text);
// URL-safe alphabet without padding.
std::string base64UrlEncode(const Bytes& data);
// URL-safe alphabet without padding; "=" or a foreign character gives nullopt.
std::optional<Bytes> base64UrlDecode(std::string_view text);

}  // namespace velmarin::jsonkit
