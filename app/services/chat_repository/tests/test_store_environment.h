// The store environment of a test device: its one profile "p1" with its
// databases in `dir` and their keys in `keys`.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "app/data/local/store_environment.h"

namespace velmarin::data::testing {

inline StoreEnvironment storeEnvironmentIn(std::filesystem::path dir,
                                           std::shared_ptr<KeyValueStore> keys) {
    StoreEnvironment env;
    env.resolveProfile = [] { return async::Future<ProfileId>::ready(std::string("p1")); };
    env.documentsDirectory = [dir] { return dir; };
    env.names = [](const ProfileId&) {
        return ProfileStoreNames{"velmarin_messages.p1.db", "velmarin_account.p1.db",
                                 "db_cache_key.p1"};
    };
    env.keyring = std::move(keys);
    return env;
}

}  // namespace velmarin::data::testing
