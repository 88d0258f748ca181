/*
 * Gives the JSON models their base64 forms by delegating the coding itself to the crypto
 * functions. Two decoders first settle padding here, and one also the alphabet, since the decoders
 * they call are given unpadded text. Bad input gives nullopt, except in base64UrlNoPadDecode,
 * which throws.
 */
#include "toolkit/json/base64.h"

#include "crypto_core/encoding.h"
#include "toolkit/json/value.h"

namespace velmarin::jsonkit {

std::string base64Encode(const Bytes& data) {
    return crypto::base64Encode(data);
}

std::string base64UrlEncode(const Bytes& data) {
    return crypto::base64UrlEncode(data);
}

std::optional<Bytes> base64UrlDecode(std::string_view text) {
    return crypto::base64UrlDecode(text);
}

Bytes base64UrlNoPadDecode(std::string_view text) {
    if (text.size() % 4 == 1) throw FormatError("invalid base64url length");
    // Padding given with the text must complete the last group, as the
    // padding added here would.
    std::size_t pad = 0;
    while (pad < text.size() && text[text.size() - 1 - pad] == '=')
        ++pad;
    const std::size_t data = text.size() - pad;
    const std::size_t missing = (4 - text.size() % 4) % 4;
    // "Zg=" has pad 1, missing 1 and data 2, and 2 equals 4 - 1 - 1, so it passes. Testing the sum
    // against 2 first keeps the unsigned subtraction from wrapping.
    if (pad + missing > 2 || (pad + missing > 0 && data % 4 != 4 - pad - missing)) {
        throw FormatError("invalid base64url");
    }
    auto bytes = crypto::base64UrlDecode(text.substr(0, data));
    if (!bytes) throw FormatError("invalid base64url");
    return std::move(*bytes);
}

std::optional<Bytes> base64DecodeAnyAlphabet(std::string_view text) {
    // Padding, when given, must complete the last group exactly.
    std::size_t pad = 0;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') {
        ++pad;
    }
    // Stricter than base64UrlNoPadDecode: "Zg==" passes, but "Zg=" is refused.
    if (pad > 0 && text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::string normal(text.substr(0, text.size() - pad));
    for (char& c : normal) {
        if (c == '-') {
            c = '+';
        } else if (c == '_') {
            c = '/';
        }
    }
    return crypto::base64DecodeUnpadded(normal);
}

}  // namespace velmarin::jsonkit
