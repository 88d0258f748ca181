/*
 * Checks the permission bits of database files with stat, not through SQLite. One test creates
 * databases with both VFS choices in two journal modes and looks at the files while a transaction
 * is open; the other checks that opening and writing an existing file leaves its mode alone.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "test_support/test_support.h"
#include "toolkit/sqlite/database.h"

namespace velmarin::sqlite {
namespace {

namespace fs = std::filesystem;

// Gives 0 when stat fails, which matches no mode expected below. The mask drops the file type
// bits.
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

// Whatever the umask lets through, a new database and every side file SQLite
// makes for it are readable by their owner only.
TEST(DatabaseFiles, NewDatabasesAndTheirSideFilesArePrivate) {
    // Under 022 a file created as 0644 stays 0644, so a result of 0600 cannot come from the umask.
    // The setting is process-wide and is put back before the assertions, which may return early.
    const mode_t old = ::umask(022);
    test::TempDir dir;
    std::map<std::string, mode_t> seen;
    for (Database::Vfs vfs : {Database::Vfs::encrypting, Database::Vfs::plain}) {
        for (const char* mode : {"DELETE", "WAL"}) {
            const std::string name =
                std::string(vfs == Database::Vfs::plain ? "plain-" : "sealed-") + mode;
            const fs::path path = dir / (name + ".db");
            Database db = Database::open(path.string(), vfs);
            if (vfs == Database::Vfs::encrypting)
                db.exec("PRAGMA key = 'raw:" + std::string(64, 'a') + "'");
            db.exec(std::string("PRAGMA journal_mode = ") + mode);
            db.exec("BEGIN");
            db.exec("CREATE TABLE t(x)");
            db.exec("INSERT INTO t VALUES (randomblob(5000))");
            // The journal or WAL exists while the transaction is open.
            for (const char* side : {"", "-journal", "-wal", "-shm"}) {
                const fs::path file = path.string() + side;
                // Only files that exist are recorded; the list after the loop names those that
                // must have been made.
                if (fs::exists(file)) seen[name + side] = modeOf(file);
            }
            db.exec("COMMIT");
        }
    }
    ::umask(old);
    for (const char* name :
         {"sealed-DELETE", "sealed-DELETE-journal", "sealed-WAL", "sealed-WAL-wal",
          "sealed-WAL-shm", "plain-DELETE", "plain-DELETE-journal", "plain-WAL", "plain-WAL-wal",
          "plain-WAL-shm"}) {
        ASSERT_TRUE(seen.count(name)) << name << " was never made";
        EXPECT_EQ(seen[name], 0600u) << name;
    }
}

TEST(DatabaseFiles, AnExistingDatabaseKeepsItsMode) {
    test::TempDir dir;
    const fs::path path = dir / "shared.db";
    {
        Database db = Database::open(path.string(), Database::Vfs::plain);
        db.exec("CREATE TABLE t(x)");
    }
    // 0640 differs from the 0600 of new files, so a mode reset on open would show.
    fs::permissions(path, static_cast<fs::perms>(0640));
    {
        Database db = Database::open(path.string(), Database::Vfs::plain);
        db.exec("INSERT INTO t VALUES (1)");
    }
    EXPECT_EQ(modeOf(path), 0640u);
}

}  // namespace
}  // namespace velmarin::sqlite
