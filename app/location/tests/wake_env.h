#pragma once

// The account database both sides of the wake test open: a documents
// directory, a profile and the Secret Service keyring of the test session.

#include <filesystem>
#include <string>

#include "app/data/local/tests/store_fixture.h"
#include "app/storage/key_value_store.h"

namespace velmarin::location::testing {

inline data::StoreEnvironment wakeEnvironment(std::filesystem::path dir, std::string profile) {
    data::StoreEnvironment env;
    env.resolveProfile = [profile] { return async::Future<data::ProfileId>::ready(profile); };
    env.documentsDirectory = [dir] { return dir; };
    env.names = data::testing::namesFor;
    env.keyring = data::keyringKeyValueStore();
    return env;
}

}  // namespace velmarin::location::testing
