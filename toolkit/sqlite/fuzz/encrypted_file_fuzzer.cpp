// Damaged encrypted databases: patches bytes of a real database and its WAL
// (page data, WAL and frame headers alike), cuts them short, then opens and
// uses the result. Every outcome must be an SQLite error or correct data,
// never a crash.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "toolkit/sqlite/database.h"
#include "toolkit/sqlite/fuzz/vfs_fuzz.h"

namespace {

namespace fs = std::filesystem;
using velmarin::sqlite::Database;
using namespace velmarin::sqlite::fuzz;

const char* kKey =
    "PRAGMA key = 'raw:abababababababababababababababababababababababababababababababab'";

struct Seed {
    fs::path dir;
    std::string db;
    std::string wal;
};

const Seed& seed() {
    static const Seed s = [] {
        Seed out;
        out.dir = scratchDir("velmarin_vfs_fuzz");
        const fs::path path = out.dir / "seed.db";
        Database db = tableOfRows(path, kKey,
                                  "PRAGMA journal_mode = wal; PRAGMA wal_autocheckpoint = 0;", 60);
        db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        db.exec("UPDATE t SET body = body || 'x' WHERE id % 3 = 0");
        db.exec("INSERT INTO t(body) VALUES ('late')");
        out.db = slurp(path);
        out.wal = slurp(path.string() + "-wal");
        return out;
    }();
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Seed& s = seed();
    std::string db = s.db;
    std::string wal = s.wal;
    size_t i = 0;
    if (size >= 2) {
        // The first two bytes may cut either file short.
        if (data[0] & 1) db.resize(db.size() - (data[1] % 8) * 512 % db.size());
        if (data[0] & 2) wal.resize(wal.size() - std::min<size_t>(wal.size(), data[1] * 97u));
        i = 2;
    }
    patch(data + i, size - i, db, wal);
    const fs::path path = s.dir / "case.db";
    removeCase(path);
    spit(path, db);
    spit(path.string() + "-wal", wal);
    try {
        Database conn = Database::open(path.string());
        conn.exec(kKey);
        exercise(conn);
        conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    } catch (const velmarin::sqlite::SqliteError&) {
    }
    return 0;
}
