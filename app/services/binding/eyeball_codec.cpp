/*
 * Turns typed pairing codes and operator addresses into checked values. resolvePairingCode trims
 * the text, keeps it if it is base64 of the right length, and otherwise hands it to normalize,
 * which packs five-bit symbols into bytes. readOperatorAddress starts from an unreadable result
 * and changes it only as checks are settled. The one shared state is a lookup table that is
 * constant once built.
 */
#include "app/services/binding/eyeball_codec.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <glib.h>

#include "app/models/pairing.h"
#include "toolkit/json/base64.h"

namespace velmarin::binding {

namespace {

constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// Built on the first call and then reused. -1 marks a character outside the alphabet, and the full
// 256 entries let any byte serve as an index.
const std::array<int, 256>& symbolValues() {
    static const std::array<int, 256> table = [] {
        std::array<int, 256> t{};
        t.fill(-1);
        for (std::size_t i = 0; i < kAlphabet.size(); ++i)
            t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
        return t;
    }();
    return table;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::string trimmed(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && isBlank(text[b]))
        ++b;
    while (e > b && isBlank(text[e - 1]))
        --e;
    return std::string(text.substr(b, e - b));
}

std::optional<std::string> EyeballCodec::normalize(std::string_view code) {
    std::string symbols;
    for (char c : code) {
        if (c == '-' || c == ' ') continue;
        symbols += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (symbols.empty()) return std::nullopt;
    const auto& values = symbolValues();
    jsonkit::Bytes bytes;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : symbols) {
        const int v = values[static_cast<unsigned char>(c)];
        if (v < 0) return std::nullopt;
        // For "ZZ" the buffer reaches 1023 with 10 bits; the byte written is 1023 >> 2 = 255, and
        // the two bits left over are dropped at the end.
        buffer = (buffer << 5) | static_cast<unsigned>(v);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<uint8_t>((buffer >> bits) & 0xFF));
        }
        // Keeps only the bits not yet written, at most seven, so the next shift never needs more
        // than twelve.
        buffer &= (1u << bits) - 1;
    }
    std::string out = jsonkit::base64UrlEncode(bytes);
    std::erase(out, '=');
    return out;
}

std::optional<std::string> resolvePairingCode(std::string_view text) {
    const std::string code = trimmed(text);
    if (code.empty()) return std::nullopt;
    // The size decides, because a grouped code can also decode as base64: its 14 characters give
    // at most 10 bytes, so it goes on to normalize.
    if (auto raw = jsonkit::base64DecodeAnyAlphabet(code); raw && raw->size() == 32) return code;
    return EyeballCodec::normalize(code);
}

OperatorAddress readOperatorAddress(std::string_view text) {
    OperatorAddress out;
    const std::string address = trimmed(text);
    // GLib takes "https://op .example" with a blank inside its host.
    for (char c : address)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return out;
    GUri* parsed = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (parsed == nullptr) return out;
    // This pointer belongs to the parsed URI, so both host checks must run before the unref below.
    const char* host = g_uri_get_host(parsed);
    const std::string scheme = g_uri_get_scheme(parsed);
    const bool hasHost = host != nullptr && *host != '\0';
    const bool loopback = hasHost && models::isLoopbackAddress(host);
    g_uri_unref(parsed);
    if (!hasHost) return out;
    if (scheme != "https" && !(scheme == "http" && loopback)) {
        out.problem = OperatorAddressProblem::insecure;
        return out;
    }
    // A text GLib accepts can still fail here; the result then stays unreadable.
    out.url = net::Url::parse(address);
    if (out.url) out.problem = OperatorAddressProblem::none;
    return out;
}

}  // namespace velmarin::binding
