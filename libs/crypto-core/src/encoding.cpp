/*
 * Converts bytes to and from base64 (standard and URL alphabets) and hexadecimal. The public
 * base64 functions are thin choices of alphabet and padding over one shared encoder and one shared
 * strict decoder, which uses reverse tables built at compile time. Decoding takes one spelling per
 * byte string in base64, while hexadecimal accepts both letter cases. Malformed text yields an
 * empty optional or false, and empty text decodes successfully to no bytes.
 */
#include "crypto_core/encoding.h"

#include <array>

namespace velmarin::crypto {

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Maps a character to its 6-bit value, or to -1 outside the alphabet. The index goes through
// uint8_t so that characters above 127 do not become negative indices. '=' maps to -1, so a
// misplaced one fails like any other foreign character.
constexpr std::array<int8_t, 256> reverseTable(const char* alphabet) {
    std::array<int8_t, 256> table{};
    for (auto& v : table)
        v = -1;
    for (int i = 0; i < 64; ++i)
        table[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
    return table;
}

constexpr auto kStandardReverse = reverseTable(kStandard);
constexpr auto kUrlReverse = reverseTable(kUrl);

// Appends to out and leaves what it already holds. The resize may move the buffer, so data must
// not point into out.
void encode(ByteSpan data, const char* alphabet, bool pad, std::string& out) {
    const size_t full = data.size() / 3, rest = data.size() % 3;
    // One leftover byte needs two characters and two bytes need three; padding fills either up to
    // four.
    const size_t tail = rest == 0 ? 0 : (pad ? 4 : rest + 1);
    const size_t start = out.size();
    out.resize(start + full * 4 + tail);
    char* o = out.data() + start;
    const uint8_t* in = data.data();
    for (size_t i = 0; i < full; ++i, in += 3, o += 4) {
        const uint32_t v = uint32_t(in[0]) << 16 | uint32_t(in[1]) << 8 | in[2];
        o[0] = alphabet[(v >> 18) & 63];
        o[1] = alphabet[(v >> 12) & 63];
        o[2] = alphabet[(v >> 6) & 63];
        o[3] = alphabet[v & 63];
    }
    // Returning here also keeps in[0] from being read when data is empty.
    if (rest == 0) return;
    // Missing bytes count as zero bits. The single byte 0x4d gives the values 19 and 16, hence
    // "TQ", or "TQ==" with padding.
    const uint32_t v = uint32_t(in[0]) << 16 | (rest == 2 ? uint32_t(in[1]) << 8 : 0);
    o[0] = alphabet[(v >> 18) & 63];
    o[1] = alphabet[(v >> 12) & 63];
    if (rest == 2) {
        o[2] = alphabet[(v >> 6) & 63];
        if (pad) o[3] = '=';
    } else if (pad) {
        o[2] = '=';
        o[3] = '=';
    }
}

// Strict decoding. With `padded`, the length must be a multiple of four and
// the last group carries exactly the "=" it needs; without, "=" is refused.
// In both, the unused low bits of the last character must be zero.
bool decode(std::string_view text, const std::array<int8_t, 256>& table, bool padded,
            std::vector<uint8_t>& out) {
    out.clear();
    size_t len = text.size();
    if (padded) {
        if (len % 4 != 0) return false;
        // Strips at most two "=". Any further one stays in the text and is refused by the table
        // lookup: "A===" becomes "A=" and fails.
        if (len >= 1 && text[len - 1] == '=') --len;
        if (len >= 1 && text[len - 1] == '=') --len;
    }
    // A lone last character carries six bits, too few for a byte.
    if (len % 4 == 1) return false;
    const size_t groups = len / 4;
    out.resize(groups * 3);
    uint8_t* o = out.data();
    size_t i = 0;
    for (size_t g = 0; g < groups; ++g, i += 4, o += 3) {
        const int a = table[uint8_t(text[i])], b = table[uint8_t(text[i + 1])],
                  c = table[uint8_t(text[i + 2])], d = table[uint8_t(text[i + 3])];
        // The values are 0..63 or -1, so the OR is negative exactly when at least one character
        // was invalid.
        if ((a | b | c | d) < 0) return false;
        const uint32_t v = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | uint32_t(d);
        o[0] = uint8_t(v >> 16);
        o[1] = uint8_t(v >> 8);
        o[2] = uint8_t(v);
    }
    const size_t rest = len - i;
    if (rest == 2) {
        const int a = table[uint8_t(text[i])], b = table[uint8_t(text[i + 1])];
        // Two characters carry 12 bits, of which 8 are used. "TQ" ends in 16, whose low four bits
        // are zero, and gives 19 << 2 | 16 >> 4 = 0x4d; "TR" ends in 17 and is refused.
        if ((a | b) < 0 || (b & 0x0f) != 0) return false;
        out.push_back(uint8_t(a << 2 | b >> 4));
    } else if (rest == 3) {
        const int a = table[uint8_t(text[i])], b = table[uint8_t(text[i + 1])],
                  c = table[uint8_t(text[i + 2])];
        // Three characters carry 18 bits for two bytes, so the last two bits must be zero.
        if ((a | b | c) < 0 || (c & 0x03) != 0) return false;
        out.push_back(uint8_t(a << 2 | b >> 4));
        out.push_back(uint8_t((b & 0x0f) << 4 | c >> 2));
    }
    return true;
}

// Discards the partial output that decode() can leave behind when it fails.
std::optional<std::vector<uint8_t>> decodeOptional(std::string_view text,
                                                   const std::array<int8_t, 256>& table,
                                                   bool padded) {
    std::vector<uint8_t> out;
    if (!decode(text, table, padded, out)) return std::nullopt;
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string base64Encode(ByteSpan data) {
    std::string out;
    encode(data, kStandard, true, out);
    return out;
}

void base64EncodeAppend(ByteSpan data, std::string& out) {
    encode(data, kStandard, true, out);
}

std::optional<std::vector<uint8_t>> base64Decode(std::string_view text) {
    return decodeOptional(text, kStandardReverse, true);
}

// Reuses the capacity of out across calls. On failure out is emptied, so a caller cannot pick up
// the groups decoded before the error.
bool base64DecodeInto(std::string_view text, std::vector<uint8_t>& out) {
    if (decode(text, kStandardReverse, true, out)) return true;
    out.clear();
    return false;
}

std::string base64EncodeUnpadded(ByteSpan data) {
    std::string out;
    encode(data, kStandard, false, out);
    return out;
}

std::optional<std::vector<uint8_t>> base64DecodeUnpadded(std::string_view text) {
    return decodeOptional(text, kStandardReverse, false);
}

std::string base64UrlEncode(ByteSpan data) {
    std::string out;
    encode(data, kUrl, false, out);
    return out;
}

// Refuses "+", "/" and "=", so padded or standard-alphabet text must go through the other
// decoders.
std::optional<std::vector<uint8_t>> base64UrlDecode(std::string_view text) {
    return decodeOptional(text, kUrlReverse, false);
}

std::string hexEncode(ByteSpan data) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(data.size() * 2, '\0');
    for (size_t i = 0; i < data.size(); ++i) {
        out[2 * i] = kDigits[data[i] >> 4];
        out[2 * i + 1] = kDigits[data[i] & 15];
    }
    return out;
}

// An odd length is refused up front, since half a byte has no meaning here. Upper-case input
// decodes, but hexEncode() writes lower case, so a round trip may change the text.
std::optional<std::vector<uint8_t>> hexDecode(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> out(text.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        const int hi = hexValue(text[2 * i]), lo = hexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = uint8_t(hi << 4 | lo);
    }
    return out;
}

}  // namespace velmarin::crypto
