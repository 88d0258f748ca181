/*
 * Exercises setAsideDatabaseFiles and setAsideCopies on real files in a temporary directory. One
 * database with side files is moved away and its contents checked, then repeated moves show how
 * many copies are kept and in what order. A second profile's database and a file with a malformed
 * stamp must survive throughout.
 */
#include "app/data/local/set_aside.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"

namespace velmarin::data {
namespace {

namespace fs = std::filesystem;

TEST(SetAside, MovesTheFileWithItsSideFilesAndLeavesOthersAlone) {
    test::TempDir dir;
    const fs::path db = dir / "velmarin_messages.p1.db";
    test::writeFile(db, "main");
    test::writeFile(db.string() + "-wal", "wal");
    test::writeFile(db.string() + "-journal", "journal");
    test::writeFile(dir / "velmarin_messages.p2.db", "other profile");
    test::writeFile(dir / "velmarin_messages.p1.db.reset-notastamp", "unrelated");

    const fs::path aside = setAsideDatabaseFiles(db);
    EXPECT_FALSE(fs::exists(db));
    EXPECT_FALSE(fs::exists(db.string() + "-wal"));
    EXPECT_EQ(test::readFile(aside), "main");
    EXPECT_EQ(test::readFile(aside.string() + "-wal"), "wal");
    EXPECT_EQ(test::readFile(aside.string() + "-journal"), "journal");
    // No -shm file was written, so none may appear beside the copy.
    EXPECT_FALSE(fs::exists(aside.string() + "-shm"));
    EXPECT_TRUE(fs::exists(dir / "velmarin_messages.p2.db"));

    // A copy stamped far ahead (a clock that stepped back since) stays
    // older than every later one.
    test::writeFile(dir / "velmarin_messages.p1.db.reset-29990101T000000000Z", "future");
    // Resets in quick succession get distinct names; only three stay.
    for (int i = 0; i < 4; ++i) {
        test::writeFile(db, "round " + std::to_string(i));
        setAsideDatabaseFiles(db);
    }
    const auto copies = setAsideCopies(db);
    ASSERT_EQ(copies.size(), 3u);
    EXPECT_EQ(test::readFile(copies[0]), "round 3");
    // Copies are listed newest first: from "main", "future" and rounds 0 to 3, only rounds 3, 2
    // and 1 remain.
    EXPECT_EQ(test::readFile(copies[2]), "round 1");
    EXPECT_TRUE(fs::exists(dir / "velmarin_messages.p1.db.reset-notastamp"));
    EXPECT_TRUE(setAsideCopies(dir / "velmarin_messages.p2.db").empty());
}

}  // namespace
}  // namespace velmarin::data
