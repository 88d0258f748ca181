// Encrypted against plain SQLite on the same schema: inserting 100,000
// message-sized rows in transactions, reading them back on a cold
// connection, and full-text queries. Prints the ratios against their limits
// (inserts at most 1.5x, queries at most 1.3x). The ratios use CPU time,
// which the load of a shared machine disturbs less than wall time.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "toolkit/sqlite/database.h"
#include "toolkit/sqlite/encrypting_vfs.h"

namespace {

namespace fs = std::filesystem;
using velmarin::sqlite::Database;
using velmarin::sqlite::Transaction;

constexpr int kRows = 100000;
constexpr int kRowsPerTransaction = 1000;
const std::string kKey = "PRAGMA key = 'raw:" + std::string(64, 'c') + "'";

const std::vector<std::string>& words() {
    static const std::vector<std::string> w = [] {
        std::vector<std::string> out;
        std::mt19937 rng(7);
        const std::string letters = "abcdefghijklmnopqrstuvwxyz";
        for (int i = 0; i < 3000; ++i) {
            std::string word;
            const int len = 3 + static_cast<int>(rng() % 8);
            for (int j = 0; j < len; ++j)
                word += letters[rng() % letters.size()];
            out.push_back(word);
        }
        return out;
    }();
    return w;
}

std::string message(std::mt19937& rng) {
    std::string text;
    const int count = 20 + static_cast<int>(rng() % 25);
    for (int i = 0; i < count; ++i) {
        if (i) text += ' ';
        text += words()[rng() % words().size()];
    }
    return text;
}

fs::path benchDir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("velmarin_db_bench_" + std::to_string(getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

Database openDb(const fs::path& path, bool encrypted) {
    Database db =
        Database::open(path.string(), encrypted ? Database::Vfs::encrypting : Database::Vfs::plain);
    if (encrypted) db.exec(kKey);
    db.exec("PRAGMA journal_mode = WAL");
    db.exec("PRAGMA temp_store = MEMORY");
    return db;
}

void fill(const fs::path& path, bool encrypted) {
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(path.string() + suffix);
    Database db = openDb(path, encrypted);
    db.exec(
        "CREATE TABLE messages(id INTEGER PRIMARY KEY, conversation_id TEXT NOT NULL, "
        "sent_at TEXT NOT NULL, body TEXT NOT NULL);"
        "CREATE INDEX messages_by_conversation ON messages(conversation_id, sent_at);"
        "CREATE VIRTUAL TABLE messages_fts USING fts5(body, content='messages', "
        "content_rowid='id');");
    std::mt19937 rng(42);
    auto insert =
        db.prepare("INSERT INTO messages(conversation_id, sent_at, body) VALUES (?, ?, ?)");
    auto index = db.prepare("INSERT INTO messages_fts(rowid, body) VALUES (?, ?)");
    for (int done = 0; done < kRows; done += kRowsPerTransaction) {
        Transaction tx(db);
        for (int i = done; i < done + kRowsPerTransaction; ++i) {
            const std::string body = message(rng);
            insert.bind(1, "conversation-" + std::to_string(i % 50))
                .bind(2, "2026-01-01T00:00:00." + std::to_string(i) + "Z")
                .bind(3, body)
                .run();
            insert.reset();
            index.bind(1, db.lastInsertRowid()).bind(2, body).run();
            index.reset();
        }
        tx.commit();
    }
}

fs::path pathFor(bool encrypted, const char* what) {
    return benchDir() / (std::string(what) + (encrypted ? "_encrypted.db" : "_plain.db"));
}

void BM_Insert(benchmark::State& state) {
    const bool encrypted = state.range(0) != 0;
    for (auto _ : state)
        fill(pathFor(encrypted, "insert"), encrypted);
    state.SetItemsProcessed(state.iterations() * kRows);
}

const fs::path& readyDb(bool encrypted) {
    static std::map<bool, fs::path> ready;
    auto it = ready.find(encrypted);
    if (it == ready.end()) {
        fs::path path = pathFor(encrypted, "query");
        fill(path, encrypted);
        it = ready.emplace(encrypted, path).first;
    }
    return it->second;
}

void BM_ReadBack(benchmark::State& state) {
    const bool encrypted = state.range(0) != 0;
    const fs::path& path = readyDb(encrypted);
    for (auto _ : state) {
        Database db = openDb(path, encrypted);  // a cold page cache
        auto st = db.prepare("SELECT id, conversation_id, body FROM messages ORDER BY id");
        size_t bytes = 0;
        while (st.step())
            bytes += st.columnText(2).size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Search(benchmark::State& state) {
    const bool encrypted = state.range(0) != 0;
    const fs::path& path = readyDb(encrypted);
    for (auto _ : state) {
        Database db = openDb(path, encrypted);
        auto st = db.prepare(
            "SELECT m.id, m.body FROM messages_fts f JOIN messages m ON m.id = f.rowid "
            "WHERE messages_fts MATCH ? ORDER BY rank LIMIT 50");
        size_t hits = 0;
        for (int q = 0; q < 200; ++q) {
            st.bind(1, "\"" + words()[static_cast<size_t>(q * 13) % words().size()] + "\"");
            while (st.step())
                ++hits;
            st.reset();
        }
        benchmark::DoNotOptimize(hits);
    }
}

BENCHMARK(BM_Insert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReadBack)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Search)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

// Collects the times so the ratios can be printed after the run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            times[run.benchmark_name()] = run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    struct Limit {
        const char* name;
        double limit;
    };
    for (const Limit& l :
         {Limit{"BM_Insert", 1.5}, Limit{"BM_ReadBack", 1.3}, Limit{"BM_Search", 1.3}}) {
        const auto plain = reporter.times.find(std::string(l.name) + "/0/iterations:" +
                                               (std::string(l.name) == "BM_Insert" ? "2" : "5"));
        const auto enc = reporter.times.find(std::string(l.name) + "/1/iterations:" +
                                             (std::string(l.name) == "BM_Insert" ? "2" : "5"));
        if (plain == reporter.times.end() || enc == reporter.times.end()) continue;
        const double ratio = enc->second / plain->second;
        std::printf("%-12s encrypted/plain = %.2fx (limit %.1fx) %s\n", l.name, ratio, l.limit,
                    ratio <= l.limit ? "ok" : "OVER");
    }
    std::error_code ec;
    fs::remove_all(benchDir(), ec);
    benchmark::Shutdown();
    return 0;
}
