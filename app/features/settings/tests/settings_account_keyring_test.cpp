// The local wipe after a deletion against a real Secret Service: the
// database key of the profile leaves the desktop's keyring with its files.
#include <gtest/gtest.h>

#include "app/features/settings/account_tiles_model.h"
#include "app/features/settings/tests/settings_world.h"
#include "app/profiles/profile_stores.h"

namespace velmarin::settings {
namespace {

// Runs one account deletion with the database keys held in the store from keyringKeyValueStore().
// The constructor sets databaseKeys before start(), so the providers work with that store, and
// keyringValue() reads it directly to see what is left.
struct KeyringWipe : testing::SettingsWorld {
    KeyringWipe() {
        databaseKeys = data::keyringKeyValueStore();
        start();
    }
    std::optional<std::string> keyringValue(const std::string& key) {
        return wait(databaseKeys->read(key));
    }
};

TEST_F(KeyringWipe, ADeletionTakesTheDatabaseKeyOutOfTheKeyring) {
    signIn("B");
    store({session("e1", "ann.test", models::KnownAccount{"B"})});
    // Starts again so that the sign-in and the session stored above are picked up.
    start();
    ASSERT_TRUE(authenticated());
    const std::string key = profiles::ProfileStores::dbKey(testing::kProfile);
    ASSERT_TRUE(wait(c->read(providers::messageDbProvider)->ensureOpen()));
    wait(c->read(providers::accountRepositoryProvider)->clearProfile());
    // The key must be present before the deletion, or its absence afterwards would prove nothing.
    ASSERT_TRUE(keyringValue(key).has_value());
    profiles::ProfileRegistryDoc doc;
    profiles::ProfileEntry entry;
    entry.id = testing::kProfile;
    entry.velmarin = "ann.test";
    doc.entries.push_back(entry);
    // The registry entry gives the wipe the profile's id, from which the key and file names are
    // derived.
    c->read(providers::profileRegistryDocProvider.notifier())->setState(doc);
    wait(c->read(providers::identityServiceProvider)->initialize());

    EXPECT_EQ(wait(deleteAccountAndWipe(*c)), DeleteOutcome::deleted);
    EXPECT_FALSE(keyringValue(key).has_value());
    EXPECT_FALSE(file(profiles::ProfileStores::messagesDb(testing::kProfile)));
    EXPECT_FALSE(file(profiles::ProfileStores::accountDb(testing::kProfile)));
    EXPECT_TRUE(stored().empty());
}

}  // namespace
}  // namespace velmarin::settings
