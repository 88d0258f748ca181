/*
 * Checks whether a text is a well-formed host name and, separately, reads a host as an IPv4 or
 * IPv6 address. readHost sends text with a colon to inet_pton and other text through split,
 * endsInNumber and ipv4Number, so a host counts as a name only when its last part is no number.
 * IPv4 results are stored in the ::ffff: mapped layout, which lets the HostAddress predicates look
 * for the IPv4 bytes at index 12 to 15 in both families.
 */
#include "app/models/host_name.h"

#include <arpa/inet.h>

#include <string>
#include <vector>

namespace velmarin::models {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Keeps empty parts, so the result has at least one element: "" gives {""} and "a." gives {"a",
// ""}. Callers rely on that for back() and to notice stray dots.
std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        parts.push_back(
            text.substr(start, dot == std::string_view::npos ? text.npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

// The URL standard's "ends in a number": the last part (after one trailing
// dot) is all digits, or "0x" with hex digits.
bool endsInNumber(const std::vector<std::string_view>& parts) {
    const std::string_view last = parts.back();
    if (last.empty()) return false;
    bool digits = true;
    for (char c : last)
        digits = digits && isDigit(c);
    if (digits) return true;
    if (last.size() < 2 || last[0] != '0' || (last[1] != 'x' && last[1] != 'X')) return false;
    // A bare "0x" leaves nothing to check here and counts as a number, matching ipv4Number, which
    // reads it as 0.
    for (char c : last.substr(2))
        if (!isHex(c)) return false;
    return true;
}

// One part: decimal, octal after a leading 0, hex after "0x" (which may be
// bare). None when it is not a number or passes 2^32.
std::optional<uint64_t> ipv4Number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    // Both prefixes need two characters, so a lone "0" stays decimal instead of becoming an octal
    // part with no digits.
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    uint64_t value = 0;
    for (char c : part) {
        int digit;
        if (isDigit(c)) {
            digit = c - '0';
        } else if (radix == 16 && isHex(c)) {
            digit = (c | 0x20) - 'a' + 10;
        } else {
            return std::nullopt;
        }
        // Only octal can fail here: "08" is refused, not reread as decimal.
        if (digit >= radix) return std::nullopt;
        value = value * radix + digit;
        // Checked after each digit, so value enters the next multiplication below 2^32 and the
        // 64-bit product cannot wrap, however long the part is.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return value;
}

}  // namespace

bool isHostName(std::string_view text) {
    if (text.empty() || text.size() > 253) return false;
    for (std::string_view label : split(text)) {
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (char c : label)
            if (!isLetter(c) && !isDigit(c) && c != '-') return false;
    }
    return true;
}

bool HostAddress::isLoopback() const {
    if (v4) return bytes[12] == 127;
    static constexpr std::array<uint8_t, 16> kOne{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (bytes == kOne) return true;
    // An IPv4-mapped address is the IPv4 address.
    for (int i = 0; i < 10; ++i)
        if (bytes[i] != 0) return false;
    return bytes[10] == 0xFF && bytes[11] == 0xFF && bytes[12] == 127;
}

bool HostAddress::isWildcard() const {
    for (int i = 0; i < 16; ++i) {
        const bool mappedPrefix = (i == 10 || i == 11) && bytes[i] == 0xFF;
        if (bytes[i] != 0 && !mappedPrefix) return false;
    }
    // "::" or ::ffff:0.0.0.0, not ::ff00:0 and the like.
    return bytes[10] == bytes[11];
}

bool HostAddress::isMulticastOrBroadcast() const {
    bool mapped = true;
    for (int i = 0; i < 10; ++i)
        mapped = mapped && bytes[i] == 0;
    mapped = mapped && bytes[10] == 0xFF && bytes[11] == 0xFF;
    if (v4 || mapped) {
        const bool broadcast =
            bytes[12] == 0xFF && bytes[13] == 0xFF && bytes[14] == 0xFF && bytes[15] == 0xFF;
        // The mask keeps the top four bits, so first bytes 224 to 239 match: 239 is 0xEF and masks
        // to 0xE0.
        return (bytes[12] & 0xF0) == 0xE0 || broadcast;
    }
    return bytes[0] == 0xFF;
}

HostReading readHost(std::string_view host) {
    HostReading out;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host.find(':') != std::string_view::npos) {
        HostAddress a;
        // inet_pton reads up to a terminating NUL, which a string_view need not have.
        const std::string text(host);
        if (inet_pton(AF_INET6, text.c_str(), a.bytes.data()) != 1) {
            out.form = HostForm::invalid;
            return out;
        }
        a.plain = true;
        out.form = HostForm::address;
        out.address = a;
        return out;
    }
    std::vector<std::string_view> parts = split(host);
    // One trailing dot is dropped, but a sole empty part stays so that parts.back() remains valid
    // for an empty host.
    if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
    if (!endsInNumber(parts)) return out;
    // From here on the host must be an address: the early returns below report invalid, never a
    // name.
    out.form = HostForm::invalid;
    if (parts.size() > 4) return out;
    std::vector<uint64_t> numbers;
    bool decimal = parts.size() == 4 && host.back() != '.';
    for (std::string_view p : parts) {
        auto n = ipv4Number(p);
        if (!n) return out;
        numbers.push_back(*n);
        // Dotted decimal as people write it: no leading zeros, no hex.
        decimal = decimal && (p == "0" || (p[0] != '0' && *n <= 255));
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return out;
    // The last part fills the bytes the others leave: "127.1" has two parts, so rest is 3, the
    // limit is 2^24, and the value becomes 0x7F000001, or 127.0.0.1.
    const std::size_t rest = 5 - numbers.size();
    if (numbers.back() >= (uint64_t{1} << (8 * rest))) return out;
    uint64_t value = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        value += numbers[i] << (8 * (3 - i));
    HostAddress a;
    a.v4 = true;
    a.plain = decimal;
    a.bytes[10] = a.bytes[11] = 0xFF;
    for (int i = 0; i < 4; ++i)
        a.bytes[12 + i] = static_cast<uint8_t>(value >> (8 * (3 - i)));
    out.form = HostForm::address;
    out.address = a;
    return out;
}

}  // namespace velmarin::models
