#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "toolkit/sqlite/database.h"
#include "toolkit/sqlite/encrypting_vfs.h"

namespace velmarin::sqlite {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// 64 hex digits after the prefix make the 32 bytes of a key.
const std::string kKeyA = "raw:" + std::string(64, 'a');
const std::string kKeyB = "raw:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// fillRows puts this text in each row, so finding it in a stored file means that row text was
// written unencrypted.
const std::string kMarker = "VELMARIN-MARKER-7f3a9c";

// The key is sent before any statement that reads the database. A wrong key does not fail here but
// at the first query, which is where the tests expect the error.
Database openKeyed(const fs::path& path, const std::string& key = kKeyA) {
    Database db = Database::open(path.string());
    db.exec("PRAGMA key = '" + key + "'");
    return db;
}

// Gives SQLITE_OK when fn does not throw. Exceptions of other types pass through and fail the
// test.
int errorCode(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const SqliteError& e) {
        return e.code();
    }
    return SQLITE_OK;
}

// Can be called again on the same database: the table is kept and the ids go on, so 100 rows and
// then 50 make 150.
void fillRows(Database& db, int rows) {
    db.exec("CREATE TABLE IF NOT EXISTS t(id INTEGER PRIMARY KEY, body TEXT)");
    Transaction tx(db);
    auto insert = db.prepare("INSERT INTO t(body) VALUES (?)");
    for (int i = 0; i < rows; ++i) {
        insert.bind(1, kMarker + " row " + std::to_string(i) + std::string(200, 'x')).run();
        // SQLite refuses to bind values to a statement that has been stepped and not reset.
        insert.reset();
    }
    tx.commit();
}

// A missing file counts as not containing the text, because each journal mode leaves only some of
// the side files.
bool contains(const fs::path& file, const std::string& needle) {
    if (!fs::exists(file)) return false;
    return test::readFile(file).find(needle) != std::string::npos;
}

class EncryptedByJournalMode : public ::testing::TestWithParam<const char*> {};

