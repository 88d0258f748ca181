// Encrypted against plain SQLite on the same schema: inserting 100,000
// message-sized rows in transactions, reading them back on a cold
// connection, and full-text queries. Prints the ratios against their limits
// (inserts at most 1.5x, read-back and queries at most 1.3x), and beside the
// read-back what opening its pages with ChaCha20-Poly1305 alone costs
// against the plain read-back, the part of the ratio no VFS can remove. Then the message store's
// open, getLatestPage and search against plain SQLite running the same
// statements on a copy of its rows and decoding them the same way (page at
// most 1.1x, search at most 1.05x, each warm and on its cold first pass
// alike), each beside the floor that decrypting its pages sets. The two
// sides of each figure run in turn in one benchmark, the first side swapping
// each round; the raw figures are the median of the rounds' ratios, the
// store's the mean of its rounds. The ratios use CPU time, which the load of
// a shared machine disturbs less than wall time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/data/local/encrypted_database.h"
#include "app/data/local/message_db.h"
#include "bench/bench_store.h"
#include "bench/ratio_line.h"
#include "crypto_core/aead.h"
#include "crypto_core/encoding.h"
#include "toolkit/async/future.h"
#include "toolkit/keyring/key_value_store.h"
#include "toolkit/sqlite/database.h"
#include "toolkit/sqlite/encrypting_vfs.h"

