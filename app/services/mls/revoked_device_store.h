#pragma once

// The device ids known to be revoked, per pin subject, in memory and in the
// keyring ("mls_revoked.v1.<storage key>": a JSON array of ids).

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/storage/key_value_store.h"
#include "toolkit/async/chains.h"
#include "toolkit/async/future.h"

namespace velmarin::crypto {

// Device ids in the order they were first revoked.
using RevokedSet = std::vector<std::string>;

class RevokedDeviceStore {
public:
    explicit RevokedDeviceStore(
        std::shared_ptr<data::KeyValueStore> store = data::keyringKeyValueStore())
        : store_(std::move(store)), state_(std::make_shared<State>()) {}

    // Reads the stored list into memory (replacing what was there). A value
    // that is not a JSON array gives an empty set; the first element that is
    // not a string ends the list.
    async::Future<RevokedSet> load(std::string subject);
    // From memory; empty when the subject was neither loaded nor revoked.
    RevokedSet revokedFor(const std::string& subject) const;
    // Adds the id and writes the whole set. A subject not in memory is loaded
    // first, so ids stored in an earlier run are kept.
    async::Future<void> revoke(std::string subject, std::string deviceId);

    static std::string keyFor(const std::string& subject);

    struct State {
        std::map<std::string, RevokedSet> sets;
        // Revocations of one instance run one after another, so a first load
        // is not raced by a second revoke.
        async::SerialChain chain;
    };

private:
    std::shared_ptr<data::KeyValueStore> store_;
    std::shared_ptr<State> state_;
};

}  // namespace velmarin::crypto
