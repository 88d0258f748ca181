// The X25519 key of each shell host the user trusted, per server host and
// shell host name (trust on first use).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"
#include "toolkit/keyring/key_value_store.h"

namespace velmarin::shells {

using Bytes = std::vector<uint8_t>;

struct PinMatches {
    friend bool operator==(const PinMatches&, const PinMatches&) = default;
};
struct PinFirstUse {
    std::string offered;  // fingerprint
    friend bool operator==(const PinFirstUse&, const PinFirstUse&) = default;
};
struct PinChanged {
    std::string pinned;
    std::string offered;
    friend bool operator==(const PinChanged&, const PinChanged&) = default;
};
using PinCheck = std::variant<PinMatches, PinFirstUse, PinChanged>;

class HostPins {
public:
    explicit HostPins(std::shared_ptr<keyring::KeyValueStore> store,
                      std::shared_ptr<async::Clock> clock = nullptr);

    // None for a missing or unreadable pin.
    async::Future<std::optional<Bytes>> pinned(std::string serverHost, std::string hostName);
    async::Future<void> pin(std::string serverHost, std::string hostName, Bytes key);
    async::Future<PinCheck> check(std::string serverHost, std::string hostName, Bytes key,
                                  std::function<std::string(const Bytes&)> fingerprint);

    static std::string keyFor(const std::string& serverHost, const std::string& hostName) {
        return "shell_host_pin." + serverHost + "." + hostName;
    }
    // The stored value's key, or none.
    static std::optional<Bytes> readPin(std::string_view value);

private:
    std::shared_ptr<keyring::KeyValueStore> store_;
    std::shared_ptr<async::Clock> clock_;
};

}  // namespace velmarin::shells
