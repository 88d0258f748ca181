#pragma once

// 32-byte secrets in the keyring under caller-chosen keys: the sealing key of
// each account's MLS state and the keys of the encrypted databases.

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "app/storage/key_value_store.h"
#include "crypto_core/secure_bytes.h"
#include "toolkit/async/future.h"

namespace velmarin::crypto {

class SecureKeyStore {
public:
    static constexpr size_t kSecretSize = 32;

    explicit SecureKeyStore(
        std::shared_ptr<data::KeyValueStore> store = data::keyringKeyValueStore());

    // The stored secret; none when absent, not base64 or not 32 bytes.
    // Keyring errors propagate.
    async::Future<std::optional<SecureBytes>> read(std::string key);

    // The stored secret, or a new random one that is stored first. Callers
    // that overlap share one creation, also across instances over the same
    // keyring store, so a key once handed out stays the stored key. A
    // malformed stored value is replaced.
    async::Future<SecureBytes> getOrCreate(std::string key);

    // Carries a secret over from an older key or place: a valid stored secret
    // wins; otherwise `value` is stored and read back (none unless it is 32
    // bytes). Ordered with getOrCreate for the same key.
    async::Future<std::optional<SecureBytes>> adopt(std::string key, SecureBytes value);

    static std::string mlsStateKeyFor(const std::string& velmarin) {
        return "mls_state_key." + velmarin;
    }

    struct Shared;  // creations in flight per keyring store

private:
    std::shared_ptr<data::KeyValueStore> store_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace velmarin::crypto
