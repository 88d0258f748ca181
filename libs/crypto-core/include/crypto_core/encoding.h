#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto_core/secure_bytes.h"

namespace velmarin::crypto {

// RFC 4648 codecs. Every reader is strict: no whitespace, no foreign
// characters, and the unused low bits of the last character must be zero.

// Standard alphabet (A-Z a-z 0-9 + /) with "=" padding; the reader requires
// exact padding.
std::string base64Encode(ByteSpan data);
void base64EncodeAppend(ByteSpan data, std::string& out);
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text);
// Decodes into `out` (replacing its contents); false on bad input.
bool base64DecodeInto(std::string_view text, std::vector<uint8_t>& out);

// Standard alphabet without padding; the reader refuses "=".
std::string base64EncodeUnpadded(ByteSpan data);
std::optional<std::vector<uint8_t>> base64DecodeUnpadded(std::string_view text);

// URL-safe alphabet (A-Z a-z 0-9 - _) without padding; the reader refuses "=".
std::string base64UrlEncode(ByteSpan data);
std::optional<std::vector<uint8_t>> base64UrlDecode(std::string_view text);

// Lowercase hex; the reader takes either case and needs an even length.
std::string hexEncode(ByteSpan data);
std::optional<std::vector<uint8_t>> hexDecode(std::string_view text);

}  // namespace velmarin::crypto
