#pragma once

// KeyValueStore over the Secret Service (libsecret's asynchronous calls on
// the GLib main loop).

#include <memory>
#include <string>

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

    struct Config;  // defined with the implementation

private:
    std::shared_ptr<const Config> config_;
};

}  // namespace velmarin::keyring
