#pragma once

// The MLS device id of this device for each account.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/storage/key_value_store.h"
#include "toolkit/async/future.h"

namespace velmarin::crypto {

class DeviceIdStore {
public:
    explicit DeviceIdStore(
        std::shared_ptr<data::KeyValueStore> store = data::keyringKeyValueStore());

    // The stored id; none when absent or empty.
    async::Future<std::optional<std::string>> peek(std::string velmarin);
    // The stored id, or a new random UUID (version 4) stored first. First
    // creations that overlap share one id, also across instances over the
    // same keyring store, so an id once handed out stays the stored one.
    async::Future<std::string> getOrCreate(std::string velmarin);
    async::Future<void> destroy(std::string velmarin);

    static std::string keyFor(const std::string& velmarin) { return "mls_device_id." + velmarin; }

    struct Shared;

private:
    std::shared_ptr<data::KeyValueStore> store_;
    std::shared_ptr<Shared> shared_;
};

// A random UUID, version 4, in canonical lower-case form.
std::string randomUuidV4();
// A random UUID, version 7 (RFC 9562: the Unix time in milliseconds, then
// random bits), in canonical lower-case form.
std::string randomUuidV7(
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace velmarin::crypto
