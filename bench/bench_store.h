// A message store for the benchmarks: one profile in a folder of the run,
// its database key in a memory keyring.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/data/local/store_environment.h"
#include "crypto_core/encoding.h"
#include "toolkit/async/future.h"
#include "toolkit/keyring/key_value_store.h"

namespace velmarin::bench {

// Gives stores opened from this environment one fixed profile and key. The folder is passed on as
// it is and not created here.
inline data::StoreEnvironment benchStoreEnvironment(const std::string& profile,
                                                    std::filesystem::path dir,
                                                    std::uint8_t keyByte) {
    auto keyring = std::make_shared<keyring::MemoryKeyValueStore>();
    // The key is 32 copies of keyByte in base64. Its entry name must equal the third name returned
    // below, or the store would look under another entry; for profile "screen" both are
    // db_cache_key.screen.
    keyring->put("db_cache_key." + profile,
                 crypto::base64Encode(std::vector<std::uint8_t>(32, keyByte)));
    data::StoreEnvironment env;
    // The callbacks capture by value because they outlive this call.
    env.resolveProfile = [profile] { return async::Future<data::ProfileId>::ready(profile); };
    env.documentsDirectory = [dir] { return dir; };
    env.names = [profile](const data::ProfileId&) {
        return data::ProfileStoreNames{"velmarin_messages." + profile + ".db",
                                       "velmarin_account." + profile + ".db",
                                       "db_cache_key." + profile};
    };
    env.keyring = keyring;
    return env;
}

}  // namespace velmarin::bench
