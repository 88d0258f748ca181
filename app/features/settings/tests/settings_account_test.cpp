// The account rows' flows over a paired device of the loopback host, the
// account server and real encrypted databases in a temporary directory:
// sign-out, the deletion and the local wipe after it.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/data/multi_session_storage.h"
#include "app/features/settings/account_tiles_model.h"
#include "app/features/settings/tests/settings_world.h"
#include "app/profiles/profile_stores.h"
#include "app/providers/database_providers.h"
#include "app/providers/onboarding.h"
#include "app/providers/profile_switch.h"
#include "test_support/test_support.h"
#include "toolkit/log/logger.h"

namespace velmarin::settings {
namespace {

namespace fs = std::filesystem;
using models::KnownAccount;
using models::NoAccount;
using providers::testing::MemoryKeyValueStore;

using testing::kProfile;

// Runs sign-out, deletion and the local wipe on a whole container and judges them by what remains:
// keys in mem, database files, and requests at the host. Sign-ins and sessions are put in place
// before start(), while openStores() and signedInService() work on the running container. Sign-out
// and the wipe go step by step, and a failing step logs one line without stopping the later ones.
// The lines vector therefore stands for the failed steps, and an empty one means that none was
// reported.
struct AccountFlows : testing::SettingsWorld {
    std::vector<std::string> lines;
    // The callback reaches lines through this, so lines is declared first and the destructor has
    // to unsubscribe before the fixture's members go. The name filter keeps other loggers from
    // upsetting the counts.
    std::uint64_t logId = log::subscribe([this](const log::LogRecord& r) {
        if (r.loggerName == "velmarin.account") lines.push_back(r.message);
    });
    ~AccountFlows() override { log::unsubscribe(logId); }

    // Both databases of the main profile exist, with an account profile.
    void openStores() {
        // A fatal assertion needs a function returning void, and it leaves only openStores(), not
        // the calling test.
        ASSERT_TRUE(wait(c->read(providers::messageDbProvider)->ensureOpen()));
        models::AccountProfile p;
        p.userId = "B";
        p.email = "b@example.org";
        wait(c->read(providers::accountRepositoryProvider)->saveProfile(p));
    }
    std::optional<models::AccountProfile> storedProfile() {
        return wait(c->read(providers::accountRepositoryProvider)->loadProfile());
    }
    void signedInService() { wait(c->read(providers::identityServiceProvider)->initialize()); }
    // Reads through a fresh TokenStore over mem, so it shows what is stored and not what a
    // provider still holds.
    std::optional<std::string> activeAccount() {
        return wait(identity::TokenStore(mem).activeAccount());
    }
};

TEST_F(AccountFlows, SignOutEndsTheAccountItsPairingsAndItsTables) {
    signIn("B");
    // Only e1 is bound to the account being signed out, so it alone is revoked and removed, while
    // e2 stays.
    store({session("e1", "ann.test", KnownAccount{"B"}), session("e2", "cat.test", NoAccount{})});
    mem->put(providers::kChatOnlyOptInKey, "true");
    start();
    ASSERT_TRUE(authenticated());
    openStores();

    EXPECT_TRUE(wait(signOutOfAccount(*c)));
    EXPECT_EQ(activeAccount(), std::nullopt);
    EXPECT_EQ(revoked(), std::vector<std::string>{"e1"});
    ASSERT_EQ(stored().size(), 1u);  // the one under no account stays
    EXPECT_EQ(stored()[0].enrollmentId, "e2");
    EXPECT_EQ(storedProfile(), std::nullopt);
    EXPECT_FALSE(mem->contains(providers::kChatOnlyOptInKey));
    EXPECT_TRUE(file(profiles::ProfileStores::messagesDb(kProfile)));  // messages stay
    EXPECT_TRUE(lines.empty());
}

TEST_F(AccountFlows, SignOutWithoutASubjectLeavesPairingsAndStillClearsTheTables) {
    // Bound to an account that is not signed in here.
    store({session("e1", "ann.test", KnownAccount{"B"})});
    start();
    openStores();

    // No account is signed in, so there is no subject to match the session's "B" against. That
    // counts as nothing to do rather than as a failure, hence true.
    EXPECT_TRUE(wait(signOutOfAccount(*c)));
    EXPECT_EQ(stored().size(), 1u);
    EXPECT_TRUE(hostApi.revocations.empty());
    EXPECT_EQ(storedProfile(), std::nullopt);
}

TEST_F(AccountFlows, AFailingSignOutStepIsLoggedAndTheLaterStepsStillRun) {
    signIn("B");
    store({session("e1", "ann.test", KnownAccount{"B"})});
    mem->put(providers::kChatOnlyOptInKey, "true");
    start();
    ASSERT_TRUE(authenticated());
    openStores();
    // Writing and removing are both refused, so the step fails whether it would store a shorter
    // list or drop the key.
    mem->failOn(MemoryKeyValueStore::Op::write, data::MultiSessionStorage::kSessionsKey);
    mem->failOn(MemoryKeyValueStore::Op::remove, data::MultiSessionStorage::kSessionsKey);

    EXPECT_FALSE(wait(signOutOfAccount(*c)));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "sign-out step \"sessions\" failed: keyring refused");
    EXPECT_EQ(activeAccount(), std::nullopt);
    EXPECT_EQ(storedProfile(), std::nullopt);
    EXPECT_FALSE(mem->contains(providers::kChatOnlyOptInKey));

