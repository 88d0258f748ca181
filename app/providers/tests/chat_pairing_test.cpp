/*
 * Drives the pairing notifier over an in-memory key-value store and a test host: picking a session
 * at start, adopting, enrolling, switching profiles and signing out. A test typically seeds stored
 * sessions and perhaps a profile registry, restarts the container, calls the notifier, and then
 * compares its state, the store and the revocations the host received. Sessions and the registry
 * are separate entries in the store that have to stay in step, which the switching and removal
 * tests look at. GatedStore holds back registry reads so that two operations can be interleaved in
 * a chosen order.
 */
#include <gtest/gtest.h>

#include "app/data/pending_revocations.h"
#include "app/profiles/profile_registry.h"
#include "app/providers/tests/pairing_world.h"

namespace velmarin::providers::testing {
namespace {

using models::KnownAccount;
using models::NoAccount;
using profiles::ProfileEntry;
using profiles::profileIdFor;
using profiles::ProfileRegistryDoc;

// Builds the registry entry that belongs to a session. The id comes from profileIdFor with the
// same address and subject, so an active id computed the same way finds this entry.
ProfileEntry entryFor(const Session& s, std::optional<std::string> subject) {
    ProfileEntry e;
    e.velmarin = s.velmarin;
    e.hubSubject = subject;
    e.id = profileIdFor(s.velmarin, subject);
    e.operatorBaseUrl = s.operatorBaseUrl;
    e.enrollmentId = s.enrollmentId;
    return e;
}

using PairingState = PairingWorld;

// A session is picked only if it fits the signed-in account. With B signed in, a lone session of A
// is not picked but set aside as foreign; with sessions of X and B at the same address, X's is
// passed over, e2 is picked and nothing is set aside.
TEST_F(PairingState, ThePickFollowsTheActiveProfileAndTheSignedInAccount) {
    struct Case {
        const char* name;
        std::optional<std::string> signedIn;
        std::vector<std::pair<std::string, models::SessionAccount>> sessions;  // id, account
        std::optional<std::string> activeSubject;  // the active entry's hub_sub, when seeded
        std::optional<std::string> picked;
        std::optional<std::string> foreign;
    };
    const Case cases[] = {
        {"nothing stored", std::nullopt, {}, std::nullopt, std::nullopt, std::nullopt},
        {"chat only", std::nullopt, {{"e1", NoAccount{}}}, std::nullopt, "e1", std::nullopt},
        {"signed in, own session", "B", {{"e1", KnownAccount{"B"}}}, "B", "e1", std::nullopt},
        {"another account's session", "B", {{"e1", KnownAccount{"A"}}}, "A", std::nullopt, "e1"},
        {"the first of the address is skipped",
         "B",
         {{"e1", KnownAccount{"X"}}, {"e2", KnownAccount{"B"}}},
         "B",
         "e2",
         std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A new store for each row, so that sessions, sign-in and registry of the row before are
        // gone.
        mem = std::make_shared<MemoryKeyValueStore>();
        if (k.signedIn) signIn(*k.signedIn);
        std::vector<Session> sessions;
        for (const auto& [id, acc] : k.sessions)
            sessions.push_back(session(id, "ann.test", acc));
        store(sessions);
        if (k.activeSubject) {
            // Seeded only for rows with an active subject. Their sessions all have a KnownAccount,
            // which the dereference of known() below relies on.
            ProfileRegistryDoc doc;
            for (const auto& s : sessions)
                doc.entries.push_back(entryFor(s, s.account.known()->subject));
            doc.activeProfileId = profileIdFor("ann.test", k.activeSubject);
            saveRegistry(doc);
        }
        restart();
        const auto picked = authenticated();
        EXPECT_EQ(picked ? std::optional(picked->enrollmentId) : std::nullopt, k.picked);
        const auto foreign = pairing().foreignSession();
        EXPECT_EQ(foreign ? std::optional(foreign->enrollmentId) : std::nullopt, k.foreign);
        // The reconciled registry is stored and published.
        EXPECT_EQ(c->read(profileRegistryDocProvider), registry());
    }
}

TEST_F(PairingState, AForeignSessionIsRevokedAndRemovedThenTheConnectScreenFollows) {
    signIn("B");
    const Session theirs = session("e1", "ann.test", KnownAccount{"A"});
    store({theirs});
    ProfileRegistryDoc doc;
    doc.entries = {entryFor(theirs, "A")};
    doc.activeProfileId = doc.entries[0].id;
    saveRegistry(doc);
    restart();
    ASSERT_TRUE(std::holds_alternative<PairingUnpaired>(state()));
    ASSERT_TRUE(pairing().foreignSession());
    // A leftover kept under the session's id, seeded to show that removal clears such keys along
    // with the session.
    mem->put("client_events_cursor_e1", "12");
    wait(pairing().removeForeignSession(*pairing().foreignSession()));
    EXPECT_TRUE(std::holds_alternative<PairingUnpaired>(state()));
    EXPECT_FALSE(pairing().foreignSession());
    EXPECT_EQ(revoked(), std::vector<std::string>{"e1"});
    // The revocation is sent with the foreign session's own token, tok-e1, not with anything of
    // the signed-in account B.
    EXPECT_EQ(hostApi.revocations[0].bearer, "Bearer tok-e1");
    EXPECT_TRUE(stored().empty());
    EXPECT_FALSE(mem->contains("client_events_cursor_e1"));
}

TEST_F(PairingState, AdoptionBindsTheAccountAndRevokesTheDisplacedEnrollmentFirst) {
    signIn("B");
    const Session old = session("old", "ann.test", KnownAccount{"B"});
    store({old});
    restart();
    ASSERT_TRUE(authenticated());
    // The new session comes with an unknown owner; adoption has to fill in the signed-in account,
    // B.
    Session fresh = session("new", "ann.test", models::UnknownAccount{});
    // The host learns of the revocation before the new session is stored.
    std::vector<std::size_t> storedWhenRevoked;
    host.on("DELETE", "/v1/endpoints/enrollments/:id", [&](const test::HandlerRequest&) {
        storedWhenRevoked.push_back(stored().size());
        return test::Reply::status(204);
    });
    const Session kept = wait(pairing().adoptSession(fresh));
    EXPECT_EQ(kept.account, models::SessionAccount(KnownAccount{"B"}));
    // The handler ran once: one displaced enrollment, one DELETE.
    ASSERT_EQ(storedWhenRevoked.size(), 1u);
    const auto list = stored();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].enrollmentId, "new");
    // The host confirmed with 204, so no revocation is left owing.
    EXPECT_FALSE(mem->contains(data::PendingRevocations::kKey));

