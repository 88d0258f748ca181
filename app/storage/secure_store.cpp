/*
 * The read runs in a free coroutine that owns its store pointer and key, so it can outlast the
 * flag object.
 */
#include "app/storage/secure_store.h"

namespace velmarin::data {
namespace {

async::Future<bool> readFlag(std::shared_ptr<KeyValueStore> store, std::string key) {
    const std::optional<std::string> value = co_await store->read(std::move(key));
    co_return value&&* value == "true";
}

}  // namespace

async::Future<bool> SimpleFlagStore::read() const {
    return readFlag(store_, key_);
}

}  // namespace velmarin::data
