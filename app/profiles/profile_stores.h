// Names of the per-profile stores, and the hand-over of the stores a device
// kept before it had profiles.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "app/storage/secure_key_store.h"
#include "toolkit/async/future.h"

namespace velmarin::profiles {

// File names in the documents directory and keyring key names. Without a
// profile id they are the legacy names. A profile id becomes part of a file
// name, so one that is empty or holds anything but letters, digits, '-' and
// '_' is refused with std::invalid_argument (ids are hexadecimal).
struct ProfileStores {
    static constexpr const char* kLegacyMessagesDb = "velmarin_messages.db";
    static constexpr const char* kLegacyAccountDb = "velmarin_account.db";
    static constexpr const char* kLegacyDbKey = "db_cache_key";

    static std::string messagesDb(const std::optional<std::string>& profileId);
    static std::string accountDb(const std::optional<std::string>& profileId);
    static std::string dbKey(const std::optional<std::string>& profileId);
};

enum class StoreAdoption {
    adopted,         // the legacy files carry the profile's name, the profile has the legacy key
    alreadyOwn,      // the profile's store exists, or the names are the same
    leftInPlace,     // the legacy key could not become the profile's: the files stay
    nothingToAdopt,  // no legacy file
};

std::ostream& operator<<(std::ostream& os, StoreAdoption a);

// Moves the legacy database file `legacyName` (with its "-wal", "-shm" and
// "-journal" files) to `profileName` in `directory` once the legacy key is
// the profile key `profileKeyName`. Keyring and file-system errors reach
// the caller, except a rename lost to another opener that adopted the same
// file at the same moment, which answers alreadyOwn.
async::Future<StoreAdoption> adoptLegacyStore(std::string directory,
                                              std::shared_ptr<crypto::SecureKeyStore> keyStore,
                                              std::string legacyName, std::string profileName,
                                              std::string profileKeyName);

// Deletes the legacy database key once neither legacy database file is
// left; true when it did. A malformed legacy value is left alone.
async::Future<bool> retireLegacyDbKey(std::string directory,
                                      std::shared_ptr<crypto::SecureKeyStore> keyStore,
                                      std::shared_ptr<data::KeyValueStore> store);

}  // namespace velmarin::profiles
