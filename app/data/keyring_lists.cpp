/*
 * Hands out one serial chain per store and key, so that changes queued on it run one after
 * another, and rewrites the text under a key.
 */
#include "app/data/keyring_lists.h"

#include <map>
#include <utility>

namespace velmarin::data {

std::shared_ptr<async::SerialChain> keyringChain(const std::shared_ptr<KeyValueStore>& store,
                                                 const std::string& key) {
    // All on the main loop: no lock.
    static std::map<std::pair<const KeyValueStore*, std::string>, std::weak_ptr<async::SerialChain>>
        chains;
    // Entries whose chain is gone are dropped on each call, so the map holds no more keys than are
    // in use.
    for (auto it = chains.begin(); it != chains.end();) {
        it = it->second.expired() ? chains.erase(it) : std::next(it);
    }
    auto& slot = chains[{store.get(), key}];
    if (auto existing = slot.lock()) return existing;
    auto created = std::make_shared<async::SerialChain>();
    // The map keeps only a weak reference, so a caller must hold the returned pointer for as long
    // as the chain is to be shared.
    slot = created;
    return created;
}

async::Future<void> replaceStoredList(std::shared_ptr<KeyValueStore> store, std::string key,
                                      std::optional<std::string> damaged,
                                      std::optional<std::string> next) {
    if (damaged) {
        async::Future<void> keeping = store->write(key + ".damaged", *damaged);
        co_await keeping;
    }
    if (next) {
        async::Future<void> writing = store->write(key, *next);
        co_await writing;
    } else {
        async::Future<void> removing = store->remove(key);
        co_await removing;
    }
}

}  // namespace velmarin::data
