// The credential that pairs this device with a personal host, and the two
// link forms that carry it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace velmarin::models {

using RootPin = std::array<uint8_t, 32>;

struct PairingCredential {
    std::string operatorUrl;  // always https
    std::string secret;       // secret
    std::string velmarin;
    std::string source;                 // "deeplink" or "qr"
    std::optional<std::string> token;   // secret: a session the host already minted
    std::optional<RootPin> rootPin;     // expected root public key of the host
    std::optional<std::string> person;  // UUID of the person the pairing is for

    friend bool operator==(const PairingCredential&, const PairingCredential&) = default;
    // "PairingCredential(velmarin: <address>, operator: <operator URL>)".
    std::string toString() const;
};

std::ostream& operator<<(std::ostream& os, const PairingCredential& c);

enum class PairingUriRejection { notAPairUri, unreachableOperator, malformed };

// What the pairing screen says about a rejection; none for notAPairUri,
// which callers ignore.
std::optional<std::string_view> messageOf(PairingUriRejection r);

// "localhost", or an address in 127.0.0.0/8 or ::1 however it is written
// (127.1, 2130706433, 0x7f000001, [::ffff:127.0.0.1], [0:0:0:0:0:0:0:1]).
bool isLoopbackAddress(std::string_view host);
// 0.0.0.0 or :: however written.
bool isWildcardAddress(std::string_view host);
bool isBindAddress(std::string_view host);

struct PairingUri {
    static std::optional<PairingCredential> parse(std::string_view uri);
    // None when the link parses.
    static std::optional<PairingUriRejection> describeFailure(std::string_view uri);
};

}  // namespace velmarin::models

template <>
struct std::hash<velmarin::models::PairingCredential> {
    std::size_t operator()(const velmarin::models::PairingCredential& c) const noexcept;
};
