#include "toolkit/json/base64.h"

#include <array>

namespace velmarin::jsonkit {
namespace {

constexpr std::string_view kStd =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(const Bytes& data, std::string_view alphabet, bool pad) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
        for (int s = 18; s >= 0; s -= 6) {
            out += alphabet[(v >> s) & 63];
        }
    }
    std::size_t rest = data.size() - i;
    if (rest > 0) {
        uint32_t v = uint32_t{data[i]} << 16;
        if (rest == 2) {
            v |= uint32_t{data[i + 1]} << 8;
        }
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (rest == 2) {
            out += alphabet[(v >> 6) & 63];
        }
        if (pad) {
            out.append(3 - rest, '=');
        }
    }
    return out;
}

// Decodes unpadded text over one alphabet; refuses a length of 1 mod 4 and
// non-zero unused bits in the last character.
std::optional<Bytes> decodeUnpadded(std::string_view text, std::string_view alphabet) {
    std::array<int8_t, 256> table{};
    table.fill(-1);
    for (std::size_t k = 0; k < alphabet.size(); ++k) {
        table[static_cast<unsigned char>(alphabet[k])] = static_cast<int8_t>(k);
    }
    if (text.size() % 4 == 1) {
        return std::nullopt;
    }
    Bytes out;
    out.reserve(text.size() * 3 / 4);
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int8_t v = table[static_cast<unsigned char>(c)];
        if (v < 0) {
            return std::nullopt;
        }
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
        }
    }
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
        return std::nullopt;
    }
    return out;
}

}  // namespace

std::string base64Encode(const Bytes& data) {
    return encode(data, kStd, true);
}

std::string base64UrlEncode(const Bytes& data) {
    return encode(data, kUrl, false);
}

std::optional<Bytes> base64UrlDecode(std::string_view text) {
    return decodeUnpadded(text, kUrl);
}

std::optional<Bytes> base64DecodeAnyAlphabet(std::string_view text) {
    // Padding, when given, must complete the last group exactly.
    std::size_t pad = 0;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') {
        ++pad;
    }
    std::string_view body = text.substr(0, text.size() - pad);
    if (pad > 0 && (text.size() % 4 != 0)) {
        return std::nullopt;
    }
    std::string normal(body);
    for (char& c : normal) {
        if (c == '-') {
            c = '+';
        } else if (c == '_') {
            c = '/';
        }
    }
    return decodeUnpadded(normal, kStd);
}

}  // namespace velmarin::jsonkit
