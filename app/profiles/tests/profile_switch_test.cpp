/*
 * Drives profile switching, profile removal and notification taps against an in-memory key store,
 * temporary folders and a scripted host. A typical test signs in accounts, stores sessions and
 * then restarts the container, so that the registry is built from what was stored; entry ids are
 * looked up after that. Database files and their key hang on the profile id, while MLS state and
 * the identity keys hang on the address, which two profiles can share. Many of the checks turn on
 * that difference.
 */
#include "app/providers/profile_switch.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/profiles/profile_stores.h"
#include "app/providers/clients_providers.h"
#include "app/providers/tests/pairing_world.h"
#include "app/routing/notification_taps.h"
#include "app/storage/root_key_store.h"
#include "test_support/test_support.h"

namespace velmarin::providers::testing {
namespace {

namespace fs = std::filesystem;
using models::KnownAccount;
using models::NoAccount;
using profiles::destroyProfileData;
using profiles::ProfileEntry;
using profiles::ProfileRegistryDoc;
using profiles::RemovalResult;
using profiles::RemovalStep;

// Drops the errors and keeps the steps in the result's own order, so a test can compare exactly
// which steps failed.
std::vector<RemovalStep> stepsOf(const RemovalResult& r) {
    std::vector<RemovalStep> out;
    for (const auto& [step, error] : r)
        out.push_back(step);
    return out;
}

// The folders are members, so they exist before the constructor body runs the first restart, and
// each test gets its own pair.
struct Profiles : PairingWorld {
    test::TempDir documents, support;

