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
// The wire form of keys and sealed envelopes (written by base64UrlEncode):
// the text is padded by its length modulo 4 and read as URL-safe base64.
// Throws FormatError: "invalid base64url length" for a length of 1 modulo
// 4, "invalid base64url" for anything else it cannot read.
Bytes base64UrlNoPadDecode(std::string_view text);

}  // namespace velmarin::jsonkit
