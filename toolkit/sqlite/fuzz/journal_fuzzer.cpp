// Damaged rollback journals: a writer that died in the middle of a
// transaction leaves the database with some pages overwritten and a hot
// journal holding their old images. The fuzzer patches bytes of both files
// (journal header, page numbers, sealed page images and checksums alike) and
// cuts the journal short, then opens the result, which rolls the journal
// back. Every outcome must be an SQLite error or correct data, never a
// crash; an undamaged pair must roll back to the committed rows.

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
    "PRAGMA key = 'raw:cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd'";
constexpr int kRows = 300;

struct Seed {
    fs::path dir;
    std::string db;
    std::string journal;
};

const Seed& seed() {
    static const Seed s = [] {
        Seed out;
        out.dir = scratchDir("velmarin_journal_fuzz");
        const fs::path path = out.dir / "seed.db";
        Database db = tableOfRows(path, kKey, "PRAGMA journal_mode = delete", kRows);
        // A cache of two pages spills the changed pages into the database
        // file while the transaction is open: the state a killed writer leaves.
        db.exec("PRAGMA cache_size = 2");
        db.exec("BEGIN");
        db.exec("UPDATE t SET body = body || 'y'");
        out.db = slurp(path);
        out.journal = slurp(path.string() + "-journal");
        db.exec("ROLLBACK");
        if (out.journal.empty() || out.db == slurp(path)) std::abort();  // no hot journal made
        return out;
    }();
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Seed& s = seed();
    std::string db = s.db;
    std::string journal = s.journal;
    size_t i = 0;
    if (size >= 2) {
        // The first two bytes may cut the journal short.
        if (data[0] & 1)
            journal.resize(journal.size() - std::min<size_t>(journal.size(), data[1] * 61u));
        i = 2;
    }
    patch(data + i, size - i, db, journal);
    const bool damaged = db != s.db || journal != s.journal;
    const fs::path path = s.dir / "case.db";
    removeCase(path);
    spit(path, db);
    spit(path.string() + "-journal", journal);
    try {
        Database conn = Database::open(path.string());
        conn.exec(kKey);
        const auto rows = conn.queryInt64("SELECT count(*) FROM t WHERE body NOT LIKE '%y'");
        if (!damaged && rows != kRows) std::abort();  // the rollback lost the committed rows
        exercise(conn);
    } catch (const velmarin::sqlite::SqliteError&) {
        if (!damaged) std::abort();
    }
    return 0;
}