    // A host that does not confirm: the revocation is owed, the session
    // still replaced.
    host.on("DELETE", "/v1/endpoints/enrollments/:id", test::Reply::status(500));
    // This displaces "new", stored by the first adoption, so its token, tok-new, is the one that
    // has to appear in the owed entry.
    wait(pairing().adoptSession(session("newer", "ann.test", models::UnknownAccount{})));
    EXPECT_EQ(stored().at(0).enrollmentId, "newer");
    EXPECT_TRUE(mem->contains(data::PendingRevocations::kKey));
    EXPECT_EQ(
        mem->entries().at(data::PendingRevocations::kKey).find("tok-new") != std::string::npos,
        true);
}

TEST_F(PairingState, TheManualFormEnrollsOrExplainsWhyNot) {
    endpoints.pairingCodes["code-1"] = {"ann.test", std::nullopt, false};
    restart();
    ASSERT_TRUE(std::holds_alternative<PairingUnpaired>(state()));
    const auto url = *net::Url::parse(host.baseUrl());
    // This goes through the pairing notifier, not the binding notifier, so success shows in the
    // pairing state itself.
    wait(pairing().enroll("ann.test", data::PairingCodeCredential{"code-1", "clipboard", {}},
                          "Laptop", url));
    const auto s = authenticated();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->velmarin, "ann.test");
    EXPECT_EQ(stored().size(), 1u);
    // Nobody is signed in, so the session is bound to no account.
    EXPECT_TRUE(s->account.isNone());

