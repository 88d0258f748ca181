// Writing to another velmarin: the address typed, normalised and checked on
// the device, and whether that host can receive messages at all.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"
#include "toolkit/state/providers.h"

namespace velmarin::conversations {

// The build's personal-host suffix and the short name the texts show.
std::string_view personalHostSuffix();
std::string_view exampleShortName();

enum class VelmarinAddressProblem { empty, invalid, pseudo };

struct VelmarinAddress {
    std::string address;
    friend bool operator==(const VelmarinAddress&, const VelmarinAddress&) = default;
};
struct VelmarinAddressRefused {
    VelmarinAddressProblem problem;
    friend bool operator==(const VelmarinAddressRefused&, const VelmarinAddressRefused&) = default;
};
using VelmarinAddressParse = std::variant<VelmarinAddress, VelmarinAddressRefused>;

// Lower case, no scheme, path, "@" or trailing dot; a bare name gets the
// suffix; every label a DNS label and the last one not all digits.
VelmarinAddressParse parseVelmarinAddress(std::string_view input);

enum class VelmarinReachability { found, noDevice, unreachable };

// The unauthenticated root-key look-up at the other host. `origin` gives
// the scheme and authority for an address (tests point it at loopback).
class VelmarinLookup {
public:
    using Origin = std::function<std::string(const std::string& address)>;
    static constexpr auto kLimit = std::chrono::seconds(10);

    VelmarinLookup(std::shared_ptr<async::Clock> clock, Origin origin = defaultOrigin());
    static Origin defaultOrigin();
    // Never fails: 200 found, 404 noDevice, anything else unreachable.
    async::Future<VelmarinReachability> check(std::string address) const;

private:
    std::shared_ptr<async::Clock> clock_;
    Origin origin_;
};

extern const state::Provider<std::shared_ptr<VelmarinLookup>> velmarinLookupProvider;

}  // namespace velmarin::conversations
