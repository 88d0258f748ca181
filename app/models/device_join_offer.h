// One open join request of an asking device, as the link and QR code that
// another device of the same Velmarin opens to approve it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmarin::models {

struct DeviceJoinOffer {
    std::string address;                   // "a"
    std::string hostUrl;                   // "u"
    std::string requestId;                 // "r"
    std::array<uint8_t, 32> requesterKey;  // "k": X25519 public key

    // velmarin-chat://join?a=…&u=…&r=…&k=…
    std::string toUri() const;
    static std::optional<DeviceJoinOffer> parse(std::string_view text);

    friend bool operator==(const DeviceJoinOffer&, const DeviceJoinOffer&) = default;
};

// Whether two addresses name the same Velmarin: trimmed, lower case, one
// trailing "." dropped.
bool isOwnVelmarin(std::string_view a, std::string_view b);

}  // namespace velmarin::models
