#pragma once

// What the two per-profile databases need from their surroundings: where the
// files live, which profile is active, how the stores of a profile are named,
// the keyring, and the hand-over of the stores from before profiles.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/storage/key_value_store.h"
#include "app/storage/secure_key_store.h"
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
    // Where the databases live: the application's private folder (the name
    // is the folder's of older builds). May throw when it cannot be found.
    std::function<std::filesystem::path()> documentsDirectory;
    // Brings the database file (directory, name) there from where older
    // builds kept it, before it is opened; throws when the move fails, so
    // that no empty database takes its place. None: nothing to bring.
    std::function<void(const std::filesystem::path&, const std::string&)> bringHome;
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
    // Without a profile (signed out) there are no messages to keep: the
    // message store makes no file then and answers as an unavailable one.
    // A file from before profiles is still opened.
    bool messagesOnlyForAProfile = false;
};

// The environment of the running application: the profile's names and the
// hand-over of the stores from before profiles, the shared keyring, the
// application's folder with the move of the databases out of the documents
// folder, and the encrypted-store flag of the install checks. Passing
// `documentsDirectory` keeps the databases there and moves nothing.
StoreEnvironment profileStoreEnvironment(
    std::function<async::Future<ProfileId>()> resolveProfile,
    std::shared_ptr<KeyValueStore> keyring = keyringKeyValueStore(),
    std::function<std::filesystem::path()> documentsDirectory = {});

// Brings both names of one database home (the profile's and the legacy
// one), when the environment brings anything.
void bringStoreHome(const StoreEnvironment& env, const std::filesystem::path& directory,
                    const ProfileStoreNames& names, std::string ProfileStoreNames::*file);

}  // namespace velmarin::data
