// Damaged rollback journals: a writer that died in the middle of a
// transaction leaves the database with some pages overwritten and a hot
// journal holding their old images. The fuzzer patches bytes of both files
// (journal header, page numbers, sealed page images and checksums alike) and
// cuts the journal short, then opens the result, which rolls the journal
// back. Every outcome must be an SQLite error or correct data, never a
// crash; an undamaged pair must roll back to the committed rows.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "toolkit/sqlite/database.h"

namespace {

namespace fs = std::filesystem;
using velmarin::sqlite::Database;

const char* kKey =
    "PRAGMA key = 'raw:cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd'";
constexpr int kRows = 300;

struct Seed {
    fs::path dir;
    std::string db;
    std::string journal;
};

std::string slurp(const fs::path& p) {
    std::string out;
    if (FILE* f = std::fopen(p.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

void spit(const fs::path& p, const std::string& bytes) {
    if (FILE* f = std::fopen(p.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

const Seed& seed() {
    static const Seed s = [] {
        Seed out;
        out.dir = fs::temp_directory_path() / ("velmarin_journal_fuzz_" + std::to_string(getpid()));
        fs::create_directories(out.dir);
        static const fs::path* const leftover = new fs::path(out.dir);  // outlives the seed
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(*leftover, ec);
        });
        const fs::path path = out.dir / "seed.db";
        Database db = Database::open(path.string());
        db.exec(kKey);
        db.exec(
            "CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT); CREATE INDEX t_body ON t(body);");
        db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                std::to_string(kRows) +
                ") INSERT INTO t(body) SELECT printf('row %d %0200d', i, i) FROM n");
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
    const size_t total = db.size() + journal.size();
    size_t i = 0;
    if (size >= 2) {
        // The first two bytes may cut the journal short.
        if (data[0] & 1)
            journal.resize(journal.size() - std::min<size_t>(journal.size(), data[1] * 61u));
        i = 2;
    }
    for (; i + 5 <= size; i += 5) {
        uint32_t at;
        std::memcpy(&at, data + i, 4);
        const size_t pos = at % total;
        std::string& target = pos < db.size() ? db : journal;
        const size_t local = pos < db.size() ? pos : pos - db.size();
        target[local] = static_cast<char>(target[local] ^ data[i + 4]);
    }
    const bool damaged = db != s.db || journal != s.journal;
    const fs::path path = s.dir / "case.db";
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        fs::remove(path.string() + suffix);
    spit(path, db);
    spit(path.string() + "-journal", journal);
    try {
        Database conn = Database::open(path.string());
        conn.exec(kKey);
        const auto rows = conn.queryInt64("SELECT count(*) FROM t WHERE body NOT LIKE '%y'");
        if (!damaged && rows != kRows) std::abort();  // the rollback lost the committed rows
        conn.queryText("PRAGMA integrity_check");
        auto st = conn.prepare("SELECT id, body FROM t ORDER BY body");
        while (st.step()) {
        }
        conn.exec("INSERT INTO t(body) VALUES ('after')");
    } catch (const velmarin::sqlite::SqliteError&) {
        if (!damaged) std::abort();
    }
    return 0;
}