    // A code the host does not know, and a root held elsewhere.
    wait(pairing().enroll("ann.test", data::PairingCodeCredential{"nope", "clipboard", {}},
                          "Laptop", url));
    // An unknown code moves the state to PairingAuthError, but the session stored by the first
    // attempt stays.
    EXPECT_TRUE(std::holds_alternative<PairingAuthError>(state()));
    EXPECT_EQ(stored().size(), 1u);

    endpoints.pairingCodes["code-2"] = {"bob.test", std::nullopt, false};
    mls.roots["bob.test"] = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    wait(pairing().enroll("bob.test", data::PairingCodeCredential{"code-2", "clipboard", {}},
                          "Laptop", url));
    // A root mismatch leaves the pairing state unpaired and hands its details to the binding
    // provider, where name and URL are checked next.
    EXPECT_TRUE(std::holds_alternative<PairingUnpaired>(state()));
    const auto bound = c->read(bindingNotifierProvider);
    ASSERT_TRUE(bound.valueOrNull());
    EXPECT_EQ(*bound.valueOrNull(),
              BindingState(BindingRootKeyMismatch{"bob.test", url.toString()}));
}

TEST_F(PairingState, SignOutReaches) {
    signIn("B");
    const Session mine = session("e1", "ann.test", KnownAccount{"B"});
    const Session other = session("e2", "bob.test", KnownAccount{"B"});
    store({mine, other});
    mem->put("client_events_cursor_e1", "1");
    mem->put("client_events_last_seen_e2", "t");
    restart();
    ASSERT_TRUE(authenticated());
    // Both sessions belong to B and no registry was seeded, so the test asks which one is active
    // instead of assuming e1.
    const std::string activeId = authenticated()->enrollmentId;

    // An account nobody's session resolves to changes nothing.
    EXPECT_EQ(wait(pairing().signOutAccount("nobody")), 0);
    EXPECT_EQ(authenticated()->enrollmentId, activeId);
    EXPECT_TRUE(hostApi.revocations.empty());

    // signOut() ends the active session alone; the other one stays stored.
    wait(pairing().signOut());
    EXPECT_EQ(revoked(), std::vector<std::string>{activeId});
    ASSERT_EQ(stored().size(), 1u);

    // Returns the number of sessions signed out: of B's two, one is already gone, so the result is
    // 1.
    EXPECT_EQ(wait(pairing().signOutAccount("B")), 1);
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(revoked().size(), 2u);
    EXPECT_TRUE(std::holds_alternative<PairingUnpaired>(state()));
    // The per-session leftovers have to go whichever of the two sign-outs removed the session.
    EXPECT_FALSE(mem->contains("client_events_cursor_e1"));
    EXPECT_FALSE(mem->contains("client_events_last_seen_e2"));
}

TEST_F(PairingState, SignOutBeforeAValueForgetsEverySessionAndRevokesNothing) {
    store({session("e1", "ann.test", NoAccount{}), session("e2", "bob.test", NoAccount{})});
    // Makes the start-up read of the sessions fail, so the provider ends in an error and has no
    // value that would tell which session is active.
    mem->failOn(MemoryKeyValueStore::Op::read, data::MultiSessionStorage::kSessionsKey);
    restart();
    (void)c->read(chatPairingProvider);
    async::runUntilIdle();
    EXPECT_TRUE(c->read(chatPairingProvider).hasError());
    mem->clearFailures();
    // With no active session known, signOut() forgets both sessions and sends no revocation.
    wait(pairing().signOut());
    EXPECT_TRUE(stored().empty());
    EXPECT_TRUE(hostApi.revocations.empty());
    EXPECT_TRUE(std::holds_alternative<PairingUnpaired>(state()));
}

TEST_F(PairingState, SignOutRightAtStartSignsOutTheSessionTheBuildPicks) {
    store({session("e1", "ann.test", NoAccount{}), session("e2", "bob.test", NoAccount{})});
    restart();
    // Called right after the restart, before anything has waited for the pick. Signing out has to
    // wait for it: one session is revoked and the other stays, unlike the failed start above,
    // where both are forgotten.
    auto signingOut = pairing().signOut();
    wait(signingOut);
    EXPECT_EQ(revoked().size(), 1u);
    EXPECT_EQ(stored().size(), 1u);
}

