#include "app/data/local/encrypted_database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <vector>

#include "test_support/test_support.h"
#include "toolkit/sqlite/database.h"

namespace velmarin::data {
namespace {

namespace fs = std::filesystem;
using sqlite::Database;
using sqlite::SqliteError;

std::vector<uint8_t> key(uint8_t fill) {
    return std::vector<uint8_t>(32, fill);
}

TEST(KeyText, IsLowerCaseHexWithLeadingZeros) {
    std::vector<uint8_t> k(32, 0x3c);
    k.front() = 0x05;
    k.back() = 0xA0;
    const std::string text = keyText(k);
    EXPECT_EQ(text.size(), 64u);
    EXPECT_EQ(text.substr(0, 2), "05");
    EXPECT_EQ(text.substr(62), "a0");
    EXPECT_EQ(text.substr(2, 2), "3c");
}

TEST(ApplyEncryptionPragmas, KeysTheConnectionAndNamesTheCipher) {
    initSqlite();
    test::TempDir dir;
    const std::string path = (dir / "db.sqlite").string();
    {
        Database db = Database::open(path);
        EXPECT_EQ(applyEncryptionPragmas(db, key(7)), "chacha20");
        EXPECT_EQ(db.queryInt64("PRAGMA temp_store"), 2);  // MEMORY
        db.exec("CREATE TABLE t(x); INSERT INTO t VALUES ('kept')");
    }
    Database db = Database::open(path);
    applyEncryptionPragmas(db, key(7));
    EXPECT_EQ(db.queryText("SELECT x FROM t"), "kept");
}

TEST(ApplyEncryptionPragmas, WrongKeyIsNotADatabase) {
    initSqlite();
    test::TempDir dir;
    const std::string path = (dir / "db.sqlite").string();
    {
        Database db = Database::open(path);
        applyEncryptionPragmas(db, key(1));
        db.exec("CREATE TABLE t(x)");
    }
    Database db = Database::open(path);
    try {
        applyEncryptionPragmas(db, key(2));
        FAIL() << "a wrong key opened the database";
    } catch (const SqliteError& e) {
        EXPECT_TRUE(isNotADatabaseError(e));
        EXPECT_FALSE(isCorruptError(e));
    }
}

TEST(ApplyEncryptionPragmas, RefusesAnUnencryptingConnectionBeforeAnyRead) {
    test::TempDir dir;
    const fs::path path = dir / "plain.sqlite";
    {
        Database db = Database::open(path.string(), Database::Vfs::plain);
        EXPECT_THROW(applyEncryptionPragmas(db, key(3)), StoreNotEncryptedException);
    }
    EXPECT_EQ(fs::file_size(path), 0u);
    try {
        throw StoreNotEncryptedException();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(),
                     "StoreNotEncryptedException: the loaded SQLite build does not encrypt; "
                     "refusing to open the store rather than write plaintext");
    }
}

// A build that accepts the key statement and answers PRAGMA cipher with an
// empty text: SQLite's own VFS with the pragma answered.
sqlite3_io_methods g_emptyCipherMethods;
const sqlite3_io_methods* g_unixMethods = nullptr;

int emptyCipherControl(sqlite3_file* f, int op, void* arg) {
    if (op == SQLITE_FCNTL_PRAGMA) {
        auto** args = static_cast<char**>(arg);
        if (sqlite3_stricmp(args[1], "key") == 0) return SQLITE_OK;
        if (sqlite3_stricmp(args[1], "cipher") == 0) {
            args[0] = sqlite3_mprintf("");
            return SQLITE_OK;
        }
    }
    return g_unixMethods->xFileControl(f, op, arg);
}

int emptyCipherOpen(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out) {
    sqlite3_vfs* unix = sqlite3_vfs_find("unix");
    const int rc = unix->xOpen(unix, name, f, flags, out);
    if (rc == SQLITE_OK && (flags & SQLITE_OPEN_MAIN_DB)) {
        g_unixMethods = f->pMethods;
        g_emptyCipherMethods = *f->pMethods;
        g_emptyCipherMethods.xFileControl = emptyCipherControl;
        f->pMethods = &g_emptyCipherMethods;
    }
    return rc;
}

TEST(ApplyEncryptionPragmas, RefusesAnEmptyCipherName) {
    static sqlite3_vfs vfs = [] {
        sqlite3_vfs v = *sqlite3_vfs_find("unix");
        v.zName = "velmarin-test-empty-cipher";
        v.xOpen = emptyCipherOpen;
        v.pNext = nullptr;
        return v;
    }();
    sqlite3_vfs_register(&vfs, 0);
    test::TempDir dir;
    const fs::path path = dir / "db.sqlite";
    {
        Database db = Database::openWithVfs(path.string(), vfs.zName);
        EXPECT_EQ(db.queryText("PRAGMA cipher"), "");
        EXPECT_THROW(applyEncryptionPragmas(db, key(3)), StoreNotEncryptedException);
    }
    EXPECT_EQ(fs::file_size(path), 0u);
}

TEST(ErrorClassifiers, OnlySqliteErrorsCount) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        bool corrupt;
        bool notADatabase;
    };
    const Case cases[] = {
        {"corrupt code", std::make_exception_ptr(SqliteError(SQLITE_CORRUPT, "x")), true, false},
        {"extended corrupt code", std::make_exception_ptr(SqliteError(SQLITE_CORRUPT_INDEX, "x")),
         true, false},
        {"malformed text",
         std::make_exception_ptr(SqliteError(SQLITE_ERROR, "Database Disk Image Is Malformed")),
         true, false},
        {"not a database code", std::make_exception_ptr(SqliteError(SQLITE_NOTADB, "x")), false,
         true},
        {"not a database text",
         std::make_exception_ptr(SqliteError(SQLITE_ERROR, "file is not a database")), false, true},
        {"other SQLite error",
         std::make_exception_ptr(SqliteError(SQLITE_BUSY, "database is locked")), false, false},
        {"state error", std::make_exception_ptr(StateError("malformed, not a database")), false,
         false},
        {"file-system error",
         std::make_exception_ptr(fs::filesystem_error("not a database", std::error_code())), false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            std::rethrow_exception(c.error);
        } catch (const std::exception& e) {
            EXPECT_EQ(isCorruptError(e), c.corrupt);
            EXPECT_EQ(isNotADatabaseError(e), c.notADatabase);
        }
    }
}