    Profiles() { restartWithEnvironment(); }
    void restartWithEnvironment() {
        // The lambda reads the members when it is called, so removals work on this test's folders
        // and key store.
        restart({profiles::profileRemovalEnvironmentProvider.overrideWithValue(
            std::function<profiles::RemovalEnvironment()>([this] {
                return profiles::RemovalEnvironment{documents.path().string(), mem,
                                                    support.path().string()};
            }))});
    }
    // Everything the device keeps for a profile and its address.
    void keepDataOf(const ProfileEntry& e) {
        for (const auto& name : {profiles::ProfileStores::messagesDb(e.id),
                                 profiles::ProfileStores::accountDb(e.id)}) {
            // Each database gets a -wal file beside it, because a removal has to take the
            // write-ahead log as well.
            test::writeFile(documents / name, "db");
            test::writeFile(documents / (name + "-wal"), "wal");
        }
        mem->put(profiles::ProfileStores::dbKey(e.id), "key");
        // The file lies in a subfolder, so clearing the address folder takes a recursive delete.
        fs::create_directories(support / "mls" / e.velmarin / "groups");
        test::writeFile(support / "mls" / e.velmarin / "groups" / "g1", "sealed");
        for (const std::string prefix : {"mls_state_key.", "mls_identity.", "mls_device_id.",
                                         "root_key.", "velmarin_face_asked_"})
            mem->put(prefix + e.velmarin, "x");
    }
    // True only while all four items are there; a false result means that at least one has gone.
    bool keepsAddressData(const std::string& v) {
        return fs::exists(support / "mls" / v / "groups" / "g1") &&
               mem->contains("root_key." + v) && mem->contains("mls_identity." + v) &&
               mem->contains("velmarin_face_asked_" + v);
    }
    ProfileRegistryDoc doc() { return c->read(profileRegistryDocProvider); }
    // Each call returns the same static object, so callers copy the entry or id they want to keep.
    const ProfileEntry& entryOf(const std::string& enrollmentId) {
        static ProfileEntry found;
        for (const auto& e : doc().entries)
            if (e.enrollmentId == enrollmentId) found = e;
        return found;
    }
    // A switch or removal that takes effect is expected to clear this flag. Tests raise it first,
    // as finding it false would otherwise prove nothing.
    void offerWasShown() {
        c->read(profiles::velmarinFaceOfferedThisSessionProvider.notifier())->setState(true);
    }
    bool offerFlag() { return c->read(profiles::velmarinFaceOfferedThisSessionProvider); }
};

TEST_F(Profiles, SwitchingMovesAccountRegistryAndPairingTogether) {
    signIn("B");
    // The account signed in last is the active one, so A's session e1 is authenticated after the
    // restart.
    signIn("A");
    const Session a = session("e1", "ann.test", KnownAccount{"A"});
    const Session b = session("e2", "bob.test", KnownAccount{"B"});
    const Session n = session("e3", "cat.test", NoAccount{});
    store({a, b, n});
    restartWithEnvironment();
    ASSERT_EQ(authenticated()->enrollmentId, "e1");
    const std::string idA = entryOf("e1").id, idB = entryOf("e2").id, idN = entryOf("e3").id;

    offerWasShown();
    // Neither the profile that is already active nor an id outside the registry counts as a
    // switch: both give false and leave the offer flag raised.
    EXPECT_FALSE(wait(profiles::switchProfile(*c, idA)));
    EXPECT_FALSE(wait(profiles::switchProfile(*c, "unknown")));
    EXPECT_TRUE(offerFlag());

    EXPECT_TRUE(wait(profiles::switchProfile(*c, idB)));
    EXPECT_EQ(authenticated()->enrollmentId, "e2");
    // A fresh TokenStore over the same memory shows that the account change was written and not
    // just held by a provider.
    EXPECT_EQ(wait(identity::TokenStore(mem).activeAccount()), "B");
    EXPECT_EQ(registry().activeProfileId, idB);
    EXPECT_FALSE(offerFlag());

    // Without a hub subject the account stays as it is (and the session
    // made without an account is not the signed-in account's).
    EXPECT_TRUE(wait(profiles::switchProfile(*c, idN)));
    EXPECT_EQ(wait(identity::TokenStore(mem).activeAccount()), "B");
    EXPECT_EQ(registry().activeProfileId, idN);
    // Account B is still active, so e3 is set aside as a foreign session although its profile is
    // now the active one.
    EXPECT_EQ(pairing().foreignSession()->enrollmentId, "e3");
}

TEST_F(Profiles, AnAccountTheTokenStoreCannotActivateChangesNothing) {
    // B is not signed in here, so the token store has no such account to activate.
    signIn("A");
    const Session a = session("e1", "ann.test", KnownAccount{"A"});
    const Session b = session("e2", "bob.test", KnownAccount{"B"});
    store({a, b});
    restartWithEnvironment();
    ASSERT_EQ(authenticated()->enrollmentId, "e1");
    // The whole registry is compared, so a switch that stopped halfway would show even if the
    // session stayed the same.
    const auto before = registry();
    EXPECT_FALSE(wait(profiles::switchProfile(*c, entryOf("e2").id)));
    EXPECT_EQ(registry(), before);
    EXPECT_EQ(authenticated()->enrollmentId, "e1");
    EXPECT_EQ(wait(identity::TokenStore(mem).activeAccount()), "A");
}

TEST_F(Profiles, ARemovalWaitsAtMostEightSecondsForTheRevocation) {
    const Session a = session("e1", "ann.test", NoAccount{});
    store({a});
    restartWithEnvironment();
    ASSERT_TRUE(authenticated());
    const ProfileEntry e = entryOf("e1");
    keepDataOf(e);
    // The host takes the request and never answers, so only the time limit can end the wait.
    host.on("DELETE", "/v1/endpoints/enrollments/:id", test::Reply::hang());
    offerWasShown();
    auto removing = profiles::removeProfile(*c, e.id);
    // The clock may move only once the request is out; advancing it earlier could use up the time
    // before the wait had begun.
    test::spinUntil(
        [&] { return host.requests("DELETE", "/v1/endpoints/enrollments/:id").size() == 1; });
    // 7999 ms must leave the removal pending, and 1 ms more, 8000 in all, must let it finish. The
    // idle run in between lets anything already due complete, which gives the pending check its
    // meaning.
    clock->advance(std::chrono::milliseconds(7999));
    async::runUntilIdle();
    EXPECT_FALSE(removing.isReady());
    clock->advance(std::chrono::milliseconds(1));
    const RemovalResult result = wait(removing);
    // Giving up on the host is not a failed step: the result stays empty and the local data is
    // still destroyed.
    EXPECT_TRUE(result.empty());
    EXPECT_TRUE(stored().empty());
    EXPECT_TRUE(std::holds_alternative<PairingUnpaired>(state()));
    EXPECT_FALSE(offerFlag());
    EXPECT_FALSE(keepsAddressData("ann.test"));
    EXPECT_FALSE(fs::exists(documents / profiles::ProfileStores::messagesDb(e.id)));
    EXPECT_FALSE(fs::exists(documents / (profiles::ProfileStores::accountDb(e.id) + "-wal")));
    // Only the folder of the address goes; the parent that other addresses share stays.
    EXPECT_TRUE(fs::exists(support / "mls"));
    EXPECT_FALSE(mem->contains(profiles::ProfileStores::dbKey(e.id)));
}

TEST_F(Profiles, RemovingOneOfTwoProfilesOfAnAddressKeepsTheOthers) {
    signIn("B");
    signIn("A");
    // B's session is stored first: the first session of the address is not
    // the removed profile's.
    const Session b = session("e2", "ann.test", KnownAccount{"B"});
    const Session a = session("e1", "ann.test", KnownAccount{"A"});
    store({b, a});
    restartWithEnvironment();
    ASSERT_EQ(authenticated()->enrollmentId, "e1");
    const ProfileEntry ea = entryOf("e1");
    // The address is the same for both, so the ids differ by account alone.
    ASSERT_NE(entryOf("e2").id, ea.id);
    keepDataOf(ea);
    const RemovalResult result = wait(profiles::removeProfile(*c, ea.id));
    EXPECT_TRUE(result.empty());
    EXPECT_EQ(revoked(), std::vector<std::string>{"e1"});
    const auto left = stored();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].enrollmentId, "e2");
    // e2 still uses the address, so its MLS state and keys stay, while the database and key under
    // the removed profile's id go.
    EXPECT_TRUE(keepsAddressData("ann.test"));
    EXPECT_FALSE(mem->contains(profiles::ProfileStores::dbKey(ea.id)));
    EXPECT_FALSE(fs::exists(documents / profiles::ProfileStores::messagesDb(ea.id)));
}

