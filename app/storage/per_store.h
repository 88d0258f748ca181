#pragma once

// State that every user of one keyring store shares (creations in flight,
// write chains), so that separate instances over the same store never undo
// each other's writes.

#include <map>
#include <memory>

#include "app/storage/key_value_store.h"

namespace velmarin::data {

// The one `T` of `store`, made on first use and kept while someone holds it.
// All on the main loop: no lock.
template <class T>
std::shared_ptr<T> sharedPerStore(const std::shared_ptr<KeyValueStore>& store) {
    static std::map<const KeyValueStore*, std::weak_ptr<T>> registry;
    auto& slot = registry[store.get()];
    if (auto existing = slot.lock()) return existing;
    auto created = std::make_shared<T>();
    slot = created;
    return created;
}

}  // namespace velmarin::data