    // Tried again, it finishes.
    mem->clearFailures();
    // The first attempt already took the account out of the token store, so a repeat has to
    // succeed from that half-finished state.
    EXPECT_TRUE(wait(signOutOfAccount(*c)));
}

TEST_F(AccountFlows, ARefusedDeletionChangesNothingOnTheDevice) {
    signIn("B");
    store({session("e1", "ann.test", KnownAccount{"B"})});
    start();
    ASSERT_TRUE(authenticated());
    openStores();
    signedInService();
    // The whole store is compared later, so a key added, changed or removed by a refused deletion
    // would show.
    const auto keysBefore = mem->entries();

    struct Case {
        std::optional<int> status;
        DeleteOutcome outcome;
    };
    // 403 reads as an expired sign-in, 500 and 409 as a plain failure. The cases share one
    // fixture, so each also relies on the one before having left the sign-in usable.
    for (const Case& k : {Case{403, DeleteOutcome::signInExpired}, Case{500, DeleteOutcome::failed},
                          Case{409, DeleteOutcome::failed}}) {
        account.host.on("DELETE", "/me/account", test::Reply::status(*k.status));
        EXPECT_EQ(wait(deleteAccountAndWipe(*c)), k.outcome) << *k.status;
    }
    EXPECT_FALSE(account.state.deleted);
    EXPECT_EQ(mem->entries(), keysBefore);
    EXPECT_TRUE(file(profiles::ProfileStores::messagesDb(kProfile)));
    EXPECT_TRUE(file(profiles::ProfileStores::accountDb(kProfile)));
    EXPECT_TRUE(storedProfile().has_value());
    EXPECT_EQ(stored().size(), 1u);
    // The streamed message is evaluated only if the check fails, when lines has an entry, so
    // lines[0] is never read from an empty vector.
    EXPECT_TRUE(lines.empty()) << lines[0];
    // A 401 has the account client try a refresh first; it still reads as
    // an expired sign-in and leaves the local stores alone.
    account.host.on("DELETE", "/me/account", test::Reply::status(401));
    EXPECT_EQ(wait(deleteAccountAndWipe(*c)), DeleteOutcome::signInExpired);
    EXPECT_TRUE(file(profiles::ProfileStores::messagesDb(kProfile)));
    EXPECT_EQ(stored().size(), 1u);
}

TEST_F(AccountFlows, ADeletionWipesEveryProfileAndGoesOnPastAFailingStep) {
    signIn("B");
    store({session("e1", "ann.test", KnownAccount{"B"})});
    start();
    ASSERT_TRUE(authenticated());
    openStores();
    signedInService();
    // Three profiles in the registry, each with its files and keys.
    profiles::ProfileRegistryDoc doc;
    for (const char* id : {"p-one", "p-two", "p-three"}) {
        profiles::ProfileEntry e;
        e.id = id;
        // Drops the "p-" prefix: "p-one" becomes "one.test", which gives the key
        // "velmarin_face_asked_one.test" checked below.
        e.velmarin = std::string(id).substr(2) + ".test";
        doc.entries.push_back(e);
        // Plain text is enough here, since these files only need to exist to be deleted.
        test::writeFile(documents / profiles::ProfileStores::messagesDb(id), "db");
        mem->put(profiles::ProfileStores::dbKey(id), "key");
        mem->put("velmarin_face_asked_" + e.velmarin, "true");
    }
    c->read(providers::profileRegistryDocProvider.notifier())->setState(doc);
    mem->put(providers::kChatOnlyOptInKey, "true");
    // Refusing the removal alone is enough, because the wipe drops the whole session list instead
    // of rewriting it.
    mem->failOn(MemoryKeyValueStore::Op::remove, data::MultiSessionStorage::kSessionsKey);

    // The outcome tells how the deletion at the server went; a local step that fails is only
    // logged.
    EXPECT_EQ(wait(deleteAccountAndWipe(*c)), DeleteOutcome::deleted);
    EXPECT_TRUE(account.state.deleted);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "local wipe step \"sessions\" failed: keyring refused");
    EXPECT_FALSE(file(profiles::ProfileStores::messagesDb(kProfile)));
    EXPECT_FALSE(file(profiles::ProfileStores::accountDb(kProfile)));
    for (const char* id : {"p-one", "p-two", "p-three"}) {
        EXPECT_FALSE(file(profiles::ProfileStores::messagesDb(id))) << id;
        EXPECT_FALSE(mem->contains(profiles::ProfileStores::dbKey(id))) << id;
    }
    EXPECT_FALSE(mem->contains("velmarin_face_asked_one.test"));
    EXPECT_EQ(activeAccount(), std::nullopt);
    EXPECT_FALSE(mem->contains(providers::kChatOnlyOptInKey));
    // No revocation goes out: the account is gone at the server.
    EXPECT_TRUE(hostApi.revocations.empty());
}

