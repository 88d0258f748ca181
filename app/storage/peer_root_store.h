#pragma once

// Trust on first use for the root keys of correspondents: per pin subject
// the root this device first trusted ("root_pin.<storage key>"), and the
// changes a host published since, pending until the user accepts them
// ("root_pin_changes.v1").

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/storage/key_value_store.h"
#include "app/storage/root_pin_records.h"
#include "crypto_core/secure_bytes.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"
#include "toolkit/async/stream.h"
#include "toolkit/json/date_time.h"
#include "toolkit/json/value.h"

namespace velmarin::crypto {

class PeerRootStore {
public:
    static constexpr const char* kChangesKey = "root_pin_changes.v1";

    struct Options {
        std::shared_ptr<data::KeyValueStore> store;  // none: the keyring store
        // The velmarin of the active profile, asked when a change is seen.
        std::function<std::optional<std::string>()> activeVelmarin;
        std::shared_ptr<async::Clock> clock;  // none: the system clock
    };

    explicit PeerRootStore(Options options = {});
    ~PeerRootStore();
    PeerRootStore(const PeerRootStore&) = delete;
    PeerRootStore& operator=(const PeerRootStore&) = delete;

    // Every operation that takes a key fails with std::invalid_argument
    // "root public key must be 32 bytes" before it reads or writes anything.

    async::Future<std::optional<RootPin>> load(std::string subject);
    // Compares a key a host published with the pin: the first key is pinned,
    // an equal key moves "last_seen", another key is rejected and recorded as
    // a pending change (the pin stays).
    async::Future<RootPinOutcome> observe(std::string subject, std::vector<uint8_t> key);
    // Pins this device's own root (never for "self.local").
    async::Future<void> reconcileLocal(std::string subject, std::vector<uint8_t> key);
    // Pins a root learned from a pairing link; clears the subject's change.
    async::Future<void> pinOutOfBand(std::string subject, std::vector<uint8_t> key);
    // Newest "detected" first.
    async::Future<std::vector<RootPinChange>> pendingChanges();
    async::Future<std::optional<RootPinChange>> pendingChange(std::string subject);
    // Accepts the subject's pending change; false when there was none.
    async::Future<bool> acknowledge(std::string subject);
    // The whole list after each recorded or cleared change (broadcast).
    async::Stream<std::vector<RootPinChange>> watchChanges() const;
    // Changes with no `detectedBy` or detected under `velmarin`, in order.
    static std::vector<RootPinChange> visibleTo(const std::vector<RootPinChange>& changes,
                                                const std::string& velmarin);
    void dispose();

    static std::string pinKeyFor(std::string_view subject);

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

}  // namespace velmarin::crypto
