// Damaged encrypted databases: patches bytes of a real database and its WAL
// (page data, WAL and frame headers alike), cuts them short, then opens and
// uses the result. Every outcome must be an SQLite error or correct data,
// never a crash.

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
    "PRAGMA key = 'raw:abababababababababababababababababababababababababababababababab'";

struct Seed {
    fs::path dir;
    std::string db;
    std::string wal;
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
        out.dir = fs::temp_directory_path() / ("velmarin_vfs_fuzz_" + std::to_string(getpid()));
        fs::create_directories(out.dir);
        static const fs::path* const leftover = new fs::path(out.dir);  // outlives the seed
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(*leftover, ec);
        });
        const fs::path path = out.dir / "seed.db";
        Database db = Database::open(path.string());
        db.exec(kKey);
        db.exec("PRAGMA journal_mode = wal; PRAGMA wal_autocheckpoint = 0;");
        db.exec(
            "CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT); CREATE INDEX t_body ON t(body);");
        db.exec(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60)"
            " INSERT INTO t(body) SELECT printf('row %d %0200d', i, i) FROM n");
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
    const size_t total = db.size() + wal.size();
    size_t i = 0;
    if (size >= 2) {
        // The first two bytes may cut either file short.
        if (data[0] & 1) db.resize(db.size() - (data[1] % 8) * 512 % db.size());
        if (data[0] & 2) wal.resize(wal.size() - std::min<size_t>(wal.size(), data[1] * 97u));
        i = 2;
    }
    for (; i + 5 <= size; i += 5) {
        uint32_t at;
        std::memcpy(&at, data + i, 4);
        const size_t pos = at % total;
        std::string& target = pos < db.size() ? db : wal;
        const size_t local = pos < db.size() ? pos : pos - db.size();
        if (local < target.size()) target[local] = static_cast<char>(target[local] ^ data[i + 4]);
    }
    const fs::path path = s.dir / "case.db";
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        fs::remove(path.string() + suffix);
    spit(path, db);
    spit(path.string() + "-wal", wal);
    try {
        Database conn = Database::open(path.string());
        conn.exec(kKey);
        conn.queryText("PRAGMA integrity_check");
        auto st = conn.prepare("SELECT id, body FROM t ORDER BY body");
        while (st.step()) {
        }
        conn.exec("INSERT INTO t(body) VALUES ('after')");
        conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    } catch (const velmarin::sqlite::SqliteError&) {
    }
    return 0;
}