TEST_F(AccountFlows, AWipeStepOfAProfileThatFailsNamesItsId) {
    profiles::ProfileRegistryDoc doc;
    for (const char* id : {"p-one", "p-two"}) {
        profiles::ProfileEntry e;
        e.id = id;
        e.velmarin = std::string(id) + ".test";
        doc.entries.push_back(e);
        mem->put(profiles::ProfileStores::dbKey(id), "key");
    }
    c->read(providers::profileRegistryDocProvider.notifier())->setState(doc);
    // Refuses a single profile's key, so the log line must carry that id and p-two must still be
    // wiped.
    mem->failOn(MemoryKeyValueStore::Op::remove, profiles::ProfileStores::dbKey("p-one"));
    // Called directly, so neither a sign-in nor the account server takes part.
    wait(wipeLocalState(*c));
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
    // reason after it open.
    EXPECT_EQ(lines[0].rfind("local wipe step \"profile p-one\" failed: ", 0), 0u) << lines[0];
    EXPECT_FALSE(mem->contains(profiles::ProfileStores::dbKey("p-two")));
}

TEST(DeleteWord, TrimmedAndUpperCasedInTheDialogsLanguage) {
    const l10n::AppLocalizations en(l10n::Language::en), de(l10n::Language::de);
    EXPECT_EQ(deleteConfirmationWord(en), "DELETE");
    EXPECT_EQ(deleteConfirmationWord(de), "LÖSCHEN");
    // The texts are held by reference, so en and de must outlive the cases.
    struct Case {
        const char* typed;
        const l10n::AppLocalizations& texts;
        bool matches;
    };
    // "  delete \n" loses its outer whitespace and becomes "DELETE", a match. The blank inside "de
    // lete" stays, so that one fails. " löschen " needs ö raised to Ö, and "loschen" shows that
    // the umlaut is not folded to o. Each word counts only in its own language.
    for (const Case& k :
         {Case{"  delete \n", en, true}, Case{"DELETE", en, true}, Case{"delet", en, false},
          Case{"de lete", en, false}, Case{"", en, false}, Case{" löschen ", de, true},
          Case{"LÖSCHEN", de, true}, Case{"loschen", de, false}, Case{"delete", de, false},
          Case{"löschen", en, false}})
        EXPECT_EQ(deleteWordMatches(k.typed, deleteConfirmationWord(k.texts)), k.matches)
            << k.typed;
}

}  // namespace
}  // namespace velmarin::settings
