// The parts the VFS fuzzers share: whole-file reads and writes, a scratch
// directory removed at exit, the damage an input describes and the use of
// the damaged database.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "toolkit/sqlite/database.h"

namespace velmarin::sqlite::fuzz {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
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

inline void spit(const fs::path& p, const std::string& bytes) {
    if (FILE* f = std::fopen(p.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

// Called once per process.
inline fs::path scratchDir(const std::string& name) {
    fs::path dir = fs::temp_directory_path() / (name + "_" + std::to_string(getpid()));
    fs::create_directories(dir);
    static const fs::path* const leftover = new fs::path(dir);  // outlives every caller
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(*leftover, ec);
    });
    return dir;
}

// Removes a case's database and every side file SQLite may have made.
inline void removeCase(const fs::path& db) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        fs::remove(db.string() + suffix);
}

// Each 5-byte group of `data` XORs its last byte into the byte its first four
// name, counted through `first` and then `second`.
inline void patch(const uint8_t* data, size_t size, std::string& first, std::string& second) {
    const size_t total = first.size() + second.size();
    if (total == 0) return;
    for (size_t i = 0; i + 5 <= size; i += 5) {
        uint32_t at;
        std::memcpy(&at, data + i, 4);
        const size_t pos = at % total;
        std::string& target = pos < first.size() ? first : second;
        const size_t local = pos < first.size() ? pos : pos - first.size();
        target[local] = static_cast<char>(target[local] ^ data[i + 4]);
    }
}

// A new database at `path` under `key`, set up by `pragmas`, whose table
// `t` (with an index on its text) holds `rows` rows of about 210 bytes.
inline Database tableOfRows(const fs::path& path, const char* key, const char* pragmas, int rows) {
    Database db = Database::open(path.string());
    db.exec(key);
    db.exec(pragmas);
    db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT); CREATE INDEX t_body ON t(body);");
    db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(rows) +
            ") INSERT INTO t(body) SELECT printf('row %d %0200d', i, i) FROM n");
    return db;
}

// Checks, reads and writes the table `t` of the fuzzers' databases.
inline void exercise(Database& conn) {
    conn.queryText("PRAGMA integrity_check");
    auto st = conn.prepare("SELECT id, body FROM t ORDER BY body");
    while (st.step()) {
    }
    conn.exec("INSERT INTO t(body) VALUES ('after')");
}

}  // namespace velmarin::sqlite::fuzz