TEST(DeleteDatabaseFiles, RemovesTheDatabaseAndEverySideFile) {
    const std::vector<std::vector<const char*>> layouts = {
        {"-wal"}, {"", "-wal", "-shm", "-journal"}, {"-journal"}, {}};
    for (const auto& present : layouts) {
        test::TempDir dir;
        const std::string path = (dir / "velmarin_messages.p1.db").string();
        for (const char* suffix : present)
            test::writeFile(path + suffix, "x");
        test::writeFile((dir / "velmarin_messages.p2.db").string(), "other");
        deleteDatabaseFiles(path);
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            EXPECT_FALSE(fs::exists(path + suffix)) << suffix;
        }
        EXPECT_TRUE(fs::exists(dir / "velmarin_messages.p2.db"));
    }
}

TEST(MoveDatabaseFiles, ADatabaseAndItsCompanionsEndTogetherFromAnyInterruptedMove) {
    const std::string name = "velmarin_messages.p1.db";
    // Every state a kill can leave: the companions go first, one by one,
    // and the database last.
    struct Case {
        std::vector<const char*> from, to;  // suffixes present in each place
        bool moves;
        std::vector<const char*> endFrom, endTo;
    };
    const Case cases[] = {
        {{"", "-journal", "-wal", "-shm"}, {}, true, {}, {"", "-journal", "-wal", "-shm"}},
        {{"", "-wal", "-shm"}, {"-journal"}, true, {}, {"", "-journal", "-wal", "-shm"}},
        {{"", "-shm"}, {"-journal", "-wal"}, true, {}, {"", "-journal", "-wal", "-shm"}},
        {{""}, {"-journal", "-wal", "-shm"}, true, {}, {"", "-journal", "-wal", "-shm"}},
        {{""}, {}, true, {}, {""}},
        // Already here: the old copy is left alone, nothing is overwritten.
        {{"", "-wal"}, {""}, false, {"", "-wal"}, {""}},
        {{}, {"", "-wal"}, false, {}, {"", "-wal"}},
        {{"-wal"}, {}, false, {"-wal"}, {}},
    };
    for (const Case& c : cases) {
        test::TempDir from, to;
        // Each file holds its own name, so a mix-up shows.
        for (const char* suffix : c.from)
            test::writeFile(from / (name + suffix), std::string("old") + suffix);
        for (const char* suffix : c.to)
            test::writeFile(to / (name + suffix), std::string("old") + suffix);
        EXPECT_EQ(moveDatabaseFiles(from.path(), to.path(), name), c.moves);
        for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
            const bool inFrom =
                std::find_if(c.endFrom.begin(), c.endFrom.end(), [&](const char* s) {
                    return std::strcmp(s, suffix) == 0;
                }) != c.endFrom.end();
            const bool inTo = std::find_if(c.endTo.begin(), c.endTo.end(), [&](const char* s) {
                                  return std::strcmp(s, suffix) == 0;
                              }) != c.endTo.end();
            EXPECT_EQ(fs::exists(from / (name + suffix)), inFrom) << suffix;
            ASSERT_EQ(fs::exists(to / (name + suffix)), inTo) << suffix;
            if (inTo) {
                EXPECT_EQ(test::readFile(to / (name + suffix)), std::string("old") + suffix);
            }
        }
    }
    // The same place, or none, moves nothing.
    test::TempDir same;
    test::writeFile(same / name, "x");
    EXPECT_FALSE(moveDatabaseFiles(same.path(), same.path(), name));
    EXPECT_FALSE(moveDatabaseFiles(fs::path(), same.path(), name));
    EXPECT_EQ(test::readFile(same / name), "x");
}