TEST_P(EncryptedByJournalMode, RoundTripsAndStoresNoPlaintext) {
    TempDir dir;
    const fs::path path = dir / "db.sqlite";
    {
        Database db = openKeyed(path);
        EXPECT_EQ(db.queryText("PRAGMA cipher"), kCipherName);
        db.exec(std::string("PRAGMA journal_mode = ") + GetParam());
        // Without automatic checkpoints the log is not restarted, so the frames of both
        // transactions stay in it for the search below.
        db.exec("PRAGMA wal_autocheckpoint = 0");
        db.exec("PRAGMA cache_size = 10");  // spill pages before commit
        fillRows(db, 500);
        // Rewrite rows so the journal or WAL holds page images.
        Transaction tx(db);
        db.exec("UPDATE t SET body = body || ' changed' WHERE id % 3 = 0");
        tx.commit();
        // Searched while the connection is open, because closing the last one checkpoints and
        // removes the log.
        for (const char* suffix : {"", "-wal", "-journal"}) {
            const fs::path file = path.string() + suffix;
            SCOPED_TRACE(file.string());
            EXPECT_FALSE(contains(file, kMarker));
            EXPECT_FALSE(contains(file, "SQLite format 3"));
        }
        // Makes sure that the search had something to look through: 500 rows of about 230
        // characters come to some 115 kB.
        if (std::string(GetParam()) == "wal") {
            EXPECT_GT(fs::file_size(path.string() + "-wal"), 100000u);
        }
        // Persist mode clears only the journal header at commit, so the page images are still in
        // the file.
        if (std::string(GetParam()) == "persist") {
            EXPECT_GT(fs::file_size(path.string() + "-journal"), 4096u);
        }
    }
    Database db = openKeyed(path);
    EXPECT_EQ(db.queryInt64("SELECT count(*) FROM t"), 500);
    // The ids 3, 6, up to 498 are divisible by three: 166 rows.
    EXPECT_EQ(db.queryInt64("SELECT count(*) FROM t WHERE body LIKE '%changed'"), 166);
    EXPECT_EQ(db.queryText("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(db.queryInt64("PRAGMA page_size"), kEncryptedPageSize);
}

INSTANTIATE_TEST_SUITE_P(Modes, EncryptedByJournalMode,
                         ::testing::Values("delete", "persist", "truncate", "wal"));

// A transaction larger than the page cache writes frames to the WAL before
// it commits and then rewrites them in place; SQLite fixes up their headers
// at commit. Checkpointing reads them all back.
TEST(EncryptingVfs, RewrittenWalFramesSurviveCheckpoint) {
    TempDir dir;
    auto workload = [](Database& db) {
        db.exec("PRAGMA journal_mode = wal");
        // Eight pages hold 32 kB, while the 300 rows take about twice that, so each update has to
        // spill.
        db.exec("PRAGMA cache_size = 8");
        fillRows(db, 300);
        for (int round = 0; round < 3; ++round) {
            Transaction tx(db);
            db.exec("UPDATE t SET body = body || 'a'");
            // Changes pages that the first UPDATE may already have spilled, which makes SQLite
            // rewrite their frames within the same transaction.
            db.exec("UPDATE t SET body = body || 'b' WHERE id % 2 = 0");
            db.exec("INSERT INTO t(body) SELECT body FROM t WHERE id % 7 = 0");
            tx.commit();
        }
        // Copies the whole log into the database file and cuts it to zero length, so later reads
        // depend on what was copied.
        db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        EXPECT_EQ(db.queryText("PRAGMA integrity_check"), "ok");
    };
    // After three rounds row 2 ends in 'ababab' and row 3 in 'aaa', so a lost or repeated update
    // changes the sums.
    const char* summary =
        "SELECT count(*) || ' ' || sum(length(body)) || ' ' || "
        "sum(body LIKE '%ababab') FROM t";
    // The same workload on an unencrypted database supplies the expected values.
    Database plain = Database::open((dir / "plain.sqlite").string(), Database::Vfs::plain);
    workload(plain);
    {
        Database db = openKeyed(dir / "db.sqlite");
        workload(db);
    }
    // Opened after the first connection has closed, so no page can come from that connection's
    // cache.
    Database db = openKeyed(dir / "db.sqlite");
    EXPECT_EQ(db.queryText("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(db.queryText(summary), plain.queryText(summary));
}

TEST(EncryptingVfs, TwoConnectionsShareOneWalDatabase) {
    TempDir dir;
    const fs::path path = dir / "db.sqlite";
    Database writer = openKeyed(path);
    writer.exec("PRAGMA journal_mode = wal");
    fillRows(writer, 100);
    Database reader = openKeyed(path);
    EXPECT_EQ(reader.queryInt64("SELECT count(*) FROM t"), 100);
    // A deferred transaction takes its snapshot at its first read, so the count below fixes it at
    // 100 rows. The writer's 50 rows show only after the commit.
    Transaction tx(reader, Transaction::Mode::deferred);
    EXPECT_EQ(reader.queryInt64("SELECT count(*) FROM t"), 100);  // a read snapshot
    fillRows(writer, 50);
    EXPECT_EQ(reader.queryInt64("SELECT count(*) FROM t"), 100);
    tx.commit();
    EXPECT_EQ(reader.queryInt64("SELECT count(*) FROM t"), 150);
    writer.exec("PRAGMA wal_checkpoint(PASSIVE)");
    Database wrongKey = openKeyed(path, kKeyB);
    EXPECT_EQ(errorCode([&] { wrongKey.queryInt64("SELECT count(*) FROM t"); }), SQLITE_NOTADB);
    EXPECT_EQ(reader.queryInt64("SELECT count(*) FROM t"), 150);
}

// A damaged frame at the end of the log, as a torn write leaves it, ends the
// log before it: the last transaction is lost, nothing else, and no page of
// it is returned.
TEST(EncryptingVfs, DamagedWalFrameEndsTheLog) {
    TempDir dir;
    const fs::path path = dir / "db.sqlite";
    const fs::path copy = dir / "copy.sqlite";
    {
        Database db = openKeyed(path);
        db.exec("PRAGMA journal_mode = wal");
        // Keeps all three statements in the log; a checkpoint would move them into the database
        // file, out of reach of the damage.
        db.exec("PRAGMA wal_autocheckpoint = 0");
        db.exec("CREATE TABLE t(x)");
        db.exec("INSERT INTO t VALUES ('first')");
        db.exec("INSERT INTO t VALUES ('second')");
        // Copied before the connection closes, since the close would checkpoint and remove the
        // log.
        fs::copy_file(path, copy);
        fs::copy_file(path.string() + "-wal", copy.string() + "-wal");
    }
    std::string wal = test::readFile(copy.string() + "-wal");
    // A log is a 32-byte header followed by frames, each a 24-byte header and a page. With no
    // remainder, the last 4096 bytes are exactly one page.
    ASSERT_EQ((wal.size() - 32) % (24 + 4096), 0u);
    // 2000 bytes from the end is byte 2096 of that page.
    wal[wal.size() - 2000] ^= 0x01;  // inside the page of the last frame
    test::writeFile(copy.string() + "-wal", wal);
    Database db = openKeyed(copy);
    // Each INSERT commits by itself, so losing the last frame takes 'second' and leaves 'first'.
    EXPECT_EQ(db.queryText("SELECT group_concat(x) FROM t"), "first");
    EXPECT_EQ(db.queryText("PRAGMA integrity_check"), "ok");
}

TEST(EncryptingVfs, WrongKeyIsNotADatabaseAndKeepsTheWal) {
    TempDir dir;
    const fs::path path = dir / "db.sqlite";
    const fs::path copy = dir / "copy.sqlite";
    {
        Database db = openKeyed(path);
        db.exec("PRAGMA journal_mode = wal");
        db.exec("PRAGMA wal_autocheckpoint = 0");
        fillRows(db, 50);
        db.exec("CREATE TABLE late(x)");
        db.exec("INSERT INTO late VALUES ('only in the log')");
        // A crash now would leave these two files: copy them as they are.
        fs::copy_file(path, copy);
        fs::copy_file(path.string() + "-wal", copy.string() + "-wal");
    }
    for (const std::string& key : {kKeyB, kKeyB}) {  // twice: the log must survive each try
        Database db = openKeyed(copy, key);
        // A connection that took the unreadable log for an empty one could overwrite or remove it,
        // on the write below or at close. The table `late` exists only in the log, so the queries
        // at the end would show the loss.
        EXPECT_EQ(errorCode([&] { db.queryInt64("SELECT count(*) FROM sqlite_master"); }),
                  SQLITE_NOTADB);
        EXPECT_EQ(errorCode([&] { db.exec("CREATE TABLE x(y)"); }), SQLITE_NOTADB);
    }
    ASSERT_TRUE(fs::exists(copy.string() + "-wal"));
    Database db = openKeyed(copy);
    EXPECT_EQ(db.queryText("SELECT x FROM late"), "only in the log");
    EXPECT_EQ(db.queryInt64("SELECT count(*) FROM t"), 50);
}

TEST(EncryptingVfs, WrongKeyOnRollbackDatabase) {
    TempDir dir;
    const fs::path path = dir / "db.sqlite";
    {
        Database db = openKeyed(path);
        fillRows(db, 10);
    }
    // The whole file is compared later, so an attempt with the wrong key may not change a single
    // byte.
    const auto before = test::readFile(path);
    {
        Database db = openKeyed(path, kKeyB);
        EXPECT_EQ(errorCode([&] { db.queryInt64("SELECT count(*) FROM sqlite_master"); }),
                  SQLITE_NOTADB);
    }
    EXPECT_EQ(test::readFile(path), before);
}

// Changes made to the stored file must fail reads, never return other data.
struct Tamper {
    const char* name;
    void (*apply)(std::string& bytes);
    // Page 1 holds the database header, so damage there means "not a database", while damage
    // further on is reported as corruption.
    int expected;
};

// Page numbers start at 1, so page 3 begins at byte 8192. Both pages keep a valid seal, but each
// now lies at the number and offset of the other.
void swapPages(std::string& bytes, size_t a, size_t b) {
    const size_t n = kEncryptedPageSize;
    std::string pa = bytes.substr((a - 1) * n, n);
    std::string pb = bytes.substr((b - 1) * n, n);
    bytes.replace((a - 1) * n, n, pb);
    bytes.replace((b - 1) * n, n, pa);
}

// Byte 3 * 4096 + 700 lies in page 4, and 4 * 4096 - 1 is the last byte of that page, inside its
// tag. Cutting 100 bytes leaves a last page of 3996.
const Tamper kTampers[] = {
    {"byte in a data page", [](std::string& b) { b[3 * 4096 + 700] ^= 0x01; }, SQLITE_CORRUPT},
    {"tag of a data page", [](std::string& b) { b[4 * 4096 - 1] ^= 0x80; }, SQLITE_CORRUPT},
    {"two pages swapped", [](std::string& b) { swapPages(b, 3, 4); }, SQLITE_CORRUPT},
    {"page 1", [](std::string& b) { b[50] ^= 0x10; }, SQLITE_NOTADB},
    {"cut in the middle of a page", [](std::string& b) { b.resize(b.size() - 100); },
     SQLITE_CORRUPT},
};

TEST(EncryptingVfs, ChangedOrMovedPagesFailToRead) {
    for (const Tamper& t : kTampers) {
        SCOPED_TRACE(t.name);
        TempDir dir;
        const fs::path path = dir / "db.sqlite";
        {
            Database db = openKeyed(path);
            fillRows(db, 200);
        }
        std::string bytes = test::readFile(path);
        // The edits index as far as page 4 without checking, so the file must be long enough for
        // them.
        ASSERT_GE(bytes.size(), 6u * 4096);
        t.apply(bytes);
        test::writeFile(path, bytes);
        Database db = openKeyed(path);
        const int code = errorCode([&] {
            db.queryInt64("SELECT count(*) FROM sqlite_master");
            // Counting sqlite_master does not visit the table's own pages; stepping through all
            // the rows does.
            auto st = db.prepare("SELECT body FROM t");
            while (st.step()) {
            }
        });
        EXPECT_EQ(code, t.expected);
    }
}

TEST(EncryptingVfs, UnkeyedConnectionReadsAndWritesNothing) {
    TempDir dir;
    const fs::path path = dir / "db.sqlite";
    {
        Database db = Database::open(path.string());
        EXPECT_EQ(db.queryText("PRAGMA cipher"), std::nullopt);
        EXPECT_NE(errorCode([&] { db.exec("CREATE TABLE t(x)"); }), SQLITE_OK);
    }
    // The open created the file, but the refused CREATE TABLE left it empty.
    EXPECT_EQ(fs::file_size(path), 0u);
    {
        Database db = openKeyed(path);
        fillRows(db, 5);
    }
    Database db = Database::open(path.string());
    EXPECT_EQ(errorCode([&] { db.queryInt64("SELECT count(*) FROM t"); }), SQLITE_AUTH);
}

TEST(EncryptingVfs, KeyPragmaChecksItsArgument) {
    TempDir dir;
    Database db = Database::open((dir / "db.sqlite").string());
    // In order: too short, no prefix, a last character that is not a hex digit, and 66 digits,
    // which would be 33 bytes.
    for (const std::string& bad :
         {std::string("raw:abc"), std::string(64, 'a'), "raw:" + std::string(63, 'a') + "g",
          "raw:" + std::string(66, 'a')}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(errorCode([&] { db.exec("PRAGMA key = '" + bad + "'"); }), SQLITE_ERROR);
    }
    db.exec("PRAGMA key = '" + kKeyA + "'");
    db.exec("PRAGMA key = '" + kKeyA + "'");  // the same key again is fine
    // Once a key is set it is fixed for the connection: another key, a rekey and a different
    // cipher name are all errors.
    EXPECT_EQ(errorCode([&] { db.exec("PRAGMA key = '" + kKeyB + "'"); }), SQLITE_ERROR);
    EXPECT_EQ(errorCode([&] { db.exec("PRAGMA rekey = '" + kKeyB + "'"); }), SQLITE_ERROR);
    EXPECT_EQ(errorCode([&] { db.exec("PRAGMA cipher = 'aes256cbc'"); }), SQLITE_ERROR);
}

TEST(EncryptingVfs, RefusesPageLayoutsItCannotSeal) {
    TempDir dir;
    Database db = openKeyed(dir / "db.sqlite");
    db.exec("PRAGMA page_size = 8192");
    EXPECT_NE(errorCode([&] { db.exec("CREATE TABLE t(x)"); }), SQLITE_OK);
}

TEST(EncryptingVfs, FullTextSearchSortsAndVacuum) {
    TempDir dir;
    const fs::path path = dir / "db.sqlite";
    {
        Database db = openKeyed(path);
        db.exec("PRAGMA temp_store = FILE");  // temporary files stay in memory anyway
        db.exec("CREATE VIRTUAL TABLE f USING fts5(body)");
        Transaction tx(db);
        auto insert = db.prepare("INSERT INTO f(body) VALUES (?)");
        for (int i = 0; i < 3000; ++i) {
            insert.bind(1, "message number " + std::to_string(i) + (i % 10 == 0 ? " needle" : ""))
                .run();
            insert.reset();
        }
        tx.commit();
        // The values 0, 10, up to 2990 carry the word: 300 rows.
        EXPECT_EQ(db.queryInt64("SELECT count(*) FROM f WHERE f MATCH 'needle'"), 300);
        db.exec("CREATE TEMP TABLE scratch AS SELECT body FROM f ORDER BY body DESC");
        EXPECT_EQ(db.queryInt64("SELECT count(*) FROM scratch"), 3000);
        // Row ids start at 1, so this removes the values 0 to 1499 and with them 150 of the 300
        // needles.
        db.exec("DELETE FROM f WHERE rowid <= 1500");
        // VACUUM builds a temporary copy and writes it back, so the pages are stored anew.
        db.exec("VACUUM");
    }
    // Once the connection is closed, only the database itself may remain; a leftover journal or
    // temporary file fails here.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_TRUE(entry.path() == path) << "left behind: " << entry.path();
    }
    Database db = openKeyed(path);
    EXPECT_EQ(db.queryInt64("SELECT count(*) FROM f WHERE f MATCH 'needle'"), 150);
    EXPECT_EQ(db.queryText("PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace velmarin::sqlite
