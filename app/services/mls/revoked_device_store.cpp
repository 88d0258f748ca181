/*
 * Holds the revoked device ids per subject in a shared in-memory map and mirrors them to the
 * key-value store as a JSON array. Loading fills the map, lookups read the map alone, and revoking
 * loads on first use, appends and then writes the full list.
 */
#include "app/services/mls/revoked_device_store.h"

#include <algorithm>

#include "app/services/mls/mls_records.h"
#include "app/storage/identity_bytes.h"
#include "toolkit/json/value.h"

namespace velmarin::crypto {

std::string RevokedDeviceStore::keyFor(const std::string& subject) {
    return "mls_revoked.v1." + pinSubjectStorageKey(subject);
}

namespace {

async::Future<RevokedSet> loadInto(std::shared_ptr<data::KeyValueStore> store,
                                   std::shared_ptr<RevokedDeviceStore::State> state,
                                   std::string subject) {
    auto text = co_await store->read(RevokedDeviceStore::keyFor(subject));
    RevokedSet set = text ? decodeRevokedList(*text) : RevokedSet{};
    state->sets[subject] = set;
    co_return set;
}

async::Future<void> revokeNow(std::shared_ptr<data::KeyValueStore> store,
                              std::shared_ptr<RevokedDeviceStore::State> state, std::string subject,
                              std::string deviceId) {
    // The write below replaces the whole stored value, so skipping this load would drop the ids
    // saved earlier.
    if (state->sets.find(subject) == state->sets.end()) {
        auto loading = loadInto(store, state, subject);
        co_await loading;
    }
    RevokedSet& set = state->sets[subject];
    // A repeated id is not added twice, but the list is still written.
    if (std::find(set.begin(), set.end(), deviceId) == set.end()) set.push_back(deviceId);
    jsonkit::Value array = jsonkit::Value::array();
    for (const auto& id : set)
        array.push_back(id);
    co_await store->write(RevokedDeviceStore::keyFor(subject), jsonkit::write(array));
}

}  // namespace

async::Future<RevokedSet> RevokedDeviceStore::load(std::string subject) {
    return loadInto(store_, state_, std::move(subject));
}

RevokedSet RevokedDeviceStore::revokedFor(const std::string& subject) const {
    auto it = state_->sets.find(subject);
    return it == state_->sets.end() ? RevokedSet{} : it->second;
}

async::Future<void> RevokedDeviceStore::revoke(std::string subject, std::string deviceId) {
    // The chain may start this after the call has returned, so the lambda owns copies of the
    // strings and shares ownership of store and state.
    return state_->chain.run([store = store_, state = state_, subject, deviceId] {
        return revokeNow(store, state, subject, deviceId);
    });
}

}  // namespace velmarin::crypto