TEST_F(Profiles, WithoutASessionTheDataStillGoesAndUnknownProfilesTouchNothing) {
    ProfileEntry e;
    e.velmarin = "ann.test";
    e.id = profiles::profileIdFor("ann.test", std::nullopt);
    // No stored session has this enrollment id, so there is nothing to revoke and the removal
    // works from the registry entry alone.
    e.enrollmentId = "gone";
    ProfileRegistryDoc d;
    d.entries = {e};
    d.activeProfileId = e.id;
    c->read(profileRegistryDocProvider.notifier())->setState(d);
    keepDataOf(e);
    // An unknown id gives an empty result, just as a full success does, so the data itself has to
    // be checked afterwards.
    EXPECT_TRUE(wait(profiles::removeProfile(*c, "unknown")).empty());
    EXPECT_TRUE(keepsAddressData("ann.test"));
    EXPECT_TRUE(wait(profiles::removeProfile(*c, e.id)).empty());
    EXPECT_TRUE(hostApi.revocations.empty());
    EXPECT_FALSE(keepsAddressData("ann.test"));
    // Again, with everything already gone.
    EXPECT_TRUE(wait(destroyProfileData(documents.path().string(), e, support.path().string(), mem))
                    .empty());
}

TEST_F(Profiles, DestructionStepsFailAloneAndStayInsideTheirFolders) {
    ProfileEntry e;
    e.velmarin = "ann.test";
    e.id = profiles::profileIdFor("ann.test", std::nullopt);
    keepDataOf(e);
    // Only this one removal fails. The address data must be gone all the same, which shows that a
    // failed step does not stop the others.
    mem->failOn(MemoryKeyValueStore::Op::remove, profiles::ProfileStores::dbKey(e.id));
    auto result =
        wait(destroyProfileData(documents.path().string(), e, support.path().string(), mem));
    EXPECT_EQ(stepsOf(result), std::vector<RemovalStep>{RemovalStep::databaseKey});
    EXPECT_FALSE(keepsAddressData("ann.test"));
    EXPECT_FALSE(mem->contains("mls_device_id.ann.test"));
    EXPECT_FALSE(mem->contains("mls_state_key.ann.test"));

    // An address that would leave the MLS folder, and ids that would leave
    // the documents folder.
    fs::create_directories(support / "x");
    test::writeFile(support / "x" / "keep", "outside");
    test::writeFile(support / "mls" / "keep", "beside");
    test::writeFile(documents / "keep.db", "outside");
    ProfileEntry hostile;
    // Joined to the mls folder this leads to support/x, where a file waits to reveal a deletion.
    hostile.velmarin = "../x";
    hostile.id = "../keep";
    result =
        wait(destroyProfileData(documents.path().string(), hostile, support.path().string(), mem));
    EXPECT_EQ(stepsOf(result),
              (std::vector<RemovalStep>{RemovalStep::messages, RemovalStep::account,
                                        RemovalStep::databaseKey, RemovalStep::mlsState}));
    // Seen from the mls folder, ".." and "a/../.." both resolve to the support folder itself; a
    // check of the first path part alone would miss the second.
    for (const std::string address : {"..", "a/../..", ""}) {
        hostile.velmarin = address;
        result = wait(
            destroyProfileData(documents.path().string(), hostile, support.path().string(), mem));
        EXPECT_EQ(result.count(RemovalStep::mlsState), 1u) << address;
    }
    EXPECT_TRUE(fs::exists(support / "x" / "keep"));
    EXPECT_TRUE(fs::exists(support / "mls" / "keep"));
    EXPECT_TRUE(fs::exists(documents / "keep.db"));
    EXPECT_EQ(profiles::toString(RemovalStep::databaseKey), "databaseKey");
}

