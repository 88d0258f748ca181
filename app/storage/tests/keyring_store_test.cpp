/*
 * Walks one flag through unset, set and cleared in the real keyring, so a leftover "true" entry
 * fails the first read.
 */
#include <gtest/gtest.h>

#include "app/storage/key_value_store.h"
#include "app/storage/secure_store.h"
#include "toolkit/async/future.h"

namespace velmarin::data {
namespace {

// The shared keyring store against a real Secret Service.
TEST(KeyringKeyValueStore, IsOneSharedStoreOverTheKeyring) {
    auto store = keyringKeyValueStore();
    EXPECT_EQ(store, keyringKeyValueStore());
    SimpleFlagStore flag(store, "velmarin_test_flag");
    EXPECT_FALSE(async::waitFor(flag.read()));
    async::waitFor(flag.write());
    EXPECT_TRUE(async::waitFor(flag.read()));
    // A separately built store sees the flag too, so the value lives in the keyring and not in the
    // shared object.
    EXPECT_EQ(async::waitFor(KeyringKeyValueStore().read("velmarin_test_flag")), "true");
    async::waitFor(flag.clear());
    EXPECT_EQ(async::waitFor(store->read("velmarin_test_flag")), std::nullopt);
}

}  // namespace
}  // namespace velmarin::data
