/*
 * Creates the keyring store on first use and returns that same instance from then on.
 */
#include "app/storage/key_value_store.h"

namespace velmarin::data {

std::shared_ptr<KeyValueStore> keyringKeyValueStore() {
    static const std::shared_ptr<KeyValueStore> store = std::make_shared<KeyringKeyValueStore>();
    return store;
}

void readKeyringAhead(const std::vector<std::string>& keys) {
    // The cast holds because keyringKeyValueStore creates exactly this type.
    static_cast<KeyringKeyValueStore&>(*keyringKeyValueStore()).readAhead(keys);
}

}  // namespace velmarin::data
