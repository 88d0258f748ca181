/*
 * Checks how a profile gets database files and a key of its own: the names derived from its id,
 * the adoption of a legacy store that carries no id, and the removal of the legacy key afterwards.
 * Adoption moves the database with its side files and copies the legacy key to the profile's key
 * name. The messages and account databases share that key, so it may go only when neither legacy
 * file remains. The tests run on a temporary directory and an in-memory keyring whose failures can
 * be switched on.
 */
#include "app/profiles/profile_stores.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "crypto_core/encoding.h"
#include "test_support/test_support.h"
#include "toolkit/keyring/key_value_store.h"
#include "wait.h"

namespace velmarin::profiles {
namespace {

namespace fs = std::filesystem;
using keyring::MemoryKeyValueStore;
using Op = MemoryKeyValueStore::Op;
using test::wait;

// Builds a well-formed key of 32 equal bytes, so different fill values give keys that are easy to
// tell apart.
std::string key(uint8_t fill) {
    return crypto::base64Encode(std::vector<uint8_t>(32, fill));
}

std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename());
    // Directory iteration has no defined order, so the names are sorted to make lists comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// Without an id the functions give the legacy names, which is how the same code can address both
// stores.
TEST(ProfileStores, NamesEveryStoreAfterTheProfile) {
    EXPECT_EQ(ProfileStores::messagesDb("abc"), "velmarin_messages.abc.db");
    EXPECT_EQ(ProfileStores::accountDb("abc"), "velmarin_account.abc.db");
    EXPECT_EQ(ProfileStores::dbKey("abc"), "db_cache_key.abc");
    EXPECT_EQ(ProfileStores::messagesDb(std::nullopt), "velmarin_messages.db");
    EXPECT_EQ(ProfileStores::accountDb(std::nullopt), "velmarin_account.db");
    EXPECT_EQ(ProfileStores::dbKey(std::nullopt), "db_cache_key");
    // A stored id reaches file names: nothing that could leave the directory.
    for (const char* bad : {"", "../x", "a/b", ".", "..", "a b", "x\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ProfileStores::messagesDb(std::string(bad)), std::invalid_argument);
        EXPECT_THROW(ProfileStores::accountDb(std::string(bad)), std::invalid_argument);
        EXPECT_THROW(ProfileStores::dbKey(std::string(bad)), std::invalid_argument);
    }
}

// The key store is built from mem, so mem has to be declared before it. The directory comes first
// and is therefore destroyed last.
struct Fixture {
    velmarin::test::TempDir dir;
    std::shared_ptr<MemoryKeyValueStore> mem = std::make_shared<MemoryKeyValueStore>();
    std::shared_ptr<crypto::SecureKeyStore> keys = std::make_shared<crypto::SecureKeyStore>(mem);

    void file(const std::string& name, const std::string& body = "x") {
        velmarin::test::writeFile(dir / name, body);
    }
    // The profile's key name is fixed while the file names vary, so adopting messages and then
    // account goes through the same key.
    async::Future<StoreAdoption> adopt(const std::string& legacy = "velmarin_messages.db",
                                       const std::string& own = "velmarin_messages.p1.db") {
        return adoptLegacyStore(dir.path(), keys, legacy, own, "db_cache_key.p1");
    }
};

TEST(AdoptLegacyStore, MovesTheFileWithAllItsSideFilesAndAdoptsTheKeyOnce) {
    Fixture f;
    f.mem->put("db_cache_key", key(1));
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        // The suffix is part of the content, so a side file moved to the wrong name would show up.
        f.file(std::string("velmarin_messages.db") + suffix, std::string("m") + suffix);
    }
    f.file("velmarin_account.db", "a");
    f.file("velmarin_account.db-journal", "aj");

    EXPECT_EQ(wait(f.adopt()), StoreAdoption::adopted);
    // The account store finds the profile's key already in place and equal to the legacy one,
    // which must count as a match, not a conflict.
    EXPECT_EQ(wait(f.adopt("velmarin_account.db", "velmarin_account.p1.db")),
              StoreAdoption::adopted);

    // The listing is exact, so it also shows that the legacy names are gone: files are moved, not
    // copied.
    EXPECT_EQ(
        filesIn(f.dir.path()),
        (std::vector<std::string>{"velmarin_account.p1.db", "velmarin_account.p1.db-journal",
                                  "velmarin_messages.p1.db", "velmarin_messages.p1.db-journal",
                                  "velmarin_messages.p1.db-shm", "velmarin_messages.p1.db-wal"}));
    EXPECT_EQ(velmarin::test::readFile(f.dir / "velmarin_messages.p1.db-journal"), "m-journal");
    EXPECT_EQ(velmarin::test::readFile(f.dir / "velmarin_messages.p1.db-wal"), "m-wal");
    EXPECT_EQ(velmarin::test::readFile(f.dir / "velmarin_account.p1.db"), "a");
    EXPECT_EQ(f.mem->entries().at("db_cache_key.p1"), key(1));
    // Two adoptions but a single write: the second one sees the right key and leaves it alone.
    EXPECT_EQ(f.mem->calls(Op::write, "db_cache_key.p1"), 1);

    // Once adopted, the profile owns its store.
    EXPECT_EQ(wait(f.adopt()), StoreAdoption::alreadyOwn);
}

TEST(AdoptLegacyStore, LeavesTheLegacyStoreWhereItCannotBeAdopted) {
    struct Case {
        const char* name;
        std::optional<std::string> legacyKey;
        std::optional<std::string> profileKey;
        bool legacyFile;
        bool ownFile;
        std::string legacyName;
        StoreAdoption expected;
    };
    // Adoption needs a legacy file, a well-formed legacy key and no store under the profile's
    // name. A profile key may exist already, but only if it equals the legacy key: key(1) with
    // key(1) is adopted, while key(1) with key(2) leaves everything in place.
    const Case cases[] = {
        {"same names", key(1), std::nullopt, true, false, "velmarin_messages.p1.db",
         StoreAdoption::alreadyOwn},
        {"profile store exists", key(1), std::nullopt, true, true, "velmarin_messages.db",
         StoreAdoption::alreadyOwn},
        {"no legacy file", key(1), std::nullopt, false, false, "velmarin_messages.db",
         StoreAdoption::nothingToAdopt},
        {"no legacy key", std::nullopt, std::nullopt, true, false, "velmarin_messages.db",
         StoreAdoption::leftInPlace},
        {"malformed legacy key", std::string("short"), std::nullopt, true, false,
         "velmarin_messages.db", StoreAdoption::leftInPlace},
        {"profile has a key of its own", key(1), key(2), true, false, "velmarin_messages.db",
         StoreAdoption::leftInPlace},
        {"profile already has the legacy key", key(1), key(1), true, false, "velmarin_messages.db",
         StoreAdoption::adopted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (c.legacyKey) f.mem->put("db_cache_key", *c.legacyKey);
        if (c.profileKey) f.mem->put("db_cache_key.p1", *c.profileKey);
        if (c.legacyFile) {
            f.file(c.legacyName, "legacy");
            f.file(c.legacyName + "-wal", "legacy-wal");
        }
        if (c.ownFile) f.file("velmarin_messages.p1.db", "own");
        // Taken before the call, so that each outcome other than adopted can be shown to move
        // nothing.
        auto before = filesIn(f.dir.path());
        EXPECT_EQ(wait(f.adopt(c.legacyName)), c.expected);
        if (c.expected != StoreAdoption::adopted) {
            EXPECT_EQ(filesIn(f.dir.path()), before);
            // A refusal must not touch the keyring either: an existing profile key keeps its
            // value, and where the legacy store is left in place no new key appears.
            if (c.profileKey) {
                EXPECT_EQ(f.mem->entries().at("db_cache_key.p1"), *c.profileKey);
            } else if (c.expected == StoreAdoption::leftInPlace) {
                EXPECT_FALSE(f.mem->contains("db_cache_key.p1"));
            }
        } else {
            EXPECT_EQ(velmarin::test::readFile(f.dir / "velmarin_messages.p1.db"), "legacy");
            EXPECT_EQ(velmarin::test::readFile(f.dir / "velmarin_messages.p1.db-wal"),
                      "legacy-wal");
        }
    }
}

TEST(AdoptLegacyStore, PassesKeyringAndFileErrorsOn) {
    {
        Fixture f;
        f.file("velmarin_messages.db");
        // A failed read differs from a missing key: the missing key yields leftInPlace, whereas
        // the failure must reach the caller as an error.
        f.mem->failOn(Op::read, "db_cache_key");
        EXPECT_THROW(wait(f.adopt()), keyring::KeyringError);
        EXPECT_TRUE(fs::exists(f.dir / "velmarin_messages.db"));
    }
    {
        // A side file that cannot be moved (a non-empty directory is in the way).
        Fixture f;
        f.mem->put("db_cache_key", key(1));
        f.file("velmarin_messages.db");
        f.file("velmarin_messages.db-wal");
        fs::create_directories(f.dir / "velmarin_messages.p1.db-wal" / "busy");
        EXPECT_THROW(wait(f.adopt()), fs::filesystem_error);
        // The main file must not go ahead of its side files. With the database already under the
        // profile's name, the next call would answer alreadyOwn and the write-ahead log would stay
        // behind for good.
        EXPECT_TRUE(fs::exists(f.dir / "velmarin_messages.db"));
        EXPECT_FALSE(fs::exists(f.dir / "velmarin_messages.p1.db"));
    }
}

TEST(AdoptLegacyStore, TwoOpenersAtOnceBothEndWithTheProfileStore) {
    Fixture f;
    f.mem->put("db_cache_key", key(1));
    f.file("velmarin_messages.db", "legacy");
    // Both calls are started before either is waited for, so they can overlap.
    auto first = f.adopt();
    auto second = f.adopt();
    std::vector<StoreAdoption> results = {wait(first), wait(second)};
    // Either call may be the one that adopts, so the results are sorted by enum value before the
    // comparison.
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results,
              (std::vector<StoreAdoption>{StoreAdoption::adopted, StoreAdoption::alreadyOwn}));
    EXPECT_EQ(filesIn(f.dir.path()), std::vector<std::string>{"velmarin_messages.p1.db"});
    // The key is written once even with two callers, so the second neither repeats nor overwrites
    // the first one's work.
    EXPECT_EQ(f.mem->calls(Op::write, "db_cache_key.p1"), 1);
}

// While one legacy database is left, deleting the key would make that file unreadable, so a single
// remaining file is enough to keep it.
TEST(RetireLegacyDbKey, DeletesTheKeyOnlyOnceBothLegacyFilesAreGone) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::optional<std::string> legacyKey;
        // This is the expected return value, which reports an actual deletion: with no key present
        // the answer is false even though both files are gone.
        bool retired;
    };
    const Case cases[] = {
        {"both gone", {"velmarin_messages.p1.db"}, key(1), true},
        {"messages left", {"velmarin_messages.db"}, key(1), false},
        {"account left", {"velmarin_account.db"}, key(1), false},
        {"no key", {}, std::nullopt, false},
        {"malformed key stays", {}, std::string("not a key"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        for (const auto& name : c.files)
            f.file(name);
        if (c.legacyKey) f.mem->put("db_cache_key", *c.legacyKey);
        EXPECT_EQ(wait(retireLegacyDbKey(f.dir.path(), f.keys, f.mem)), c.retired);
        // The key should remain exactly when it was there at the start and was not retired, which
        // includes the malformed one.
        EXPECT_EQ(f.mem->contains("db_cache_key"), c.legacyKey && !c.retired);
    }
}

}  // namespace
}  // namespace velmarin::profiles
