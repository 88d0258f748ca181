#pragma once

// A profile's stores in a temporary documents directory over an in-memory
// keyring, and old-format database files built by hand.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/data/local/encrypted_database.h"
#include "app/data/local/store_environment.h"
#include "crypto_core/encoding.h"
#include "test_support/test_support.h"
#include "toolkit/keyring/key_value_store.h"
#include "toolkit/sqlite/database.h"

namespace velmarin::data::testing {

inline ProfileStoreNames namesFor(const ProfileId& p) {
    if (!p) return {"velmarin_messages.db", "velmarin_account.db", "db_cache_key"};
    return {"velmarin_messages." + *p + ".db", "velmarin_account." + *p + ".db",
            "db_cache_key." + *p};
}

struct StoreFixture {
    test::TempDir dir;
    std::shared_ptr<keyring::MemoryKeyValueStore> keyring =
        std::make_shared<keyring::MemoryKeyValueStore>();
    ProfileId profile = std::string("p1");
    bool withoutFts5 = false;

    StoreFixture() { initSqlite(); }

    StoreEnvironment environment() const {
        StoreEnvironment env;
        ProfileId p = profile;
        env.resolveProfile = [p] { return async::Future<ProfileId>::ready(p); };
        std::filesystem::path d = dir.path();
        env.documentsDirectory = [d] { return d; };
        env.names = namesFor;
        env.keyring = keyring;
        env.withoutFts5 = withoutFts5;
        return env;
    }

    std::filesystem::path messagesPath() const { return dir / namesFor(profile).messagesDb; }
    std::filesystem::path accountPath() const { return dir / namesFor(profile).accountDb; }
    std::string keyName() const { return namesFor(profile).dbKey; }

    // Stores `fill` x 32 as the profile's key and returns it.
    std::vector<uint8_t> putKey(uint8_t fill) {
        std::vector<uint8_t> k(32, fill);
        keyring->put(keyName(), crypto::base64Encode(k));
        return k;
    }

    // The key in the keyring (empty when none).
    std::vector<uint8_t> storedKey() const {
        auto it = keyring->entries().find(keyName());
        if (it == keyring->entries().end()) return {};
        auto bytes = crypto::base64Decode(it->second);
        return bytes ? std::vector<uint8_t>(bytes->begin(), bytes->end()) : std::vector<uint8_t>{};
    }

    // A keyed connection to `path`, for building and inspecting files.
    static sqlite::Database openRaw(const std::filesystem::path& path,
                                    const std::vector<uint8_t>& key) {
        auto db = sqlite::Database::open(path.string());
        applyEncryptionPragmas(db, key);
        return db;
    }
};

}  // namespace velmarin::data::testing
