#include <gtest/gtest.h>

#include <string>

#include "test_support/test_support.h"
#include "toolkit/sqlite/database.h"

namespace velmarin::sqlite {
namespace {

Database plainIn(const test::TempDir& dir) {
    Database db = Database::open((dir / "cache.db").string(), Database::Vfs::plain);
    db.exec("CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT)");
    db.exec("INSERT INTO t VALUES (1, 'one'), (2, 'two')");
    return db;
}

// A text prepared again is compiled once, comes back fresh (no open read, no
// value bound before), and a text still in use gets a statement of its own.
TEST(StatementCache, APreparedTextComesBackFreshAndNeverTwiceAtOnce) {
    test::TempDir dir;
    Database db = plainIn(dir);
    const char* byKey = "SELECT v FROM t WHERE k = ?";
    sqlite3_stmt* first = nullptr;
    {
        Statement s = db.prepare(byKey);
        first = s.handle();
        s.bind(1, 1);
        ASSERT_TRUE(s.step());  // left mid-read
        EXPECT_EQ(s.columnText(0), "one");
    }
    {
        Statement again = db.prepare(byKey);
        EXPECT_EQ(again.handle(), first);
        EXPECT_FALSE(again.step());  // k = NULL: the old binding is gone
        // Nested use of the same text: its own statement.
        Statement nested = db.prepare(byKey);
        EXPECT_NE(nested.handle(), first);
        nested.bind(1, 2);
        ASSERT_TRUE(nested.step());
        EXPECT_EQ(nested.columnText(0), "two");
    }
    // The reset left no read open: a write goes through at once.
    db.exec("BEGIN IMMEDIATE");
    db.exec("UPDATE t SET v = 'uno' WHERE k = 1");
    db.exec("COMMIT");
    Statement s = db.prepare(byKey);
    s.bind(1, 1);
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.columnText(0), "uno");
}

// Closing the connection while a statement is out leaves that statement to
// be finalized by its holder; moving keeps the cache with the connection.
TEST(StatementCache, SurvivesMovesAndAConnectionClosedUnderAStatement) {
    test::TempDir dir;
    Database db = plainIn(dir);
    sqlite3_stmt* kept = nullptr;
    {
        Statement s = db.prepare("SELECT count(*) FROM t");
        kept = s.handle();
    }
    Database moved = std::move(db);
    {
        Statement s = moved.prepare("SELECT count(*) FROM t");
        EXPECT_EQ(s.handle(), kept);
        ASSERT_TRUE(s.step());
        EXPECT_EQ(s.columnInt64(0), 2);
    }
    Statement held = moved.prepare("SELECT count(*) FROM t");
    moved.close();
    EXPECT_FALSE(moved.isOpen());
    // `held` goes last and finalizes its statement (the sanitizer build
    // reports a leak or a double finalize otherwise).
}

// Texts that differ per call stop filling the cache at its size; each still
// runs.
TEST(StatementCache, ManyDistinctTextsStillRun) {
    test::TempDir dir;
    Database db = plainIn(dir);
    for (int i = 0; i < 300; ++i) {
        auto s = db.prepare("SELECT " + std::to_string(i) + " + k FROM t WHERE k = 1");
        ASSERT_TRUE(s.step());
        EXPECT_EQ(s.columnInt64(0), i + 1);
    }
    EXPECT_THROW(db.prepare("SELECT nothing FROM nowhere"), SqliteError);
    EXPECT_THROW(db.prepare("SELECT nothing FROM nowhere"), SqliteError);
}

}  // namespace
}  // namespace velmarin::sqlite
