/*
 * Runs the account store through its public calls and compares the answers with what a raw
 * connection, the directory and the keyring show. The fixture supplies paths, keys and the
 * environment, so a test can plant an old file or key first and build the store on top of it. A
 * raw connection to a store's own path is opened before the store exists or after it has closed.
 * The last three tests pair the account store with the message store, because both take their
 * encryption key from one keyring entry, which has to outlive the first of the two files.
 */
#include "app/data/account/account_repository.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "app/data/local/message_db.h"
#include "app/data/local/set_aside.h"
#include "app/data/local/tests/store_fixture.h"
#include "toolkit/async/microtask.h"

namespace velmarin::data {
namespace {

namespace fs = std::filesystem;
using async::waitFor;
using models::AccountProfile;
using models::DateTime;
using models::OwnedVelmarin;
using testing::StoreFixture;

// Names go into the list as given, duplicates included, which lets a test provoke a constraint
// failure in saveProfile.
AccountProfile profileWith(std::vector<std::string> velmarins) {
    AccountProfile p;
    p.userId = "u1";
    p.email = "u1@example.org";
    p.displayName = "U One";
    p.fetchedAt = DateTime::fromUnixMicros(1500);  // 1970-01-01T00:00:00.0015Z
    int64_t n = 0;
    for (auto& v : velmarins) {
        OwnedVelmarin owned;
        owned.velmarin = std::move(v);
        owned.operatorBaseUrl = "https://op.example.org";
        // Ends in half a millisecond, which the stored milliseconds cannot hold, so the rounding
        // shows. The first name gets -1500 microseconds, just before the epoch, the second
        // 998,500.
        owned.enrolledAt = DateTime::fromUnixMicros(-1500 + 1'000'000 * n++);
        p.velmarins.push_back(std::move(owned));
    }
    return p;
}

// Sorted by name, so a literal list compared with the result must be in the same order.
std::vector<std::string> tables(sqlite::Database& db) {
    std::vector<std::string> out;
    auto s = db.prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    while (s.step())
        out.push_back(s.columnText(0));
    return out;
}

// Each version adds its tables to those of the one before: 1 has the two account tables, 2 adds
// preferences and mutes, 3 adds location consents. The INSERT statements name no columns, so their
// values must follow the column order of the CREATE statements.
void buildOldAccountFile(const fs::path& path, const std::vector<uint8_t>& key, int version) {
    auto db = StoreFixture::openRaw(path, key);
    db.exec(
        "CREATE TABLE account_profile (user_id TEXT PRIMARY KEY, email TEXT NOT NULL, "
        "display_name TEXT, avatar_id TEXT, fetched_at INTEGER NOT NULL)");
    db.exec(
        "CREATE TABLE account_velmarin (user_id TEXT NOT NULL, velmarin TEXT NOT NULL, "
        "operator_base_url TEXT, enrolled_at INTEGER NOT NULL, PRIMARY KEY (user_id, velmarin))");
    db.exec("INSERT INTO account_profile VALUES ('u0', 'old@example.org', NULL, NULL, 42)");
    // Times in these tables are milliseconds: the 7 has to come back as 7000 microseconds.
    db.exec("INSERT INTO account_velmarin VALUES ('u0', 'v0@host', NULL, 7)");
    if (version >= 2) {
        db.exec(
            "CREATE TABLE notification_prefs (id INTEGER PRIMARY KEY CHECK (id = 1), preview TEXT "
            "NOT NULL, hide_on_lock_screen INTEGER NOT NULL, enabled INTEGER NOT NULL)");
        db.exec(
            "CREATE TABLE conversation_mutes (conversation_id TEXT PRIMARY KEY, muted_until TEXT "
            "NOT NULL)");
        db.exec("INSERT INTO notification_prefs VALUES (1, 'full', 0, 1)");
    }
    if (version >= 3) {
        db.exec(
            "CREATE TABLE location_consents (subject TEXT PRIMARY KEY, granted INTEGER NOT NULL, "
            "copy_version INTEGER NOT NULL, decided_at INTEGER NOT NULL)");
        db.exec("INSERT INTO location_consents VALUES ('s', 1, 2, 3)");
    }
    // A new SQLite file reports version 0, so the number must be set for the store to see a file
    // of this age.
    db.setUserVersion(version);
}

// The two versions lack different tables, so the runs enter the upgrade at different steps.
TEST(AccountRepository, OldFilesUpgradeWithTheirRows) {
    for (int version : {1, 3}) {
        SCOPED_TRACE("version " + std::to_string(version));
        StoreFixture f;
        const auto key = f.putKey(5);
        buildOldAccountFile(f.accountPath(), key, version);
        auto repo = std::make_shared<AccountRepository>(f.environment());
        auto loaded = waitFor(repo->loadProfile());
        ASSERT_TRUE(loaded.has_value());
        EXPECT_EQ(loaded->email, "old@example.org");
        ASSERT_EQ(loaded->velmarins.size(), 1u);
        EXPECT_EQ(loaded->velmarins[0].enrolledAt.unixMicros(), 7000);
        // Version 1 had no consent table, so the upgrade leaves it empty; the row planted in
        // version 3 must survive.
        EXPECT_EQ(waitFor(repo->locationConsentRows()).size(), version >= 3 ? 1u : 0u);
        // sharing_consents is in neither old file and conversation_mutes only in the version 3
        // one, so these two writes depend on tables the upgrade has to make.
        waitFor(repo->saveSharingConsent(1, DateTime::fromUnixMicros(2000), true, "tier"));
        waitFor(repo->setConversationMute("c", DateTime::fromUnixMicros(0)));
        waitFor(repo->close());

        auto raw = StoreFixture::openRaw(f.accountPath(), key);
        // The literal equals kSchemaVersion. Raising the version means changing it here, and any
        // new table has to join the sorted list below.
        EXPECT_EQ(raw.userVersion(), 6);
        EXPECT_EQ(tables(raw),
                  (std::vector<std::string>{
                      "account_profile", "account_velmarin", "conversation_mutes", "live_shares",
                      "location_consents", "location_outbox", "location_sent", "location_state",
                      "location_zones", "notification_prefs", "sharing_consents"}));
    }
}

// Goes from no profile to two Velmarins, then one, then a save that fails; each step builds on the
// rows the previous one left.
TEST(AccountRepository, ProfileRoundTripsWithMillisecondTimes) {
    StoreFixture f;
    auto repo = std::make_shared<AccountRepository>(f.environment());
    EXPECT_FALSE(waitFor(repo->loadProfile()).has_value());
    waitFor(repo->saveProfile(profileWith({"a@host", "b@host"})));
    auto loaded = waitFor(repo->loadProfile());
    ASSERT_TRUE(loaded.has_value());
    // 1500 microseconds are stored as 1 millisecond and come back as 1000.
    EXPECT_EQ(loaded->fetchedAt.unixMicros(), 1000);
    EXPECT_TRUE(loaded->fetchedAt.isUtc());
    EXPECT_EQ(loaded->fetchedAt.toIso8601(), "1970-01-01T00:00:00.001Z");
    // The first enrolment, -1500 microseconds, lies between -2 and -1 milliseconds; cutting off
    // the fraction would give -1000 instead.
    ASSERT_EQ(loaded->velmarins.size(), 2u);
    // Rounded towards negative infinity.
    EXPECT_EQ(loaded->velmarins[0].enrolledAt.unixMicros(), -2000);
    EXPECT_EQ(loaded->displayName, "U One");

    // A save replaces the whole list: b@host must be gone, not merged with the new entry.
    waitFor(repo->saveProfile(profileWith({"a@host"})));
    EXPECT_EQ(waitFor(repo->loadProfile())->velmarins.size(), 1u);
    // A list naming one Velmarin twice fails and leaves the previous cache.
    EXPECT_THROW(waitFor(repo->saveProfile(profileWith({"x@host", "x@host"}))),
                 sqlite::SqliteError);
    // The failed save has to roll back as a whole. Had the old rows been dropped for good before
    // the second x@host was met, a@host would be missing here.
    auto kept = waitFor(repo->loadProfile());
    ASSERT_EQ(kept->velmarins.size(), 1u);
    EXPECT_EQ(kept->velmarins[0].velmarin, "a@host");
}

// Fills each kind of row first, so the checks after clearProfile show which go (the profile and
// both consents) and which stay (preferences and mutes).
TEST(AccountRepository, ClearProfileKeepsPreferencesAndMutes) {
    StoreFixture f;
    auto repo = std::make_shared<AccountRepository>(f.environment());
    waitFor(repo->saveProfile(profileWith({"a@host"})));
    waitFor(repo->saveNotificationPrefsRow(true, false, "names"));
    // All three values differ from the first save, so anything left over from it would show below.
    waitFor(repo->saveNotificationPrefsRow(false, true, "none"));
    waitFor(repo->setConversationMute("c1", DateTime::fromUnixMicros(5'000'000)));
    waitFor(repo->setConversationMute("c2", DateTime::fromUnixMicros(6'000'000)));
    // No end time lifts the mute. For a conversation that has none, as on the next line, the call
    // must pass without an error.
    waitFor(repo->setConversationMute("c2", std::nullopt));
    waitFor(repo->setConversationMute("none", std::nullopt));
    waitFor(repo->saveLocationConsent(3, DateTime::fromUnixMicros(9'999), true, "me"));
    waitFor(repo->saveSharingConsent(1, DateTime::fromUnixMicros(0), false, "coarse"));

    auto prefs = waitFor(repo->notificationPrefsRow());
    ASSERT_TRUE(prefs.has_value());
    EXPECT_EQ(prefs->at("enabled"), 0);
    EXPECT_EQ(prefs->at("hide_on_lock_screen"), 1);
    EXPECT_EQ(prefs->at("preview"), "none");
    auto consents = waitFor(repo->locationConsentRows());
    ASSERT_EQ(consents.size(), 1u);
    // 9999 microseconds round down to 9; the row map carries the stored number, not a DateTime.
    EXPECT_EQ(consents[0].at("decided_at"), 9);
    EXPECT_EQ(consents[0].at("copy_version"), 3);

    waitFor(repo->clearProfile());
    EXPECT_FALSE(waitFor(repo->loadProfile()).has_value());
    EXPECT_TRUE(waitFor(repo->locationConsentRows()).empty());
    EXPECT_TRUE(waitFor(repo->sharingConsentRows()).empty());
    EXPECT_TRUE(waitFor(repo->notificationPrefsRow()).has_value());
    auto mutes = waitFor(repo->conversationMutes());
    ASSERT_EQ(mutes.size(), 1u);
    EXPECT_EQ(mutes.at("c1").unixMicros(), 5'000'000);
}

// The key cannot be read on the first open, and the store has to remember that: the calls up to
// destroyStore finish without throwing, and the reads come back empty.
TEST(AccountRepository, FailedOpenMakesEveryOperationEmptyUntilDestroy) {
    StoreFixture f;
    f.keyring->failOn(keyring::MemoryKeyValueStore::Op::read, f.keyName());
    auto repo = std::make_shared<AccountRepository>(f.environment());
    waitFor(repo->saveProfile(profileWith({"a@host"})));
    EXPECT_TRUE(repo->isUnavailable());
    // The keyring works again from here, so whatever stays empty below does so because of the
    // remembered failure, not a new one.
    f.keyring->clearFailures();
    // No second open: the flag stays.
    EXPECT_FALSE(waitFor(repo->loadProfile()).has_value());
    waitFor(repo->clearProfile());
    waitFor(repo->saveNotificationPrefsRow(true, true, "x"));
    EXPECT_FALSE(waitFor(repo->notificationPrefsRow()).has_value());
    waitFor(repo->setConversationMute("c", DateTime::fromUnixMicros(1)));
    EXPECT_TRUE(waitFor(repo->conversationMutes()).empty());
    waitFor(repo->saveLocationConsent(1, DateTime::fromUnixMicros(1), true, "s"));
    EXPECT_TRUE(waitFor(repo->locationConsentRows()).empty());
    waitFor(repo->saveSharingConsent(1, DateTime::fromUnixMicros(1), true, "t"));
    EXPECT_TRUE(waitFor(repo->sharingConsentRows()).empty());
    EXPECT_EQ(waitFor(repo->database()), nullptr);
    // None of the attempted writes may have created a file.
    EXPECT_FALSE(fs::exists(f.accountPath()));

    // Drops the failed state, so the next getter may try an open again; locationDatabase() goes
    // through the same getter as database().
    waitFor(repo->destroyStore());
    EXPECT_NE(waitFor(repo->locationDatabase()), nullptr);
    EXPECT_FALSE(repo->isUnavailable());
}

// A key that does not fit is handled unlike one that cannot be read: the file is moved aside and a
// new one takes its path, so the store counts as reset but not as unavailable.
TEST(AccountRepository, WrongKeyKeepsTheOldFileAsideAndStartsEmpty) {
    StoreFixture f;
    const auto oldKey = f.putKey(1);
    {
        auto repo = std::make_shared<AccountRepository>(f.environment());
        waitFor(repo->saveProfile(profileWith({"a@host"})));
        waitFor(repo->close());
    }
    // Replaces only the keyring entry; the file on disk still needs the first key.
    f.putKey(2);
    auto repo = std::make_shared<AccountRepository>(f.environment());
    EXPECT_FALSE(waitFor(repo->loadProfile()).has_value());
    EXPECT_TRUE(repo->cacheWasReset());
    EXPECT_FALSE(repo->isUnavailable());
    const auto aside = setAsideCopies(f.accountPath());
    ASSERT_EQ(aside.size(), 1u);
    // The copy keeps its old encryption, so it opens with the first key and still has its row.
    auto old = StoreFixture::openRaw(aside[0], oldKey);
    EXPECT_EQ(old.queryText("SELECT user_id FROM account_profile"), "u1");
}

TEST(AccountRepository, ConcurrentFirstUsesShareOneOpen) {
    StoreFixture f;
    auto repo = std::make_shared<AccountRepository>(f.environment());
    // Both getters are called before either result is awaited, so the second call meets the open
    // the first one started.
    auto a = repo->database();
    auto b = repo->liveShareDatabase();
    auto first = waitFor(a);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(waitFor(b), first);
    // The keyring starts without a key, so the first open draws one. A second write would mean
    // that two opens had each made a key, the later replacing the earlier.
    EXPECT_EQ(f.keyring->calls(keyring::MemoryKeyValueStore::Op::write, f.keyName()), 1);
}

// A profile switch closes the store while reads are still waiting for
// their turn on the loop.
TEST(AccountRepository, CloseWhileOperationsWaitLetsThemFinish) {
    StoreFixture f;
    auto repo = std::make_shared<AccountRepository>(f.environment());
    waitFor(repo->saveProfile(profileWith({"a@host"})));
    waitFor(repo->setConversationMute("c1", DateTime::fromUnixMicros(5000000)));
    // The order is the point: both reads are requested before close() and awaited after it, so a
    // close that cut them off would show as an empty answer or an error.
    auto profile = repo->loadProfile();
    auto mutes = repo->conversationMutes();
    auto closing = repo->close();
    auto loaded = waitFor(profile);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->velmarins.size(), 1u);
    EXPECT_EQ(waitFor(mutes).size(), 1u);
    waitFor(closing);
    // Checked only once closing has finished. A close is not a failed open, so the next call may
    // open the file again.
    EXPECT_FALSE(repo->isOpen());
    // Reopened, the store still holds what was written.
    auto again = waitFor(repo->loadProfile());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->velmarins[0].velmarin, "a@host");
}

TEST(ProfileDatabases, BothDatabasesShareOneKeyAndItGoesWithTheLastFile) {
    StoreFixture f;
    auto messages = std::make_shared<MessageDb>(f.environment());
    auto account = std::make_shared<AccountRepository>(f.environment());
    // First opens at the same moment draw one key between them.
    auto m = messages->ensureOpen();
    auto a = account->database();
    EXPECT_TRUE(waitFor(m));
    EXPECT_NE(waitFor(a), nullptr);
    EXPECT_EQ(f.keyring->calls(keyring::MemoryKeyValueStore::Op::write, f.keyName()), 1);
    const auto key = f.storedKey();
    ASSERT_EQ(key.size(), 32u);
    // Closed first, so that the raw connections below do not share the files with the stores.
    waitFor(messages->close());
    waitFor(account->close());
    EXPECT_NO_THROW(StoreFixture::openRaw(f.messagesPath(), key));
    EXPECT_NO_THROW(StoreFixture::openRaw(f.accountPath(), key));

    waitFor(messages->destroy());
    // The account file still needs the key, so destroying the messages alone must leave the entry
    // in place.
    EXPECT_TRUE(f.keyring->contains(f.keyName()));
    // The account database still opens with its key.
    EXPECT_FALSE(waitFor(account->loadProfile()).has_value());
    // No profile was saved, so the empty answer above proves nothing by itself; a lost key would
    // show here as a reset.
    EXPECT_FALSE(account->cacheWasReset());
    waitFor(account->destroyStore());
    EXPECT_FALSE(fs::exists(f.accountPath()));
    EXPECT_FALSE(f.keyring->contains(f.keyName()));
}

TEST(ProfileDatabases, FilesAreReadableByTheirOwnerOnly) {
    // Under 022 a file created with mode 0666 ends up as 0644, readable by everyone, so the 0600
    // expected below has to come from the stores. The mask belongs to the whole process and is put
    // back once both files exist.
    const mode_t old = ::umask(022);
    StoreFixture f;
    auto messages = std::make_shared<MessageDb>(f.environment());
    auto account = std::make_shared<AccountRepository>(f.environment());
    EXPECT_TRUE(waitFor(messages->ensureOpen()));
    waitFor(account->saveProfile(profileWith({"a.example"})));
    ::umask(old);
    for (const auto& file : {f.messagesPath(), f.accountPath()}) {
        ASSERT_TRUE(fs::exists(file));
        EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write)
            << file;
    }
    waitFor(messages->close());
    waitFor(account->close());
}

// The old layout is two files without a profile in their names and one keyring entry for both; the
// stores of profile abc have to take over all three.
TEST(ProfileDatabases, StoresFromBeforeProfilesMoveToTheProfile) {
    StoreFixture f;
    const std::vector<uint8_t> legacyKey(32, 0x42);
    f.keyring->put("db_cache_key", crypto::base64Encode(legacyKey));
    {
        auto raw = StoreFixture::openRaw(f.dir / "velmarin_messages.db", legacyKey);
        raw.exec(
            "CREATE TABLE messages (id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL, "
            "seq INTEGER NOT NULL, role TEXT NOT NULL, blocks_json TEXT NOT NULL, "
            "created_at TEXT NOT NULL, velmarin TEXT NOT NULL)");
        raw.exec("CREATE INDEX idx_messages_conv ON messages (conversation_id, seq)");
        raw.exec(
            "INSERT INTO messages VALUES ('m1', 'c1', 1, 'user', '[]', "
            "'2024-01-01T00:00:00.000Z', 'me@host')");
        raw.setUserVersion(1);
    }
    // Version 3, so the account file has to be both moved and upgraded on its first open.
    buildOldAccountFile(f.dir / "velmarin_account.db", legacyKey, 3);

    auto env =
        profileStoreEnvironment([] { return async::Future<ProfileId>::ready(std::string("abc")); },
                                f.keyring, [&f] { return f.dir.path(); });
    auto messages = std::make_shared<MessageDb>(env);
    auto account = std::make_shared<AccountRepository>(env);
    // Both first uses start before either is awaited, so neither store can count on the other
    // having finished its move.
    auto got = messages->getMessages("c1");
    auto profile = account->loadProfile();
    EXPECT_EQ(waitFor(got).size(), 1u);
    ASSERT_TRUE(waitFor(profile).has_value());
    // Runs what is still queued after the answers arrived, so the checks for leftover files and
    // keys do not come too early.
    async::runUntilIdle();

    EXPECT_TRUE(fs::exists(f.dir / "velmarin_messages.abc.db"));
    EXPECT_TRUE(fs::exists(f.dir / "velmarin_account.abc.db"));
    EXPECT_FALSE(fs::exists(f.dir / "velmarin_messages.db"));
    EXPECT_FALSE(fs::exists(f.dir / "velmarin_account.db"));
    // The same key under the profile's name: the moved files are still encrypted with it, and a
    // newly drawn one would not open them.
    EXPECT_EQ(f.keyring->entries().at("db_cache_key.abc"), crypto::base64Encode(legacyKey));
    // Both legacy files are gone: the legacy key goes too.
    EXPECT_FALSE(f.keyring->contains("db_cache_key"));
    EXPECT_FALSE(messages->cacheWasReset());
    EXPECT_FALSE(account->cacheWasReset());
}

}  // namespace
}  // namespace velmarin::data
