#pragma once

// The application's one door to the desktop keyring.

#include <memory>
#include <string>
#include <vector>

#include "toolkit/keyring/key_value_store.h"
#include "toolkit/keyring/secret_service_store.h"

namespace velmarin::data {

using KeyValueStore = keyring::KeyValueStore;
using keyring::KeyringError;

// The keyring store with the platform's default options. It holds nothing
// but that constant configuration, so one shared instance serves everyone.
class KeyringKeyValueStore final : public keyring::SecretServiceStore {
public:
    KeyringKeyValueStore() : SecretServiceStore(keyring::SecretServiceOptions{}) {}
};

// The shared instance.
std::shared_ptr<KeyValueStore> keyringKeyValueStore();

// Begins reading `keys` through the shared instance for the reads that ask
// for them within the next second (SecretServiceStore::readAhead).
void readKeyringAhead(const std::vector<std::string>& keys);

}  // namespace velmarin::data