namespace {

namespace fs = std::filesystem;
using velmarin::bench::Goal;
using velmarin::bench::meanOf;
using velmarin::bench::Ratio;
using velmarin::sqlite::Database;
using velmarin::sqlite::Statement;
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

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

template <typename Pass>
double timed(Pass&& pass) {
    const double start = cpuSeconds();
    pass();
    return cpuSeconds() - start;
}

// Runs the plain and the encrypted pass in turn, the first side swapping
// each round, and keeps each round's encrypted/plain ratio.
std::map<std::string, std::vector<double>> rawRatios;

template <typename Pass>
void inTurn(benchmark::State& state, const std::string& name, int rounds, Pass pass) {
    std::vector<double>& out = rawRatios[name];
    double plainTotal = 0, encryptedTotal = 0;
    for (auto _ : state) {
        for (int r = 0; r < rounds; ++r) {
            double plain = 0, encrypted = 0;
            if (r % 2 == 0) {
                plain = timed([&] { pass(false); });
                encrypted = timed([&] { pass(true); });
            } else {
                encrypted = timed([&] { pass(true); });
                plain = timed([&] { pass(false); });
            }
            out.push_back(encrypted / plain);
            plainTotal += plain;
            encryptedTotal += encrypted;
        }
    }
    state.counters["plain_ms"] = plainTotal / rounds * 1e3;
    state.counters["encrypted_ms"] = encryptedTotal / rounds * 1e3;
}

void BM_Insert(benchmark::State& state) {
    inTurn(state, "insert", 3,
           [](bool encrypted) { fill(pathFor(encrypted, "insert"), encrypted); });
    state.SetItemsProcessed(3 * 2 * kRows);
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

// The messages table's pages in the encrypted file, each decrypted once by
// a full read-back.
int64_t tablePages() {
    Database db = openDb(readyDb(true), true);
    return db.queryInt64("SELECT count(*) FROM dbstat WHERE name = 'messages'").value_or(0);
}

// The floor of the read-back ratio: opening that many sealed pages with
// ChaCha20-Poly1305 alone, in seconds.
double cipherAlone(int64_t pages) {
    using velmarin::crypto::AeadAlgorithm;
    using velmarin::crypto::AeadCipher;
    constexpr size_t kBody = 4096 - 28;
    const std::vector<uint8_t> key(32, 0xcc), nonce(12, 1), ad(21, 2);
    std::vector<uint8_t> plain(kBody, 3), sealed(kBody), tag(16), out(kBody);
    auto cipher = AeadCipher::create(AeadAlgorithm::ChaCha20Poly1305, key);
    if (!cipher || !cipher->sealDetached(nonce, ad, plain, sealed, tag)) return 0;
    bool ok = true;
    const double seconds = timed([&] {
        for (int64_t i = 0; i < pages; ++i)
            ok = cipher->openDetached(nonce, ad, sealed, tag, out) && ok;
    });
    benchmark::DoNotOptimize(out.data());
    return ok ? seconds : 0;
}

double readBackCipherShare = 0;  // cipher alone / plain read-back

void BM_ReadBack(benchmark::State& state) {
    readyDb(false);
    readyDb(true);
    auto pass = [](bool encrypted) {
        Database db = openDb(readyDb(encrypted), encrypted);  // a cold page cache
        auto st = db.prepare("SELECT id, conversation_id, body FROM messages ORDER BY id");
        size_t bytes = 0;
        while (st.step())
            bytes += st.columnText(2).size();
        benchmark::DoNotOptimize(bytes);
    };
    pass(false);  // both files and the code warm before the first round
    pass(true);
    inTurn(state, "read_back", 7, pass);
    const int64_t pages = tablePages();
    std::vector<double> cipher;
    for (int r = 0; r < 7; ++r)
        cipher.push_back(cipherAlone(pages));
    state.counters["pages"] = static_cast<double>(pages);
    state.counters["cipher_ms"] = meanOf(cipher) * 1e3;
    readBackCipherShare = meanOf(cipher) / (state.counters["plain_ms"] / 1e3);
}

void BM_Search(benchmark::State& state) {
    readyDb(false);
    readyDb(true);
    inTurn(state, "search", 5, [](bool encrypted) {
        Database db = openDb(readyDb(encrypted), encrypted);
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
    });
}

BENCHMARK(BM_Insert)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReadBack)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- The message store's own operations ------------------------------------
// A profile with 100,000 messages across 500 conversations, written through
// MessageDb, against the same rows and the same statements on a plain file.

namespace data = velmarin::data;
namespace models = velmarin::models;
using velmarin::async::waitFor;

constexpr int kStoreMessages = 100000;
constexpr int kConversations = 500;
constexpr int kStoreSearches = 200;

data::StoreEnvironment storeEnvironment() {
    return velmarin::bench::benchStoreEnvironment("bench", benchDir(), 7);
}

models::ChatMessage storeMessage(int i, std::mt19937& rng) {
    models::ChatMessage m;
    m.id = "message-" + std::to_string(i);
    m.conversationId = "conversation-" + std::to_string(i % kConversations);
    m.seq = i / kConversations + 1;
    models::TextBlock text;
    text.text = message(rng);
    m.blocks.push_back(models::Block(std::move(text)));
    m.createdAt = velmarin::jsonkit::DateTime::fromUnixMicros(1'700'000'000'000'000LL + i * 1000LL);
    return m;
}

const fs::path& plainStorePath() {
    static const fs::path path = benchDir() / "velmarin_messages.plain.db";
    return path;
}

// Fills both files once: the encrypted one through MessageDb, the plain one
// with the rows MessageDb wrote.
void readyStores() {
    static bool ready = false;
    if (ready) return;
    ready = true;
    data::initSqlite();
    auto store = std::make_shared<data::MessageDb>(storeEnvironment());
    std::mt19937 rng(11);
    for (int done = 0; done < kStoreMessages; done += kRowsPerTransaction) {
        std::vector<models::ChatMessage> batch;
        for (int i = done; i < done + kRowsPerTransaction; ++i)
            batch.push_back(storeMessage(i, rng));
        waitFor(store->upsertAll(std::move(batch), "me@host"));
    }
    waitFor(store->close());

    Database source = Database::open((benchDir() / "velmarin_messages.bench.db").string());
    data::applyEncryptionPragmas(source, std::vector<uint8_t>(32, 7));
    Database plain = Database::open(plainStorePath().string(), Database::Vfs::plain);
    plain.exec("PRAGMA temp_store = MEMORY");
    Transaction tx(plain);
    auto schema = source.prepare(
        "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'messages_fts_%' "
        "AND name NOT LIKE 'sqlite_%' ORDER BY type DESC");
    while (schema.step())
        plain.exec(schema.columnText(0));
    auto rows = source.prepare(
        "SELECT rowid, id, conversation_id, seq, role, blocks_json, created_at, velmarin, status "
        "FROM messages");
    auto insert = plain.prepare(
        "INSERT INTO messages (rowid, id, conversation_id, seq, role, blocks_json, created_at, "
        "velmarin, status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    while (rows.step()) {
        insert.bind(1, rows.columnInt64(0));
        for (int c = 1; c <= 8; ++c) {
            if (c == 3)
                insert.bind(c + 1, rows.columnInt64(c));
            else
                insert.bind(c + 1, rows.columnText(c));
        }
        insert.run();
        insert.reset();
    }
    auto fts = source.prepare("SELECT rowid, id, text_content, velmarin FROM messages_fts");
    auto index = plain.prepare(
        "INSERT INTO messages_fts (rowid, id, text_content, velmarin) VALUES (?, ?, ?, ?)");
    while (fts.step()) {
        index.bind(1, fts.columnInt64(0))
            .bind(2, fts.columnText(1))
            .bind(3, fts.columnText(2))
            .bind(4, fts.columnText(3))
            .run();
        index.reset();
    }
    plain.setUserVersion(10);
    tx.commit();
}

std::shared_ptr<data::MessageDb> openStore() {
    auto store = std::make_shared<data::MessageDb>(storeEnvironment());
    if (!waitFor(store->ensureOpen())) throw std::runtime_error("the message store did not open");
    return store;
}

// Arg 0: plain SQLite with the store's statements; arg 1: MessageDb.
void BM_StoreOpen(benchmark::State& state) {
    readyStores();
    const bool store = state.range(0) != 0;
    for (auto _ : state) {
        if (store) {
            auto db = openStore();
            waitFor(db->close());
        } else {
            Database db = Database::open(plainStorePath().string(), Database::Vfs::plain);
            db.exec("PRAGMA temp_store = MEMORY");
            benchmark::DoNotOptimize(db.queryInt64("SELECT count(*) FROM sqlite_master"));
            benchmark::DoNotOptimize(db.userVersion());
            benchmark::DoNotOptimize(db.queryText(
                "SELECT sql FROM sqlite_master WHERE type='table' AND name='messages_fts'"));
            benchmark::DoNotOptimize(db.queryText("SELECT id FROM messages_fts LIMIT 1"));
        }
    }
}

// The page and search figures compare passes run in alternation on one
// thread: the store against plain SQLite running the same statement on the
// plain copy and decoding every row with the store's own row decoder, and
// against the plain read of the column text alone. Both connections get the
// store's page cache, so the comparison is of the encryption and the store's
// own work. The cold figure is the first pass on freshly opened connections
// (their page caches and the store's own empty), five times, the first side
// swapping each time; the warm one the passes after it on the same
// connections. Each prints its goal against the mean of its rounds (the
// store's mean time over plain SQLite's) and the floor the cipher sets: the
// pages the store's connection read in a pass (its page cache misses, each
// one page decrypted) times what opening a page with ChaCha20-Poly1305
// alone costs, measured in the same run, over plain SQLite's time.

const char* const kStorePageCache = "PRAGMA cache_size = -32768";

struct StoreFigures {
    std::vector<double> coldStore, coldDecoded;    // seconds of each first pass
    std::vector<double> store, decoded, textOnly;  // seconds per warm pass
    std::vector<double> coldMisses, misses;        // pages the store read per pass
    double cipherPerPage = 0;                      // seconds
};

// Pages read into the connection's cache since the last call.
double cacheMisses(sqlite3* db) {
    int current = 0, highest = 0;
    sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 1);
    return current;
}

constexpr int kColdRounds = 5;
std::map<std::string, StoreFigures> storeFigures;

std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> out;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        out.push_back(a[i] / b[i]);
    return out;
}

