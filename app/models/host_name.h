// Hosts as links and addresses name them: host names, and addresses read
// numerically the way the URL standard reads a link's host.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmarin::models {

// Labels of 1 to 63 letters, digits and '-', none starting or ending with
// '-', joined by single dots, at most 253 characters ("self.local" passes;
// "a..b", "-a.example", "a.", "%2e%2e" and "" do not).
bool isHostName(std::string_view text);

// A host that is an address: IPv4 as 4 bytes mapped into IPv6
// (::ffff:a.b.c.d), IPv6 as its 16 bytes.
struct HostAddress {
    std::array<uint8_t, 16> bytes{};
    bool v4 = false;
    // Written as it reads: dotted decimal for IPv4, any IPv6 literal.
    bool plain = false;

    bool isLoopback() const;  // 127.0.0.0/8, ::1, ::ffff:127.0.0.0/104
    bool isWildcard() const;  // 0.0.0.0, ::, ::ffff:0.0.0.0
    // 224.0.0.0/4, 255.255.255.255 (also IPv4-mapped) and ff00::/8: no one host.
    bool isMulticastOrBroadcast() const;
};

enum class HostForm {
    name,     // not an address; may still fail isHostName
    address,  // see HostAddress
    invalid   // looks like an address and is none ("1.2.3.4.5", "999.1", "[::g]")
};

struct HostReading {
    HostForm form = HostForm::name;
    std::optional<HostAddress> address;
};

// Reads a host as a link gives it: an IPv6 literal with or without its
// brackets; an IPv4 address in every form the URL standard accepts (parts
// in decimal, octal with a leading 0 or hex with "0x"; 1 to 4 parts, the
// last filling the rest; one trailing dot).
HostReading readHost(std::string_view host);

}  // namespace velmarin::models
