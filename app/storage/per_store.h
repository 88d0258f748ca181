#pragma once

// State that every user of one keyring store shares (creations in flight,
// write chains), so that separate instances over the same store never undo
// each other's writes.

#include <map>
#include <memory>

#include "app/storage/key_value_store.h"

namespace velmarin::data {

namespace detail {

template <class T>
std::map<const KeyValueStore*, std::weak_ptr<T>>& perStoreRegistry() {
    // Never destroyed: a holder may go after static destruction began.
    static auto* registry = new std::map<const KeyValueStore*, std::weak_ptr<T>>();
    return *registry;
}

}  // namespace detail

// The one `T` of `store`, made on first use and kept while someone holds it;
// its entry goes with the last holder, so a store's address is not kept
// after the store. All on the main loop: no lock.
template <class T>
std::shared_ptr<T> sharedPerStore(const std::shared_ptr<KeyValueStore>& store) {
    auto& registry = detail::perStoreRegistry<T>();
    const KeyValueStore* key = store.get();
    auto& slot = registry[key];
    if (auto existing = slot.lock()) return existing;
    std::shared_ptr<T> created(new T(), [key](T* t) {
        delete t;
        auto& r = detail::perStoreRegistry<T>();
        if (auto it = r.find(key); it != r.end() && it->second.expired()) r.erase(it);
    });
    slot = created;
    return created;
}

// How many stores have a `T` now.
template <class T>
std::size_t perStoreCount() {
    return detail::perStoreRegistry<T>().size();
}

}  // namespace velmarin::data