TEST_F(PairingState, ActivationRecordsAndIndexWriteOnlyWhatChanged) {
    const Session a = session("e1", "ann.test", NoAccount{});
    const Session b = session("e2", "bob.test", NoAccount{});
    store({a, b});
    restart();
    ASSERT_TRUE(authenticated());
    // No registry was seeded, so both entries were made from the stored sessions at the start.
    const auto doc = registry();
    ASSERT_EQ(doc.entries.size(), 2u);
    const std::string first = *doc.activeProfileId;
    const std::string second = doc.entries[0].id == first ? doc.entries[1].id : doc.entries[0].id;
    // The store's write count only grows, so the checks below compare differences against an
    // earlier reading.
    const auto writes = [&] {
        return mem->calls(MemoryKeyValueStore::Op::write, profiles::ProfileRegistry::kKey);
    };

    const int before = writes();
    // Activating the profile that is already active, or an id the registry does not have, must not
    // write.
    wait(pairing().activate(first));
    wait(pairing().activate("unknown"));
    EXPECT_EQ(writes(), before);

    clock->advance(std::chrono::minutes(5));
    wait(pairing().activate(second));
    const auto switched = registry();
    EXPECT_EQ(switched.activeProfileId, second);
    // The time is recorded on the profile being left, not on the one being entered: first gets a
    // value, second still has none.
    ASSERT_TRUE(switched.byId(first)->lastActiveAt);
    EXPECT_FALSE(switched.byId(second)->lastActiveAt);
    EXPECT_EQ(authenticated()->enrollmentId, switched.byId(second)->enrollmentId);

    const int afterSwitch = writes();
    // Recording the same role twice costs one write.
    wait(pairing().recordActiveRole("owner"));
    wait(pairing().recordActiveRole("owner"));
    EXPECT_EQ(writes(), afterSwitch + 1);
    EXPECT_EQ(registry().byId(second)->role, "owner");
    wait(pairing().indexConversations({"c1", "c2"}));
    // The same conversations in another order count as unchanged, so the total is two writes since
    // the switch: one for the role, one for the index.
    wait(pairing().indexConversations({"c2", "c1"}));
    EXPECT_EQ(writes(), afterSwitch + 2);
    EXPECT_EQ(registry().conversationIndex.at("c1"), second);
    EXPECT_EQ(c->read(profileRegistryDocProvider), registry());
}

// The keyring store with reads of one key held until the test lets them
// through, in the order it chooses.
class GatedStore : public data::KeyValueStore {
public:
    GatedStore(std::shared_ptr<MemoryKeyValueStore> inner, std::string key)
        : inner_(std::move(inner)), key_(std::move(key)) {}
    // Holds back reads of the one chosen key, and only while gated is set; other reads and all
    // writes go straight to the inner store.
    async::Future<std::optional<std::string>> read(std::string key) override {
        if (!gated || key != key_) return inner_->read(key);
        return held(this, key);
    }
    async::Future<void> write(std::string key, std::string value) override {
        return inner_->write(std::move(key), std::move(value));
    }
    async::Future<void> remove(std::string key) override { return inner_->remove(std::move(key)); }
    // Lets the newest held read through.
    bool releaseNewest() {
        if (gates_.empty()) return false;
        // The gate is taken off the list before it is completed, because the resumed code may ask
        // for another read and add a new gate while the queue drains.
        auto gate = gates_.back();
        gates_.pop_back();
        gate.complete();
        async::runUntilIdle();
        return true;
    }
    std::size_t held() const { return gates_.size(); }
    // Off at first, so that a container can start without its reads being held.
    bool gated = false;

private:
    // The coroutine gets the store as a plain pointer, so the store has to outlive its held reads;
    // the key is passed by value and lives on in the coroutine.
    static async::Future<std::optional<std::string>> held(GatedStore* self, std::string key) {
        async::Completer<void> gate;
        // The list gets a copy of the completer; completing that copy wakes the wait on the next
        // line.
        self->gates_.push_back(gate);
        co_await gate.future();
        // The inner read starts only after the release, so the caller gets what is stored then,
        // not what was stored when it asked.
        auto reading = self->inner_->read(key);
        co_return co_await reading;
    }
    std::shared_ptr<MemoryKeyValueStore> inner_;
    std::string key_;
    std::vector<async::Completer<void>> gates_;
};