Database openPlainStore() {
    Database plain = Database::open(plainStorePath().string(), Database::Vfs::plain);
    plain.exec("PRAGMA temp_store = MEMORY");
    plain.exec(kStorePageCache);
    // The store's open reads the schema (its first read under the key); so
    // does this one, so neither side's first pass parses it.
    plain.queryInt64("SELECT count(*) FROM sqlite_master");
    return plain;
}

// Steps through `st`, decoding each row as the store does or reading only
// the blocks' text.
size_t drain(Statement& st, bool decode) {
    size_t rows = 0;
    while (st.step()) {
        if (decode) {
            benchmark::DoNotOptimize(data::MessageDb::messageFromRow(st));
        } else {
            benchmark::DoNotOptimize(st.columnText(4));
        }
        ++rows;
    }
    return rows;
}

// Five cold first passes of both sides in turn, each after `reopen` has
// opened both connections afresh, then the three passes `rounds` times warm.
template <typename Reopen, typename StorePass, typename PlainPass, typename Handle>
void alternate(benchmark::State& state, const std::string& name, int rounds, Reopen reopen,
               StorePass store, PlainPass plain, Handle storeHandle) {
    StoreFigures& f = storeFigures[name];
    auto storePass = [&](std::vector<double>& seconds, std::vector<double>& misses) {
        cacheMisses(storeHandle());
        seconds.push_back(timed(store));
        misses.push_back(cacheMisses(storeHandle()));
    };
    for (auto _ : state) {
        for (int r = 0; r < kColdRounds; ++r) {
            reopen();
            if (r % 2 == 0) {
                storePass(f.coldStore, f.coldMisses);
                f.coldDecoded.push_back(timed([&] { plain(true); }));
            } else {
                f.coldDecoded.push_back(timed([&] { plain(true); }));
                storePass(f.coldStore, f.coldMisses);
            }
        }
        for (int r = 0; r < rounds; ++r) {
            if (r % 2 == 0) {
                storePass(f.store, f.misses);
                f.decoded.push_back(timed([&] { plain(true); }));
                f.textOnly.push_back(timed([&] { plain(false); }));
            } else {
                f.textOnly.push_back(timed([&] { plain(false); }));
                f.decoded.push_back(timed([&] { plain(true); }));
                storePass(f.store, f.misses);
            }
        }
    }
    constexpr int64_t kCipherPages = 2000;
    std::vector<double> cipher;
    for (int r = 0; r < 7; ++r)
        cipher.push_back(cipherAlone(kCipherPages) / kCipherPages);
    f.cipherPerPage = meanOf(cipher);
    state.counters["store_ms"] = meanOf(f.store) * 1e3;
    state.counters["plain_decoded_ms"] = meanOf(f.decoded) * 1e3;
    state.counters["plain_text_ms"] = meanOf(f.textOnly) * 1e3;
    state.counters["cold_store_ms"] = meanOf(f.coldStore) * 1e3;
    state.counters["cold_plain_ms"] = meanOf(f.coldDecoded) * 1e3;
}

