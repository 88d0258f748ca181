// A process killed in the middle of a transaction, before any one of its
// writes or syncs, leaves a database that opens with either the old or the
// new contents.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>

#include "test_support/test_support.h"
#include "toolkit/sqlite/database.h"
#include "toolkit/sqlite/encrypting_vfs.h"

namespace velmarin::sqlite {
namespace {

namespace fs = std::filesystem;

// A VFS under the encrypting one that counts writes and syncs and kills the
// process just before event number `killAt`.
long g_events = 0;
// Zero or less turns the kill off; events are counted either way.
long g_killAt = -1;

// Called before the operation is forwarded: with g_killAt at 5, four events have reached the real
// file and the fifth has not. SIGKILL cannot be caught, so no rollback or cleanup code runs in the
// dying process.
void event() {
    ++g_events;
    if (g_killAt > 0 && g_events >= g_killAt) raise(SIGKILL);
}

// SQLite allocates szOsFile bytes and hands them over as a sqlite3_file, so `base` must stay the
// first member for the casts to hold. `real` is a separate block, made in kOpen and freed in
// kClose.
struct KillFile {
    sqlite3_file base;
    sqlite3_file* real;
};

sqlite3_file* real(sqlite3_file* f) {
    return reinterpret_cast<KillFile*>(f)->real;
}

int kClose(sqlite3_file* f) {
    int rc = real(f)->pMethods->xClose(real(f));
    // xClose ends the use of the real file but does not free its memory, which belongs to this
    // wrapper.
    sqlite3_free(real(f));
    return rc;
}
int kRead(sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
    return real(f)->pMethods->xRead(real(f), b, n, o);
}
int kWrite(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
    event();
    return real(f)->pMethods->xWrite(real(f), b, n, o);
}
int kTruncate(sqlite3_file* f, sqlite3_int64 s) {
    event();
    return real(f)->pMethods->xTruncate(real(f), s);
}
int kSync(sqlite3_file* f, int fl) {
    event();
    return real(f)->pMethods->xSync(real(f), fl);
}
int kSize(sqlite3_file* f, sqlite3_int64* s) {
    return real(f)->pMethods->xFileSize(real(f), s);
}
int kLock(sqlite3_file* f, int l) {
    return real(f)->pMethods->xLock(real(f), l);
}
int kUnlock(sqlite3_file* f, int l) {
    return real(f)->pMethods->xUnlock(real(f), l);
}
int kReserved(sqlite3_file* f, int* o) {
    return real(f)->pMethods->xCheckReservedLock(real(f), o);
}
int kControl(sqlite3_file* f, int op, void* a) {
    return real(f)->pMethods->xFileControl(real(f), op, a);
}
int kSector(sqlite3_file* f) {
    return real(f)->pMethods->xSectorSize(real(f));
}
int kDevice(sqlite3_file* f) {
    return real(f)->pMethods->xDeviceCharacteristics(real(f));
}
// The shared-memory calls are forwarded without counting, so kill points fall only on writes,
// truncations, syncs and deletions.
int kShmMap(sqlite3_file* f, int r, int s, int e, void volatile** o) {
    return real(f)->pMethods->xShmMap(real(f), r, s, e, o);
}
int kShmLock(sqlite3_file* f, int o, int n, int fl) {
    return real(f)->pMethods->xShmLock(real(f), o, n, fl);
}
void kShmBarrier(sqlite3_file* f) {
    real(f)->pMethods->xShmBarrier(real(f));
}
int kShmUnmap(sqlite3_file* f, int d) {
    return real(f)->pMethods->xShmUnmap(real(f), d);
}
// A null page with SQLITE_OK means that no memory mapping is offered, and the caller falls back to
// xRead.
int kFetch(sqlite3_file*, sqlite3_int64, int, void** p) {
    *p = nullptr;
    return SQLITE_OK;
}
int kUnfetch(sqlite3_file*, sqlite3_int64, void*) {
    return SQLITE_OK;
}

// The leading 3 is the version of the table: WAL needs the shared-memory methods of version 2, and
// version 3 adds fetch and unfetch. The initializer is positional, so its order must follow
// sqlite3_io_methods.
const sqlite3_io_methods kKillMethods = {3,           kClose,    kRead,   kWrite,  kTruncate,
                                         kSync,       kSize,     kLock,   kUnlock, kReserved,
                                         kControl,    kSector,   kDevice, kShmMap, kShmLock,
                                         kShmBarrier, kShmUnmap, kFetch,  kUnfetch};

// Set in encryptingOverKill before the VFS is registered; the callbacks use it without a check.
sqlite3_vfs* g_unix = nullptr;

int kOpen(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out) {
    auto* kf = reinterpret_cast<KillFile*>(f);
    // Stays null until the real open succeeds. SQLite calls xClose after a failed open if pMethods
    // is set, and kClose would then free `real` a second time.
    kf->base.pMethods = nullptr;
    kf->real = static_cast<sqlite3_file*>(sqlite3_malloc(g_unix->szOsFile));
    std::memset(kf->real, 0, static_cast<size_t>(g_unix->szOsFile));
    int rc = g_unix->xOpen(g_unix, name, kf->real, flags, out);
    if (rc != SQLITE_OK) {
        sqlite3_free(kf->real);
        return rc;
    }
    kf->base.pMethods = &kKillMethods;
    return SQLITE_OK;
}
// In delete mode, removing the rollback journal is what commits the transaction, so the moment
// before it must be a kill point too.
int kDelete(sqlite3_vfs*, const char* n, int s) {
    event();
    return g_unix->xDelete(g_unix, n, s);
}
int kAccess(sqlite3_vfs*, const char* n, int f, int* o) {
    return g_unix->xAccess(g_unix, n, f, o);
}
int kFull(sqlite3_vfs*, const char* n, int m, char* o) {
    return g_unix->xFullPathname(g_unix, n, m, o);
}
int kRandom(sqlite3_vfs*, int n, char* o) {
    return g_unix->xRandomness(g_unix, n, o);
}
int kSleep(sqlite3_vfs*, int us) {
    return g_unix->xSleep(g_unix, us);
}
int kTime(sqlite3_vfs*, double* o) {
    return g_unix->xCurrentTime(g_unix, o);
}

// The initializer runs once per process, and a forked child inherits the registered VFS. g_unix
// must be found before its mxPathname is copied. `kill` is static because SQLite keeps the pointer
// it is given.
const char* encryptingOverKill() {
    static const char* name = [] {
        registerEncryptingVfs();
        g_unix = sqlite3_vfs_find("unix");
        static sqlite3_vfs kill{};
        kill.iVersion = 1;
        kill.szOsFile = sizeof(KillFile);
        kill.mxPathname = g_unix->mxPathname;
        kill.zName = "velmarin-test-kill";
        kill.xOpen = kOpen;
        kill.xDelete = kDelete;
        kill.xAccess = kAccess;
        kill.xFullPathname = kFull;
        kill.xRandomness = kRandom;
        kill.xSleep = kSleep;
        kill.xCurrentTime = kTime;
        sqlite3_vfs_register(&kill, 0);
        detail::registerEncryptingVfsOver("velmarin-test-encrypting-over-kill", &kill);
        return "velmarin-test-encrypting-over-kill";
    }();
    return name;
}

const std::string kKey = "PRAGMA key = 'raw:" + std::string(64, '5') + "'";

// The transaction under test: rewrites every old row and adds new ones.
bool runTransaction(const fs::path& path) {
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE the open fails if makeOldState has not made the file.
    bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, encryptingOverKill()) ==
              SQLITE_OK;
    // Five cached pages are too few for the rewritten rows, so pages spill to disk before COMMIT
    // and give kill points inside the transaction. substr(v, 4) drops the three-letter prefix, so
    // 'old0001' would become 'new0001'.
    const char* script =
        "PRAGMA cache_size = 5;"
        "BEGIN IMMEDIATE;"
        "UPDATE t SET v = 'new' || substr(v, 4);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)"
        "  INSERT INTO t(v) SELECT 'new' || printf('%0300d', i) FROM n;"
        "COMMIT;";
    ok = ok && sqlite3_exec(db, kKey.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    ok = ok && sqlite3_exec(db, script, nullptr, nullptr, nullptr) == SQLITE_OK;
    // The close comes first in the expression so that it runs even after a failed step. In WAL
    // mode closing the last connection also checkpoints, which adds its own events.
    ok = sqlite3_close(db) == SQLITE_OK && ok;
    return ok;
}

// Writes 300 rows of 303 characters, about 91 kB or more than twenty pages. WAL mode is recorded
// in the database file, so runTransaction need not set it again.
void makeOldState(const fs::path& path, const char* journalMode) {
    Database db = Database::open(path.string());
    db.exec(kKey);
    db.exec(std::string("PRAGMA journal_mode = ") + journalMode);
    db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
    db.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
        "  INSERT INTO t(v) SELECT 'old' || printf('%0300d', i) FROM n");
}

class CrashMidTransaction : public ::testing::TestWithParam<const char*> {};

TEST_P(CrashMidTransaction, LeavesOldOrNewState) {
    test::TempDir dir;
    const fs::path path = dir / "db.sqlite";

    // A dry run counts the events of the whole transaction.
    makeOldState(path, GetParam());
    g_events = 0;
    g_killAt = -1;
    ASSERT_TRUE(runTransaction(path));
    const long total = g_events;
    // Shows that the kill layer really is in the path; with no events counted, the loop below
    // would prove nothing.
    ASSERT_GT(total, 10);

    int sawOld = 0, sawNew = 0;
    // If total is 40, killAt 41 lies one past the last counted event, so that child is expected to
    // commit and exit with 0.
    for (long killAt = 1; killAt <= total + 1; ++killAt) {  // the last run completes
        SCOPED_TRACE("killed before event " + std::to_string(killAt) + " of " +
                     std::to_string(total));
        // Side files of the last killed child must go as well, or SQLite could take them for the
        // journal or log of the new database.
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            fs::remove(path.string() + suffix);
        makeOldState(path, GetParam());
        // No connection is open here, as SQLite connections must not be carried across a fork:
        // makeOldState has closed its own, and `db` below ends with each round.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            g_events = 0;
            g_killAt = killAt;
            // _exit keeps the child from returning into this loop and from running exit handlers
            // inherited from the test process.
            _exit(runTransaction(path) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Being killed or committing are the two accepted ends. Exit code 1 means that the
        // transaction failed by itself.
        ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0));

        // Recovery happens on this connection: a leftover journal is rolled back, or the log is
        // read up to its last commit.
        Database db = Database::open(path.string());
        db.exec(kKey);
        ASSERT_EQ(db.queryText("PRAGMA integrity_check"), "ok");
        const auto rows = db.queryInt64("SELECT count(*) FROM t");
        const auto oldRows = db.queryInt64("SELECT count(*) FROM t WHERE v LIKE 'old%'");
        // The new state has 300 + 200 = 500 rows and none that start with 'old'; a mixture, such
        // as 500 rows with 20 old ones, fails the checks below.
        if (rows == 300 && oldRows == 300) {
            ++sawOld;
        } else {
            EXPECT_EQ(rows, 500);
            EXPECT_EQ(oldRows, 0);
            ++sawNew;
        }
    }
    // Both results must turn up, or the kill points did not lie on both sides of the commit.
    EXPECT_GT(sawOld, 0);
    EXPECT_GT(sawNew, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, CrashMidTransaction, ::testing::Values("delete", "wal"));

}  // namespace
}  // namespace velmarin::sqlite
