/*
 * Turns a path with ordered query parameters into text and back. Parsing cuts the text at '#',
 * '?', '&' and '=' before it decodes, so an escaped separator stays inside its key or value.
 * Printing encodes keys and values again, while the path passes through unchanged both ways.
 */
#include "toolkit/router/location.h"

#include <cstring>

namespace velmarin::router {

namespace {

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::strchr("-_.!~*'()", c) != nullptr;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string encodeComponent(std::string_view text) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        // strchr also finds the terminating zero of its string, so unreserved(0) is true; the zero
        // byte is tested apart and comes out as "%00".
        if (c != 0 && unreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high half goes first: byte 0xC3 gives 12 and 3, so "%C3". The loop variable is
            // unsigned, which keeps the index within 0 to 15 for bytes above 127.
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::optional<std::string> decodeComponent(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Both digits must lie inside the text: at i = 0, "%2" has size 2 and fails, while
            // "%20" has size 3 and passes.
            if (i + 2 >= text.size()) return std::nullopt;
            int hi = hexValue(text[i + 1]);
            int lo = hexValue(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::string Location::toString() const {
    std::string out = path;
    char sep = '?';
    for (const auto& [k, v] : query) {
        out += sep;
        out += encodeComponent(k);
        out += '=';
        out += encodeComponent(v);
        sep = '&';
    }
    return out;
}

Location Location::parse(std::string_view location) {
    Location result;
    size_t hash = location.find('#');
    if (hash != std::string_view::npos) location = location.substr(0, hash);
    size_t q = location.find('?');
    result.path = std::string(location.substr(0, q));
    if (q == std::string_view::npos) return result;
    std::string_view rest = location.substr(q + 1);
    while (!rest.empty()) {
        size_t amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
        if (pair.empty()) continue;
        size_t eq = pair.find('=');
        auto key = decodeComponent(pair.substr(0, eq), true);
        // A key without '=' gets an empty value: "a&b=1" gives a = "" and b = "1".
        auto value = eq == std::string_view::npos ? std::optional<std::string>("")
                                                  : decodeComponent(pair.substr(eq + 1), true);
        if (key && value) result.query.emplace_back(std::move(*key), std::move(*value));
    }
    return result;
}

// Returns the first of repeated keys. The pointer leads into `query` and is valid only until that
// vector changes.
const std::string* Location::queryValue(std::string_view key) const {
    for (const auto& [k, v] : query) {
        if (k == key) return &v;
    }
    return nullptr;
}

}  // namespace velmarin::router