void BM_StoreLatestPage(benchmark::State& state) {
    readyStores();
    std::shared_ptr<data::MessageDb> db;
    std::optional<Database> plain;
    std::shared_ptr<Database> connection;
    auto reopen = [&] {
        connection.reset();
        if (db) waitFor(db->close());
        plain.reset();
        db = openStore();
        connection = waitFor(db->database());
        plain.emplace(openPlainStore());
    };
    const std::string sql = "SELECT " + std::string(data::MessageDb::messageColumns()) +
                            " FROM messages m WHERE m.conversation_id = ? ORDER BY m.seq DESC "
                            "LIMIT ?";
    size_t rows = 0;
    alternate(
        state, "getLatestPage", 9, reopen,
        [&] {
            for (int c = 0; c < kConversations; ++c)
                rows += waitFor(db->getLatestPage("conversation-" + std::to_string(c))).size();
        },
        [&](bool decode) {
            for (int c = 0; c < kConversations; ++c) {
                auto st = plain->prepare(sql);
                st.bind(1, "conversation-" + std::to_string(c)).bind(2, 50);
                rows += drain(st, decode);
            }
        },
        [&] { return connection->handle(); });
    benchmark::DoNotOptimize(rows);
    connection.reset();
    waitFor(db->close());
}

void BM_StoreSearch(benchmark::State& state) {
    readyStores();
    std::shared_ptr<data::MessageDb> db;
    std::optional<Database> plain;
    std::shared_ptr<Database> connection;
    auto reopen = [&] {
        connection.reset();
        if (db) waitFor(db->close());
        plain.reset();
        db = openStore();
        connection = waitFor(db->database());
        plain.emplace(openPlainStore());
    };
    const std::string sql = "SELECT " + std::string(data::MessageDb::messageColumns()) +
                            " FROM messages_fts fts JOIN messages m ON m.id = fts.id WHERE "
                            "messages_fts MATCH ? AND fts.velmarin = ? ORDER BY rank LIMIT ?";
    auto word = [](int q) -> const std::string& {
        return words()[static_cast<size_t>(q * 13) % words().size()];
    };
    size_t hits = 0;
    alternate(
        state, "search", 5, reopen,
        [&] {
            for (int q = 0; q < kStoreSearches; ++q)
                hits += waitFor(db->search(word(q), "me@host")).size();
        },
        [&](bool decode) {
            for (int q = 0; q < kStoreSearches; ++q) {
                auto st = plain->prepare(sql);
                st.bind(1, "\"" + word(q) + "\"").bind(2, "me@host").bind(3, 50);
                hits += drain(st, decode);
            }
        },
        [&] { return connection->handle(); });
    benchmark::DoNotOptimize(hits);
    connection.reset();
    waitFor(db->close());
}

