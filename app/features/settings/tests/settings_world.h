// A paired device for the settings tests: the loopback host, the account
// server, the keyring in memory and both databases of one profile as real
// encrypted files in a temporary directory.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/data/local/store_environment.h"
#include "app/providers/database_providers.h"
#include "app/providers/profile_switch.h"
#include "app/providers/tests/pairing_world.h"
#include "test_support/test_support.h"

namespace velmarin::settings::testing {

inline const std::string kProfile = "p-main";

struct SettingsWorld : providers::testing::PairingWorld {
    test::TempDir documents, support;
    // Where the database keys live: the keyring in memory unless a test
    // gives the real one.
    std::shared_ptr<data::KeyValueStore> databaseKeys = mem;

    SettingsWorld() { start(); }

    data::StoreEnvironment environment() {
        auto env = data::profileStoreEnvironment(
            [] { return async::Future<data::ProfileId>::ready(kProfile); }, databaseKeys,
            [dir = documents.path()] { return dir; });
        env.withoutFts5 = true;
        return env;
    }
    // A new application over the same keyring and files; `extra` wins.
    void start(std::vector<state::Override> extra = {}) {
        std::vector<state::Override> o = std::move(extra);
        o.push_back(profiles::profileRemovalEnvironmentProvider.overrideWithValue(
            std::function<profiles::RemovalEnvironment()>([this] {
                return profiles::RemovalEnvironment{documents.path().string(), databaseKeys,
                                                    support.path().string()};
            })));
        o.push_back(providers::messageDbProvider.overrideWith(
            [this](state::Ref&) { return std::make_shared<data::MessageDb>(environment()); }));
        o.push_back(providers::accountRepositoryProvider.overrideWith([this](state::Ref&) {
            return std::make_shared<data::AccountRepository>(environment());
        }));
        restart(std::move(o));
    }
    bool file(const std::string& name) { return std::filesystem::exists(documents.path() / name); }
};

}  // namespace velmarin::settings::testing
