#include "toolkit/json/base64.h"

#include "crypto_core/encoding.h"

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

std::optional<Bytes> base64DecodeAnyAlphabet(std::string_view text) {
    // Padding, when given, must complete the last group exactly.
    std::size_t pad = 0;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') {
        ++pad;
    }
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
