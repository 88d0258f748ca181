#include "app/storage/key_value_store.h"

namespace velmarin::data {

std::shared_ptr<KeyValueStore> keyringKeyValueStore() {
    static const std::shared_ptr<KeyValueStore> store = std::make_shared<KeyringKeyValueStore>();
    return store;
}

}  // namespace velmarin::data
