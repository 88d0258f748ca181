#pragma once

// KeyValueStore over the Secret Service (libsecret's asynchronous calls on
// the GLib main loop).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/keyring/key_value_store.h"

namespace velmarin::keyring {

struct SecretServiceOptions {
    // Items are filed under this schema with one attribute, "key".
    std::string schemaName = "co.velmarin.chat.SecureStorage";
    // The collection alias new items go to ("default" is the login keyring).
    std::string collection = "default";
    // Shown by keyring managers before the key.
    std::string labelPrefix = "Velmarin Chat";
};

class SecretServiceStore : public KeyValueStore {
public:
    explicit SecretServiceStore(SecretServiceOptions options = {});
    ~SecretServiceStore() override;

    async::Future<std::optional<std::string>> read(std::string key) override;
    // Values must be UTF-8 text without NUL characters, as the Secret
    // Service stores text; anything else fails with std::invalid_argument.
    async::Future<void> write(std::string key, std::string value) override;
    async::Future<void> remove(std::string key) override;

    // Begins reading `keys` now, for a start-up that asks for them a little
    // later: a read of one of them within kReadAheadLifetime takes that
    // answer (one that failed is read again). Writing or removing a key
    // through this store drops its answer, so no read that follows the write
    // sees the value before it. Keys already being read ahead are left.
    void readAhead(const std::vector<std::string>& keys);
    static constexpr std::int64_t kReadAheadLifetime = 1'000'000;  // µs

    struct Config;  // defined with the implementation

private:
    struct Ahead {
        async::Future<std::optional<std::string>> answer;
        std::int64_t begun = 0;  // monotonic µs
    };

    std::shared_ptr<const Config> config_;
    std::map<std::string, Ahead> ahead_;
};

}  // namespace velmarin::keyring
