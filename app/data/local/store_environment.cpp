/*
 * Builds the set of callbacks through which the stores reach the active profile, their folder, the
 * keyring and the hand-over of older files. Nothing is moved or looked up while it is being built;
 * the work happens when a callback runs. bringStoreHome then uses two of those callbacks, names
 * and bringHome, to move one store's files under both names.
 */
#include "app/data/local/store_environment.h"

#include "app/data/install_marker.h"
#include "app/data/local/encrypted_database.h"
#include "app/platform/app_directories.h"
#include "app/profiles/profile_stores.h"

namespace velmarin::data {
namespace {

// The parameters are taken by value so that they live in the coroutine's frame; references could
// dangle once the caller's arguments are gone and the coroutine is still suspended.
async::Future<void> adopt(std::string directory, std::shared_ptr<crypto::SecureKeyStore> keys,
                          std::string legacyName, std::string profileName,
                          std::string profileKeyName) {
    co_await profiles::adoptLegacyStore(std::move(directory), std::move(keys),
                                        std::move(legacyName), std::move(profileName),
                                        std::move(profileKeyName));
}

async::Future<void> retire(std::string directory, std::shared_ptr<crypto::SecureKeyStore> keys,
                           std::shared_ptr<KeyValueStore> keyring) {
    co_await profiles::retireLegacyDbKey(std::move(directory), std::move(keys), std::move(keyring));
}

}  // namespace

StoreEnvironment profileStoreEnvironment(
    std::function<async::Future<ProfileId>()> resolveProfile,
    std::shared_ptr<KeyValueStore> keyring,
    std::function<std::filesystem::path()> documentsDirectory) {
    StoreEnvironment env;
    // A caller that passes its own folder leaves bringHome empty, which turns bringStoreHome into
    // a no-op.
    if (!documentsDirectory) {
        // The documents folder is usually readable by everyone, and the
        // user's own: the databases live with the rest of the program's data.
        documentsDirectory = [] {
            const auto dir = platform::applicationSupportDirectory();
            platform::ensurePrivateDirectory(dir);
            return dir;
        };
        env.bringHome = [](const std::filesystem::path& directory, const std::string& name) {
            moveDatabaseFiles(platform::applicationDocumentsDirectory(), directory, name);
        };
    }
    env.resolveProfile = std::move(resolveProfile);
    env.documentsDirectory = documentsDirectory;
    env.names = [](const ProfileId& id) {
        // Filled by position, and all three members are strings, so a swapped order would compile
        // and mix up the files and the key.
        return ProfileStoreNames{profiles::ProfileStores::messagesDb(id),
                                 profiles::ProfileStores::accountDb(id),
                                 profiles::ProfileStores::dbKey(id)};
    };
    env.keyring = keyring;
    env.messagesOnlyForAProfile = true;
    env.adoptLegacyStore = adopt;
    // The lambda is a plain function that hands its keyring to retire as an argument. Were it a
    // coroutine itself, it would read the capture from a closure that might be destroyed before it
    // resumes.
    env.retireLegacyDbKey = [keyring](std::string directory,
                                      std::shared_ptr<crypto::SecureKeyStore> keys) {
        return retire(std::move(directory), std::move(keys), keyring);
    };
    // Only the flag is set through it; the plaintext stores it drops lie
    // where older builds left them.
    auto cacheReset =
        std::make_shared<CacheReset>(keyring, platform::applicationDocumentsDirectory);
    // The shared capture keeps the CacheReset alive as long as any copy of this callback exists.
    env.markEncryptedStoreReady = [cacheReset] { return cacheReset->markEncryptedStoreReady(); };
    return env;
}

// The member pointer picks the store: &ProfileStoreNames::messagesDb brings the message database
// under its legacy and profile names and leaves the account database alone. An exception from the
// first move skips the second and reaches the caller.
void bringStoreHome(const StoreEnvironment& env, const std::filesystem::path& directory,
                    const ProfileStoreNames& names, std::string ProfileStoreNames::*file) {
    if (!env.bringHome) return;
    // The legacy name first: a profile adopts it under its own name later.
    const std::string legacy = env.names(std::nullopt).*file;
    env.bringHome(directory, legacy);
    // Without a profile both names are the same, and one move is enough.
    if (names.*file != legacy) env.bringHome(directory, names.*file);
}

}  // namespace velmarin::data
