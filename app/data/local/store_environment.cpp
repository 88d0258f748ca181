#include "app/data/local/store_environment.h"

#include "app/data/install_marker.h"
#include "app/platform/app_directories.h"
#include "app/profiles/profile_stores.h"

namespace velmarin::data {
namespace {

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
    if (!documentsDirectory) documentsDirectory = platform::applicationDocumentsDirectory;
    StoreEnvironment env;
    env.resolveProfile = std::move(resolveProfile);
    env.documentsDirectory = documentsDirectory;
    env.names = [](const ProfileId& id) {
        return ProfileStoreNames{profiles::ProfileStores::messagesDb(id),
                                 profiles::ProfileStores::accountDb(id),
                                 profiles::ProfileStores::dbKey(id)};
    };
    env.keyring = keyring;
    env.adoptLegacyStore = adopt;
    env.retireLegacyDbKey = [keyring](std::string directory,
                                      std::shared_ptr<crypto::SecureKeyStore> keys) {
        return retire(std::move(directory), std::move(keys), keyring);
    };
    auto cacheReset = std::make_shared<CacheReset>(keyring, documentsDirectory);
    env.markEncryptedStoreReady = [cacheReset] { return cacheReset->markEncryptedStoreReady(); };
    return env;
}

}  // namespace velmarin::data
