#pragma once

// Start-up checks against state that a removed installation left in the
// keyring, and the one-time removal of the old unencrypted databases.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/storage/key_value_store.h"
#include "toolkit/async/future.h"

namespace velmarin::data {

using DirectoryFn = std::function<std::filesystem::path()>;

// The pair (marker file "install.id" in the support directory, keyring entry
// "install_id") tells an existing installation from a new one that finds the
// keyring items of a removed one.
class InstallMarker {
public:
    static constexpr const char* kInstallIdKey = "install_id";

    InstallMarker(std::shared_ptr<KeyValueStore> store, DirectoryFn supportDirectory);

    // True when the marker file is absent or differs from the keyring's
    // install id and one of the keys that show inherited state exists.
    // A marker file that exists but cannot be read, or an install id that
    // cannot be read, answers false: a failing read never wipes anything.
    async::Future<bool> isFreshInstallWithInheritedState();

    // Deletes the inherited sessions, tokens, profile registry and database
    // keys; logs each failure and goes on.
    async::Future<void> clearInheritedState();

    // Makes the marker file and the keyring agree. The install id is kept
    // once drawn; the keyring is written before the file, and the file is
    // replaced atomically. Failures are logged, never thrown.
    async::Future<void> markRan();

    std::filesystem::path markerPath() const { return supportDirectory_() / "install.id"; }

private:
    std::shared_ptr<KeyValueStore> store_;
    DirectoryFn supportDirectory_;
};

class CacheReset {
public:
    // Present once the encrypted stores are in use.
    static constexpr const char* kReadyFlagKey = "spec014_encrypted_store_ready";

    CacheReset(std::shared_ptr<KeyValueStore> store, DirectoryFn documentsDirectory);

    // Until the encrypted stores are marked ready, deletes the unsuffixed
    // legacy database files and their side files. Never fails.
    async::Future<void> dropLegacyPlaintextStores();

    // Marks the encrypted stores as in use.
    async::Future<void> markEncryptedStoreReady();

private:
    std::shared_ptr<KeyValueStore> store_;
    DirectoryFn documentsDirectory_;
};

// The start-up sequence once the keyring is usable: the inherited-state
// check and clearing, the marker, then the legacy cleanup. Never fails.
async::Future<void> runInstallChecks(std::shared_ptr<InstallMarker> marker,
                                     std::shared_ptr<CacheReset> cacheReset);

}  // namespace velmarin::data