TEST_F(Profiles, ProfileNeededForNamesOnlyAnotherExistingProfile) {
    ProfileRegistryDoc d;
    ProfileEntry a, b;
    a.id = "pa";
    b.id = "pb";
    d.entries = {a, b};
    d.activeProfileId = "pa";
    // pa is active and pz has no entry. Only c-other points to a profile that exists and is not
    // active, so it alone yields an id.
    d.conversationIndex = {{"c-own", "pa"}, {"c-other", "pb"}, {"c-gone", "pz"}};
    EXPECT_EQ(profiles::profileNeededFor(d, "c-own"), std::nullopt);
    EXPECT_EQ(profiles::profileNeededFor(d, "c-unindexed"), std::nullopt);
    EXPECT_EQ(profiles::profileNeededFor(d, "c-gone"), std::nullopt);
    EXPECT_EQ(profiles::profileNeededFor(d, "c-other"), "pb");
}

TEST_F(Profiles, ATapForAnotherProfilesConversationSwitchesFirst) {
    const Session a = session("e1", "ann.test", NoAccount{});
    const Session b = session("e2", "bob.test", NoAccount{});
    store({a, b});
    restartWithEnvironment();
    ASSERT_EQ(authenticated()->enrollmentId, "e1");
    // Indexing files c1 under the profile active at this moment, that of e1, so e2 may be
    // activated only afterwards.
    wait(pairing().indexConversations({"c1"}));
    wait(pairing().activate(entryOf("e2").id));
    ASSERT_EQ(authenticated()->enrollmentId, "e2");
    // Asking whether the conversation exists is what triggers the switch, so e1 must be active
    // again once the answer is in.
    EXPECT_TRUE(wait(c->read(routing::conversationExistsProvider)("c1")));
    EXPECT_EQ(authenticated()->enrollmentId, "e1");
}

}  // namespace
}  // namespace velmarin::providers::testing