TEST(OpenWithSchema, CreatesUpgradesAndRecordsTheVersion) {
    initSqlite();
    test::TempDir dir;
    const std::string path = (dir / "db.sqlite").string();
    std::vector<std::string> calls;
    auto callbacks = [&](const std::vector<uint8_t>& k) {
        return sqlite::SchemaCallbacks{
            [&, k](Database& db) {
                calls.push_back("configure");
                applyEncryptionPragmas(db, k);
            },
            [&](Database& db, int v) {
                calls.push_back("create " + std::to_string(v));
                db.exec("CREATE TABLE t(x)");
            },
            [&](Database&, int from, int to) {
                calls.push_back("upgrade " + std::to_string(from) + "->" + std::to_string(to));
            }};
    };
    openWithSchema(path, 3, callbacks(key(9)));
    openWithSchema(path, 3, callbacks(key(9)));
    openWithSchema(path, 6, callbacks(key(9)));
    {
        Database db = openWithSchema(path, 4, callbacks(key(9)));  // lower: just recorded
        EXPECT_EQ(db.userVersion(), 4);
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"configure", "create 3", "configure", "configure",
                                               "upgrade 3->6", "configure"}));
    EXPECT_THROW(openWithSchema(path, 4, callbacks(key(8))), SqliteError);

    // A failing upgrade leaves the old version and data in place.
    auto failing = callbacks(key(9));
    failing.upgrade = [](Database& db, int, int) {
        db.exec("DROP TABLE t");
        throw StateError("upgrade failed");
    };
    EXPECT_THROW(openWithSchema(path, 5, failing), StateError);
    Database db = openWithSchema(path, 4, callbacks(key(9)));
    EXPECT_EQ(db.queryInt64("SELECT count(*) FROM sqlite_master WHERE name = 't'"), 1);
}

}  // namespace
}  // namespace velmarin::data
