/*
 * Keeps a random device id for each account in a key-value store, creating it on first demand.
 * getOrCreate goes through a single flight keyed by account, whose job looks for a stored id
 * before making one.
 */
#include "app/storage/device_id_store.h"

#include <array>
#include <map>
#include <stdexcept>

#include "app/storage/per_store.h"
#include "crypto_core/encoding.h"
#include "crypto_core/random.h"
#include "toolkit/async/chains.h"

namespace velmarin::crypto {

// Obtained per key-value store, not per DeviceIdStore, so separate instances over one store join
// the same creation.
struct DeviceIdStore::Shared {
    async::KeyedSingleFlight<std::string, std::string> creations;
};

namespace {

async::Future<std::optional<std::string>> peekId(std::shared_ptr<data::KeyValueStore> store,
                                                 std::string velmarin) {
    auto value = co_await store->read(DeviceIdStore::keyFor(velmarin));
    // An empty value counts as absent, so getOrCreate replaces it.
    if (!value || value->empty()) co_return std::nullopt;
    co_return value;
}

async::Future<std::string> createId(std::shared_ptr<data::KeyValueStore> store,
                                    std::string velmarin) {
    // The look-up belongs inside the flight: a call arriving after an earlier creation has ended
    // starts a new flight and must find that id.
    auto existing = co_await peekId(store, velmarin);
    if (existing) co_return *existing;
    std::string id = randomUuidV4();
    // The id is returned only after the write succeeds; a failed write fails the call.
    co_await store->write(DeviceIdStore::keyFor(velmarin), id);
    co_return id;
}

}  // namespace

DeviceIdStore::DeviceIdStore(std::shared_ptr<data::KeyValueStore> store)
    : store_(std::move(store)), shared_(data::sharedPerStore<Shared>(store_)) {}

async::Future<std::optional<std::string>> DeviceIdStore::peek(std::string velmarin) {
    return peekId(store_, std::move(velmarin));
}

async::Future<std::string> DeviceIdStore::getOrCreate(std::string velmarin) {
    return shared_->creations.run(
        velmarin, [store = store_, velmarin]() { return createId(store, velmarin); });
}

async::Future<void> DeviceIdStore::destroy(std::string velmarin) {
    return store_->remove(keyFor(velmarin));
}

}  // namespace velmarin::crypto
