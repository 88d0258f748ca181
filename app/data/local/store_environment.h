#pragma once

// What the two per-profile databases need from their surroundings: where the
// files live, which profile is active, how the stores of a profile are named,
// the keyring, and the hand-over of the stores from before profiles.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/crypto/secure_key_store.h"
#include "app/data/storage/key_value_store.h"
#include "toolkit/async/future.h"

namespace velmarin::data {

using ProfileId = std::optional<std::string>;

// File and key names of one profile's stores (the profile id is part of them).
struct ProfileStoreNames {
    std::string messagesDb;
    std::string accountDb;
    std::string dbKey;
};

struct StoreEnvironment {
    // The active profile's id or none; may wait for the pairing state.
    std::function<async::Future<ProfileId>()> resolveProfile;
    // The documents directory; may throw when it cannot be found.
    std::function<std::filesystem::path()> documentsDirectory;
    // The names of a profile's stores (the legacy names for none).
    std::function<ProfileStoreNames(const ProfileId&)> names;
    // The keyring that holds the database keys.
    std::shared_ptr<KeyValueStore> keyring;
    // Moves a store from before profiles to the profile's name:
    // (directory, key store, legacy file, profile file, profile key).
    std::function<async::Future<void>(std::string, std::shared_ptr<crypto::SecureKeyStore>,
                                      std::string, std::string, std::string)>
        adoptLegacyStore;
    // Deletes the legacy key once both legacy files are gone; errors ignored.
    std::function<async::Future<void>(std::string, std::shared_ptr<crypto::SecureKeyStore>)>
        retireLegacyDbKey;
    // Marks the encrypted stores as in use; errors ignored.
    std::function<async::Future<void>()> markEncryptedStoreReady;
    // Leaves FTS5 out, as on an SQLite build without it (tests).
    bool withoutFts5 = false;
};

// The environment of the running application: the profile's names and the
// hand-over of the stores from before profiles, the shared keyring and the
// documents directory, and the encrypted-store flag of the install checks.
StoreEnvironment profileStoreEnvironment(
    std::function<async::Future<ProfileId>()> resolveProfile,
    std::shared_ptr<KeyValueStore> keyring = keyringKeyValueStore(),
    std::function<std::filesystem::path()> documentsDirectory = {});

}  // namespace velmarin::data
