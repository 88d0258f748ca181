/*
 * Tests how a start tells a reinstall from an ordinary run and what it then wipes. One id is held
 * twice, in the file install.id and in the keyring entry install_id; if the two do not match while
 * inherited entries are present, the start is fresh, the entries are cleared and the pair is made
 * to match. Fixture runs these steps against an in-memory keyring and a temporary directory.
 * CacheReset, which drops old plaintext databases, is tested alone and then behind the marker step
 * in runInstallChecks().
 */
#include "app/data/install_marker.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "toolkit/async/microtask.h"
#include "toolkit/keyring/key_value_store.h"
#include "toolkit/log/logger.h"

namespace velmarin::data {
namespace {

namespace fs = std::filesystem;
using keyring::MemoryKeyValueStore;
using Op = MemoryKeyValueStore::Op;

// Captures the lines of "velmarin.pairing".
class PairingLog {
public:
    PairingLog() {
        id_ = log::subscribe([this](const log::LogRecord& r) {
            if (r.loggerName == "velmarin.pairing") lines.push_back(r.message);
        });
    }
    // The subscribed callback holds this, so it has to go before lines is destroyed.
    ~PairingLog() { log::unsubscribe(id_); }
    bool has(const std::string& prefix) const {
        for (const auto& l : lines) {
            if (l.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }
    std::vector<std::string> lines;

private:
    uint64_t id_ = 0;
};

// The entries cleared by name. Others are found through ids stored in the two registry entries and
// in velmarin_accounts.v1.
const std::vector<std::string> kFixedKeys = {"velmarin_sessions",
                                             "velmarin_session",
                                             "velmarin_account_session",
                                             "velmarin_accounts.v1",
                                             "profile_registry.v1",
                                             "profile_registry.v1.unreadable",
                                             "db_cache_key",
                                             "spec014_encrypted_store_ready",
                                             "pending_enrollment_revocations"};

// keyring has to be declared before marker, whose initialiser copies it. The lambda holds this, so
// a Fixture must not be copied or moved. The support directory does not exist until a test or
// markRan() makes it.
struct Fixture {
    test::TempDir dir;
    std::shared_ptr<MemoryKeyValueStore> keyring = std::make_shared<MemoryKeyValueStore>();
    fs::path support() const { return dir / "support"; }
    InstallMarker marker{keyring, [this] { return support(); }};
    fs::path markerFile() const { return support() / "install.id"; }
    std::string markerText() const { return test::readFile(markerFile()); }
    void writeMarker(const std::string& text) {
        fs::create_directories(support());
        test::writeFile(markerFile(), text);
    }
    // The start-up steps 1 and 2.
    bool start() {
        // The question comes before markRan(), since a matching pair always answers false. If
        // markRan() came first, a reinstall would go unnoticed and the old entries would stay.
        const bool fresh = async::waitFor(marker.isFreshInstallWithInheritedState());
        if (fresh) async::waitFor(marker.clearInheritedState());
        async::waitFor(marker.markRan());
        return fresh;
    }
};

// The shape of a drawn id: exactly 32 lowercase hex digits. A marker text that still ends in a
// newline fails this.
bool isInstallId(const std::string& text) {
    return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(InstallMarker, FirstInstallWritesOnePairAndKeepsIt) {
    Fixture f;
    EXPECT_FALSE(f.start());
    const std::string id = f.markerText();
    EXPECT_TRUE(isInstallId(id)) << id;
    EXPECT_EQ(f.keyring->entries().at("install_id"), id);
    EXPECT_FALSE(fs::exists(f.markerFile().string() + ".tmp"));

    f.keyring->put("velmarin_sessions", "[]");
    EXPECT_FALSE(f.start());
    EXPECT_EQ(f.markerText(), id);  // kept, not redrawn
    EXPECT_EQ(f.keyring->calls(Op::write, "install_id"), 1);
    EXPECT_TRUE(f.keyring->contains("velmarin_sessions"));
}

// Fresh needs two things at once: a pair that does not match (no file, no keyring id, or different
// ids) and at least one inherited entry. A newline after the file's id is ignored. In the last
// case the ids differ, yet the answer is false, because mls_state_key.x does not count as
// inherited.
TEST(InstallMarker, WhenTheStartCountsAsFresh) {
    struct Case {
        const char* name;
        std::optional<std::string> marker;  // file content; none: no file
        std::optional<std::string> installId;
        std::vector<std::string> presentKeys;
        bool fresh;
    };
    const std::string id(32, 'a');
    const Case cases[] = {
        {"no marker, nothing inherited", std::nullopt, std::nullopt, {}, false},
        {"no marker, sessions inherited", std::nullopt, id, {"velmarin_sessions"}, true},
        {"no marker, registry inherited",
         std::nullopt,
         std::nullopt,
         {"profile_registry.v1"},
         true},
        {"marker equals id", id, id, {"velmarin_sessions"}, false},
        {"marker equals id with a newline", id + "\n", id, {"velmarin_session"}, false},
        {"marker differs", std::string(32, 'b'), id, {"velmarin_account_session"}, true},
        {"marker but no id", id, std::nullopt, {"velmarin_accounts.v1"}, true},
        {"marker differs, nothing inherited", std::string(32, 'b'), id, {"mls_state_key.x"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (c.marker) f.writeMarker(*c.marker);
        if (c.installId) f.keyring->put("install_id", *c.installId);
        for (const auto& k : c.presentKeys)
            f.keyring->put(k, "x");
        EXPECT_EQ(async::waitFor(f.marker.isFreshInstallWithInheritedState()), c.fresh);
    }
}

// A wrong true would make start() wipe a user's sessions, so a marker or id that cannot be read
// answers false.
TEST(InstallMarker, FailedReadsNeverCountAsFresh) {
    {
        SCOPED_TRACE("marker that is not a readable file");
        Fixture f;
        fs::create_directories(f.markerFile());  // exists, cannot be read as a file
        f.keyring->put("velmarin_sessions", "[]");
        PairingLog log;
        EXPECT_FALSE(async::waitFor(f.marker.isFreshInstallWithInheritedState()));
        EXPECT_TRUE(log.has("install marker unreadable: "));
    }
    {
        SCOPED_TRACE("install id unreadable");
        Fixture f;
        f.keyring->put("velmarin_sessions", "[]");
        f.keyring->failOn(Op::read, "install_id");
        PairingLog log;
        EXPECT_FALSE(async::waitFor(f.marker.isFreshInstallWithInheritedState()));
        EXPECT_TRUE(log.has("install id unreadable: "));
    }
    {
        SCOPED_TRACE("an inherited key that cannot be read counts as absent");
        Fixture f;
        f.keyring->put("velmarin_sessions", "[]");
        f.keyring->failOn(Op::read, "velmarin_sessions");
        EXPECT_FALSE(async::waitFor(f.marker.isFreshInstallWithInheritedState()));
        // The failing velmarin_sessions does not end the search: a second inherited entry that can
        // be read is enough for true.
        f.keyring->put("profile_registry.v1", "{}");
        EXPECT_TRUE(async::waitFor(f.marker.isFreshInstallWithInheritedState()));
    }
}

TEST(InstallMarker, ClearsFixedAndDerivedKeysOnly) {
    Fixture f;
    for (const auto& k : kFixedKeys)
        f.keyring->put(k, "x");
    // Only p1 and p2 are taken from here. The bare string "p3" is no entry with an id, so
    // db_cache_key.p3 is among the kept keys below, and the other malformed entries must not stop
    // the reading.
    f.keyring->put("profile_registry.v1",
                   R"({"entries":[{"id":"p1"},{"id":"p2"},{"name":"no id"},"p3",{"id":4}]})");
    // Profiles that only the set-aside copy of the registry still names.
    f.keyring->put("profile_registry.v1.unreadable", R"({"entries":[{"id":"p4"}]})");
    // An account is either a plain string or an object with user_id; the remaining elements give
    // no id.
    f.keyring->put("velmarin_accounts.v1",
                   R"({"accounts":["u1",{"user_id":"u2"},{"other":1},5,null]})");
    // These names can be built only from ids in entries that are cleared too, so the ids have to
    // be read before anything is removed.
    const std::vector<std::string> derived = {"db_cache_key.p1", "db_cache_key.p2",
                                              "db_cache_key.p4", "velmarin_account_session.u1",
                                              "velmarin_account_session.u2"};
    for (const auto& k : derived)
        f.keyring->put(k, "x");
    const std::vector<std::string> kept = {"install_id",          "mls_state_key.alice",
                                           "velmarin_theme_mode", "db_cache_key.p3",
                                           "mls_device_id.alice", "root_key.alice"};
    for (const auto& k : kept)
        f.keyring->put(k, "x");

    PairingLog log;
    EXPECT_TRUE(f.start());
    for (const auto& k : kFixedKeys)
        EXPECT_FALSE(f.keyring->contains(k)) << k;
    for (const auto& k : derived)
        EXPECT_FALSE(f.keyring->contains(k)) << k;
    for (const auto& k : kept)
        EXPECT_TRUE(f.keyring->contains(k)) << k;
    // The count takes in keys that held nothing: of the entries put here only fourteen go, nine
    // fixed and five derived. A key added to the clearing changes this number even if no test
    // stores it.
    EXPECT_TRUE(log.has("fresh install: cleared 16 inherited entries"));
    EXPECT_TRUE(isInstallId(f.markerText()));  // the stored "x" was no install id
    EXPECT_EQ(f.keyring->entries().at("install_id"), f.markerText());
    EXPECT_FALSE(f.start());
}

TEST(InstallMarker, ClearingGoesOnPastFailures) {
    Fixture f;
    for (const auto& k : kFixedKeys)
        f.keyring->put(k, "x");
    // A registry that does not parse costs only the profile ids; the account ids are still read
    // from their own entry.
    f.keyring->put("profile_registry.v1", "not json");
    f.keyring->put("velmarin_accounts.v1", R"({"accounts":["u1"]})");
    // The set-aside text of a damaged session list still contains tokens, so it has to go with the
    // list.
    f.keyring->put("velmarin_sessions.damaged", "[{\"token\":\"t\"}");
    f.keyring->failOn(Op::remove, "velmarin_session");
    PairingLog log;
    async::waitFor(f.marker.clearInheritedState());
    EXPECT_TRUE(log.has("could not read profile ids on reinstall: "));
    EXPECT_TRUE(log.has("could not clear velmarin_session on reinstall: "));
    EXPECT_TRUE(log.has("fresh install: cleared 12 inherited entries"));
    EXPECT_TRUE(f.keyring->contains("velmarin_session"));
    EXPECT_FALSE(f.keyring->contains("velmarin_sessions"));
    EXPECT_FALSE(f.keyring->contains("pending_enrollment_revocations"));
    EXPECT_FALSE(f.keyring->contains("velmarin_sessions.damaged"));
    // This entry was never stored, so the call count is the only trace that its key was derived
    // and removal tried.
    EXPECT_EQ(f.keyring->calls(Op::remove, "velmarin_account_session.u1"), 1);
}

// Whichever half of the pair survives is copied to the other, so an install keeps its id; a
// failure is only logged.
TEST(InstallMarker, MarkRanHealsOrLeavesThePairButNeverThrows) {
    const std::string id(32, 'c');
    {
        SCOPED_TRACE("marker lost, id kept in the keyring");
        Fixture f;
        f.keyring->put("install_id", id);
        async::waitFor(f.marker.markRan());
        EXPECT_EQ(f.markerText(), id);
    }
    {
        SCOPED_TRACE("keyring id lost, the marker's id goes back");
        Fixture f;
        f.writeMarker(id + "\n");
        async::waitFor(f.marker.markRan());
        EXPECT_EQ(f.keyring->entries().at("install_id"), id);
        // The file is written again as well, now without the newline.
        EXPECT_EQ(f.markerText(), id);
    }
    {
        SCOPED_TRACE("keyring write fails: the file is left alone");
        Fixture f;
        // A file without its keyring half would be a mismatch at the next start, and with
        // inherited entries present that start would clear them. So no file may appear when the
        // keyring refuses the id.
        f.keyring->failOn(Op::write, "install_id");
        PairingLog log;
        async::waitFor(f.marker.markRan());
        EXPECT_TRUE(log.has("could not write install marker: "));
        EXPECT_FALSE(fs::exists(f.markerFile()));
    }
    {
        SCOPED_TRACE("the support directory cannot be made");
        Fixture f;
        // A regular file in the directory's place makes the write fail whatever rights the test
        // runs with.
        test::writeFile(f.support(), "a file where the directory should be");
        PairingLog log;
        async::waitFor(f.marker.markRan());
        EXPECT_TRUE(log.has("could not write install marker: "));
    }
}

struct LegacyFixture {
    test::TempDir dir;
    std::shared_ptr<MemoryKeyValueStore> keyring = std::make_shared<MemoryKeyValueStore>();
    CacheReset reset{keyring, [this] { return dir.path(); }};
    // Legacy names have no profile id between the stem and .db. The current ones begin the same
    // way, so the cleanup cannot go by prefix.
    const std::vector<std::string> legacy = {
        "velmarin_messages.db",         "velmarin_messages.db-wal", "velmarin_messages.db-shm",
        "velmarin_messages.db-journal", "velmarin_account.db",      "velmarin_account.db-wal"};
    const std::vector<std::string> current = {"velmarin_messages.p1.db", "velmarin_account.p1.db",
                                              "velmarin_messages.p1.db-wal"};
    void createAll() {
        for (const auto& n : legacy)
            test::writeFile(dir / n, "x");
        for (const auto& n : current)
            test::writeFile(dir / n, "x");
    }
};

TEST(CacheReset, DropsLegacyFilesUntilTheStoresAreReady) {
    {
        LegacyFixture f;
        f.createAll();
        async::waitFor(f.reset.dropLegacyPlaintextStores());
        for (const auto& n : f.legacy)
            EXPECT_FALSE(fs::exists(f.dir / n)) << n;
        for (const auto& n : f.current)
            EXPECT_TRUE(fs::exists(f.dir / n)) << n;
        async::waitFor(f.reset.dropLegacyPlaintextStores());  // nothing left: still fine
    }
    // The presence of the flag decides, not its text: even an empty value or "no" keeps the files.
    for (const char* flag : {"true", "", "no"}) {
        SCOPED_TRACE(flag);
        LegacyFixture f;
        f.createAll();
        f.keyring->put("spec014_encrypted_store_ready", flag);
        async::waitFor(f.reset.dropLegacyPlaintextStores());
        for (const auto& n : f.legacy)
            EXPECT_TRUE(fs::exists(f.dir / n)) << n;
    }
    {
        LegacyFixture f;
        f.createAll();
        // A flag that cannot be read counts as set, since a deleted file cannot be brought back.
        f.keyring->failOn(Op::read, "spec014_encrypted_store_ready");
        async::waitFor(f.reset.dropLegacyPlaintextStores());
        for (const auto& n : f.legacy)
            EXPECT_TRUE(fs::exists(f.dir / n)) << n;
    }
    {
        LegacyFixture f;
        async::waitFor(f.reset.markEncryptedStoreReady());
        EXPECT_EQ(f.keyring->entries().at("spec014_encrypted_store_ready"), "true");
    }
}

TEST(RunInstallChecks, FreshInstallThenLegacyCleanup) {
    Fixture f;
    f.keyring->put("velmarin_sessions", "[]");
    // While this flag is set the cleanup leaves the old file alone, so the file disappears only if
    // the marker step has finished first.
    f.keyring->put("spec014_encrypted_store_ready", "true");
    const fs::path docs = f.dir / "documents";
    fs::create_directories(docs);
    test::writeFile(docs / "velmarin_messages.db", "old plaintext");
    auto marker = std::make_shared<InstallMarker>(f.keyring, [&f] { return f.support(); });
    auto reset = std::make_shared<CacheReset>(f.keyring, [docs] { return docs; });
    async::waitFor(runInstallChecks(marker, reset));
    EXPECT_FALSE(f.keyring->contains("velmarin_sessions"));
    // The reinstall cleared the ready flag, so the old file goes too.
    EXPECT_FALSE(fs::exists(docs / "velmarin_messages.db"));
    EXPECT_TRUE(isInstallId(f.markerText()));
}

TEST(InstallMarker, SupportDirectoryIsPrivate) {
    // With this mask a plain create would give 0755 and 0644, so the private modes below must be
    // set on purpose. The mask belongs to the whole process and is put back at the end.
    const mode_t old = ::umask(022);
    for (bool existing : {false, true}) {
        Fixture f;
        if (existing) {
            // A directory left open by an earlier run has to be tightened too, not just a new one.
            fs::create_directories(f.support());
            fs::permissions(f.support(), static_cast<fs::perms>(0755));
        }
        async::waitFor(f.marker.markRan());
        EXPECT_EQ(fs::status(f.support()).permissions(), fs::perms::owner_all) << existing;
        EXPECT_EQ(fs::status(f.markerFile()).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write);
    }
    ::umask(old);
}

// A directory function whose copies fail once `failing` is set: the marker
// step then throws before it starts, which nothing below it catches.
struct BrittleDirectory {
    // Shared between copies, so the test can switch on the failure in a copy already stored inside
    // the marker.
    std::shared_ptr<bool> failing;
    fs::path path;
    BrittleDirectory(std::shared_ptr<bool> f, fs::path p)
        : failing(std::move(f)), path(std::move(p)) {}
    // Copying a std::function copies its target, so the exception comes out of the copy and not
    // out of a call to the directory function.
    BrittleDirectory(const BrittleDirectory& other) : failing(other.failing), path(other.path) {
        if (*failing) throw std::runtime_error("no copy today");
    }
    fs::path operator()() const { return path; }
};

TEST(RunInstallChecks, AFailingStepIsLoggedAndTheCleanupStillRuns) {
    Fixture f;
    auto failing = std::make_shared<bool>(false);
    // Built while the flag is still off, because storing the function may copy it.
    auto marker =
        std::make_shared<InstallMarker>(f.keyring, BrittleDirectory(failing, f.support()));
    const fs::path docs = f.dir / "documents";
    fs::create_directories(docs);
    test::writeFile(docs / "velmarin_messages.db", "old plaintext");
    auto reset = std::make_shared<CacheReset>(f.keyring, [docs] { return docs; });
    *failing = true;
    PairingLog log;
    ::testing::internal::CaptureStderr();
    async::waitFor(runInstallChecks(marker, reset));
    // The failure must show up in the log alone, with nothing printed to stderr.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(log.has("install marker check failed: no copy today"));
    EXPECT_FALSE(fs::exists(docs / "velmarin_messages.db"));
}

}  // namespace
}  // namespace velmarin::data
