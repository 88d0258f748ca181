/*
 * Checks that keyringKeyValueStore() hands out one shared store and that a flag set through it
 * reaches the keyring itself: a separately built KeyringKeyValueStore reads back "true", and
 * clearing the flag removes the entry.
 */
#include <gtest/gtest.h>

#include "app/data/storage/key_value_store.h"
#include "app/data/storage/secure_store.h"
#include "wait.h"

namespace velmarin::data {
namespace {

using test::wait;

// The shared keyring store against a real Secret Service.
TEST(KeyringKeyValueStore, IsOneSharedStoreOverTheKeyring) {
    auto store = keyringKeyValueStore();
    EXPECT_EQ(store, keyringKeyValueStore());
    SimpleFlagStore flag(store, "velmarin_test_flag");
    EXPECT_FALSE(wait(flag.read()));
    wait(flag.write());
    EXPECT_TRUE(wait(flag.read()));
    EXPECT_EQ(wait(KeyringKeyValueStore().read("velmarin_test_flag")), "true");
    wait(flag.clear());
    EXPECT_EQ(wait(store->read("velmarin_test_flag")), std::nullopt);
}

}  // namespace
}  // namespace velmarin::data
