/*
 * Checks that a registry document survives a trip through the desktop's real Secret Service. One
 * registry saves it and a second reads it back, then unreadable text is planted to look for the
 * backup copy, and both keys are removed at the end.
 */
#include <gtest/gtest.h>

#include "app/profiles/profile_registry.h"
#include "app/storage/key_value_store.h"
#include "wait.h"

namespace velmarin::profiles {
namespace {

using test::wait;

// The registry through the real Secret Service, as the application keeps it.
TEST(ProfileRegistryKeyring, RoundTripsThroughTheDesktopKeyring) {
    auto store = data::keyringKeyValueStore();
    ProfileRegistry registry(store);
    // This holds only if the keyring starts with no saved document under kKey, which is why the
    // test cleans up after itself.
    EXPECT_EQ(wait(registry.load()), ProfileRegistryDoc{});

    ProfileEntry e;
    e.hubSubject = "sub-ü";
    e.velmarin = "alice";
    e.id = profileIdFor(e.velmarin, e.hubSubject);
    e.operatorBaseUrl = "https://op.example";
    e.enrollmentId = "enr-1";
    e.role = "owner";
    e.addedAt = *DateTime::parse("2026-05-01T12:00:00Z");
    e.lastActiveAt = *DateTime::parse("2026-05-02T12:00:00.123456Z");
    ProfileRegistryDoc doc;
    doc.entries = {e};
    doc.activeProfileId = e.id;
    doc.conversationIndex = {{"conv-1", e.id}};
    wait(registry.save(doc));

    // A new store and a new registry are used here, so the first registry's memory cannot supply
    // the answer.
    EXPECT_EQ(wait(ProfileRegistry(data::keyringKeyValueStore()).load()), doc);
    EXPECT_EQ(wait(store->read(ProfileRegistry::kKey)), jsonkit::write(doc.toJson()));

    // Unreadable text is kept aside in the keyring too.
    wait(store->write(ProfileRegistry::kKey, "{broken"));
    EXPECT_EQ(wait(registry.load()), ProfileRegistryDoc{});
    EXPECT_EQ(wait(store->read(ProfileRegistry::kBackupKey)), "{broken");
    EXPECT_EQ(wait(store->read(ProfileRegistry::kKey)), "{broken");

    wait(store->remove(ProfileRegistry::kKey));
    wait(store->remove(ProfileRegistry::kBackupKey));
}

}  // namespace
}  // namespace velmarin::profiles