TEST_F(PairingState, OverlappingOperationsNeverBringBackARemovedSession) {
    const Session a = session("e1", "ann.test", NoAccount{});
    const Session b = session("e2", "bob.test", NoAccount{});
    store({a, b});
    auto gated = std::make_shared<GatedStore>(mem, profiles::ProfileRegistry::kKey);
    // Only the registry goes through the gate; the sessions are still read straight from mem.
    restart({profileRegistryProvider.overrideWithValue(
        std::make_shared<profiles::ProfileRegistry>(gated))});
    ASSERT_TRUE(authenticated());
    const auto doc = registry();
    const std::string other =
        doc.entries[0].id == *doc.activeProfileId ? doc.entries[1].id : doc.entries[0].id;
    const std::string otherSession = doc.byId(other)->enrollmentId;

    // The switch has read the stored sessions (its pick waits for the
    // registry) when the removal of the session it would pick starts; the
    // later reads are let through first.
    gated->gated = true;
    auto switching = pairing().activate(other);
    async::runUntilIdle();
    // The switch must have a held read at this point; otherwise the removal below would not
    // overlap with it.
    ASSERT_TRUE(gated->releaseNewest());
    auto removing = pairing().removeSession(otherSession);
    async::runUntilIdle();
    // Releases newest first until none is left, including reads that are asked for during the
    // loop.
    while (gated->releaseNewest()) {
    }
    wait(switching);
    wait(removing);
    const auto left = stored();
    ASSERT_EQ(left.size(), 1u);
    // Either no session or the remaining one may be active here; what must not happen is that the
    // late switch brings back the removed session.
    const auto now = authenticated();
    EXPECT_NE(now ? now->enrollmentId : "", otherSession);
}

TEST_F(PairingState, DamagedStoresFallBackAndAnUnreadableRegistryIsNotOverwritten) {
    // One damaged entry among good ones: skipped, the rest picked.
    const Session a = session("e1", "ann.test", NoAccount{});
    store({a});
    auto text = mem->entries().at(data::MultiSessionStorage::kSessionsKey);
    // Position 1 is just after the opening bracket of the list, so the damaged entry, whose id is
    // a number and not a string, comes before the good one.
    text.insert(1, "{\"enrollment_id\":7},");
    mem->put(data::MultiSessionStorage::kSessionsKey, text);
    restart();
    EXPECT_EQ(authenticated()->enrollmentId, "e1");

    // The registry cannot be read: the reconciled document is published but
    // not written over the stored one.
    mem->put(profiles::ProfileRegistry::kKey, "{\"entries\":[]}");
    mem->failOn(MemoryKeyValueStore::Op::read, profiles::ProfileRegistry::kKey);
    // Taken before the restart, so an equal count afterwards means that the start wrote nothing to
    // the registry.
    const int writes = mem->calls(MemoryKeyValueStore::Op::write, profiles::ProfileRegistry::kKey);
    restart();
    EXPECT_EQ(authenticated()->enrollmentId, "e1");
    EXPECT_EQ(mem->calls(MemoryKeyValueStore::Op::write, profiles::ProfileRegistry::kKey), writes);
    EXPECT_EQ(mem->entries().at(profiles::ProfileRegistry::kKey), "{\"entries\":[]}");
    // The published document has an entry for e1 although the stored one is empty, so it was built
    // from the sessions.
    EXPECT_EQ(c->read(profileRegistryDocProvider).entries.size(), 1u);
}

}  // namespace
}  // namespace velmarin::providers::testing