BENCHMARK(BM_StoreOpen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_StoreLatestPage)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StoreSearch)->Unit(benchmark::kMillisecond)->Iterations(1);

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
    std::vector<Ratio> line;
    for (const auto& [name, limit] :
         {std::pair{"insert", 1.5}, std::pair{"read_back", 1.3}, std::pair{"search", 1.3}}) {
        const auto it = rawRatios.find(name);
        if (it == rawRatios.end() || it->second.empty()) continue;
        const double ratio = meanOf(it->second);
        std::printf("%-12s encrypted/plain = %.2fx (limit %.1fx) %s\n", name, ratio, limit,
                    ratio <= limit ? "ok" : "OVER");
        line.push_back({std::string("raw_") + name, ratio, Goal::atMost, limit});
        if (std::string(name) == "read_back" && readBackCipherShare > 0) {
            std::printf("%-12s ChaCha20-Poly1305 alone/plain = %.2fx (a floor of %.2fx)\n", "",
                        readBackCipherShare, 1 + readBackCipherShare);
            line.push_back({"raw_read_back_cipher", readBackCipherShare});
        }
    }
    {
        const auto plain = reporter.times.find("BM_StoreOpen/0/iterations:20");
        const auto store = reporter.times.find("BM_StoreOpen/1/iterations:20");
        if (plain != reporter.times.end() && store != reporter.times.end()) {
            std::printf("%-14s MessageDb/plain = %.2fx\n", "open", store->second / plain->second);
            line.push_back({"store_open", store->second / plain->second});
        }
    }
    // The same goal warm and cold.
    for (const auto& [name, limit] : {std::pair{"getLatestPage", 1.1}, std::pair{"search", 1.05}}) {
        const auto it = storeFigures.find(name);
        if (it == storeFigures.end() || it->second.store.empty()) continue;
        const StoreFigures& f = it->second;
        const int calls = std::string(name) == "search" ? kStoreSearches : kConversations;
        // The goal's figure: the store's mean time over plain SQLite's.
        const double warm = meanOf(f.store) / meanOf(f.decoded);
        const double cold = meanOf(f.coldStore) / meanOf(f.coldDecoded);
        const std::vector<double> warms = ratios(f.store, f.decoded);
        const std::vector<double> colds = ratios(f.coldStore, f.coldDecoded);
        // What decrypting the pages a pass read costs at the cipher's own pace.
        const double warmFloor = 1 + meanOf(f.misses) * f.cipherPerPage / meanOf(f.decoded);
        const double coldFloor = 1 + meanOf(f.coldMisses) * f.cipherPerPage / meanOf(f.coldDecoded);
        std::printf(
            "%-14s MessageDb/plain read+decode (mean of rounds; limit %.2fx both): warm %.2fx "
            "(%.2f-%.2f) %s, cold first pass %.2fx (%.2f-%.2f) %s; /plain text only = %.2fx; "
            "%.3f ms per call warm, %.3f cold\n"
            "%-14s pages decrypted per pass: warm %.0f, cold %.0f, at %.2f us each (the cipher "
            "alone): a floor of %.3fx warm, %.3fx cold\n",
            name, limit, warm, *std::min_element(warms.begin(), warms.end()),
            *std::max_element(warms.begin(), warms.end()), warm <= limit ? "met" : "not met", cold,
            *std::min_element(colds.begin(), colds.end()),
            *std::max_element(colds.begin(), colds.end()), cold <= limit ? "met" : "not met",
            meanOf(f.store) / meanOf(f.textOnly), meanOf(f.store) * 1e3 / calls,
            meanOf(f.coldStore) * 1e3 / calls, "", meanOf(f.misses), meanOf(f.coldMisses),
            f.cipherPerPage * 1e6, warmFloor, coldFloor);
        const std::string key =
            std::string(name) == "search" ? "store_search" : "store_latest_page";
        line.push_back({key, warm, Goal::atMost, limit});
        line.push_back({key + "_cold", cold, Goal::atMost, limit});
        line.push_back({key + "_floor", warmFloor});
        line.push_back({key + "_cold_floor", coldFloor});
    }
    velmarin::bench::printRatios("db_bench", line);
    std::error_code ec;
    fs::remove_all(benchDir(), ec);
    benchmark::Shutdown();
    return 0;
}
