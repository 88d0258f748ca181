/*
 * Wraps SQLite connections, prepared statements and transactions in owning types that turn result
 * codes into SqliteError. A Database hands out Statements from a cache keyed by SQL text; a
 * Statement going out of scope resets its entry and marks it free, or finalizes a statement that
 * isn't cached. Closing a connection finalizes idle entries and leaves those in use to their
 * Statements. Transaction and openWithSchema build on this, so that a schema change and its
 * version number are committed together or rolled back.
 */
#include "toolkit/sqlite/database.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <unordered_map>
#include <utility>

#include "toolkit/sqlite/encrypting_vfs.h"

namespace velmarin::sqlite {
namespace {

// Counts non-null handles: the private constructor adds one, close() takes one away, and moves
// leave it alone.
std::atomic<int> connectionsOpen{0};

// The connection's extended code is used only when its low byte matches rc, since the connection
// may hold the error of another call. SQLITE_BUSY_RECOVERY is 261, and 261 & 0xff is 5, which is
// SQLITE_BUSY, so 261 is reported. The message is copied before the throw because unwinding may
// close the connection.
[[noreturn]] void fail(sqlite3* db, int rc) {
    const int extended = db ? sqlite3_extended_errcode(db) : rc;
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    throw SqliteError((extended & 0xff) == (rc & 0xff) ? extended : rc, message);
}

// SQLite creates a database file readable by everyone (0644 under the usual
// umask) and gives its journal, WAL and shared-memory files the mode of the
// database file. Creating the file first, private, makes them all private.
void createPrivately(const std::string& path) {
    if (path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0) return;
    // O_EXCL makes this fail on an existing file, which is therefore never opened here, so the
    // close below cannot drop POSIX locks this process holds on it.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);  // an existing file, or none possible, is left to SQLite
}

}  // namespace

SqliteError::SqliteError(int extendedCode, const std::string& message)
    : std::runtime_error(message + " (SQLite code " + std::to_string(extendedCode) + ")"),
      extendedCode_(extendedCode) {}

// ---- Statement cache -------------------------------------------------------

struct CachedStatement {
    sqlite3_stmt* stmt = nullptr;
    bool busy = false;
    // Its connection closed while it was in use: the statement finalizes it.
    bool orphaned = false;
};

// Destroying an entry does not finalize its statement, so finalizeAll() has to run before the
// cache goes away.
struct StatementCache {
    // Texts built per call (lists of placeholders) stop filling it here.
    static constexpr std::size_t kLimit = 96;
    std::unordered_map<std::string, std::unique_ptr<CachedStatement>> byText;

    void finalizeAll() {
        for (auto& [text, entry] : byText) {
            if (entry->busy) {
                // Ownership of the entry passes to the Statement using it, whose release()
                // finalizes and deletes it.
                entry->orphaned = true;
                (void)entry.release();
            } else {
                sqlite3_finalize(entry->stmt);
            }
        }
        byText.clear();
    }
};

// ---- Statement -------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      cached_(std::exchange(other.cached_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        release();
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
        cached_ = std::exchange(other.cached_, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    release();
}

// A statement ends in one of three ways: uncached ones are finalized, orphaned ones are finalized
// along with their entry, and cached ones are reset and kept. After a move stmt_ is null, which
// sqlite3_finalize accepts.
void Statement::release() {
    if (cached_ == nullptr) {
        sqlite3_finalize(stmt_);
    } else if (cached_->orphaned) {
        sqlite3_finalize(stmt_);
        delete cached_;
    } else {
        // Back to the cache as a fresh statement: no read left open, no
        // bound value kept.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        cached_->busy = false;
    }
    stmt_ = nullptr;
    cached_ = nullptr;
}

void Statement::check(int rc) const {
    if (rc != SQLITE_OK) fail(db_, rc);
}

Statement& Statement::bind(int index, std::nullptr_t) {
    check(sqlite3_bind_null(stmt_, index));
    return *this;
}

Statement& Statement::bind(int index, int64_t value) {
    check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
}

Statement& Statement::bind(int index, double value) {
    check(sqlite3_bind_double(stmt_, index, value));
    return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT has SQLite copy the bytes, so the view may end before the statement runs. A
    // view with a null data pointer binds NULL.
    check(
        sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

Statement& Statement::bindBlob(int index, std::span<const uint8_t> bytes) {
    check(sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
    return *this;
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Resets so the statement can run again; SQLite keeps the error on the connection, where
    // fail() reads it.
    sqlite3_reset(stmt_);
    fail(db_, rc);
}

void Statement::run() {
    while (step()) {
    }
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

int Statement::columnCount() const {
    return sqlite3_column_count(stmt_);
}

int Statement::columnType(int column) const {
    return sqlite3_column_type(stmt_, column);
}

int64_t Statement::columnInt64(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

double Statement::columnDouble(int column) const {
    return sqlite3_column_double(stmt_, column);
}

std::string Statement::columnText(int column) const {
    const auto* text = sqlite3_column_text(stmt_, column);
    const int size = sqlite3_column_bytes(stmt_, column);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size))
                : std::string();
}

std::optional<std::string> Statement::columnOptionalText(int column) const {
    if (isNull(column)) return std::nullopt;
    return columnText(column);
}

// The span points into SQLite's memory and ends with the next step, reset or release of the
// statement, or a type conversion of the column. An empty blob comes back as a null pointer and
// gives an empty span.
std::span<const uint8_t> Statement::columnBlob(int column) const {
    const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
    const int size = sqlite3_column_bytes(stmt_, column);
    return {data, data ? static_cast<size_t>(size) : 0};
}

// ---- Database ------------------------------------------------------------

Database Database::open(const std::string& path, Vfs vfs) {
    if (vfs == Vfs::plain) return openWithVfs(path, nullptr);
    registerEncryptingVfs();
    return openWithVfs(path, kEncryptingVfsName);
}

Database Database::openWithVfs(const std::string& path, const char* vfsName) {
    createPrivately(path);
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(
        path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXRESCODE,
        vfsName);
    // Wrapped before rc is looked at: SQLite usually returns a handle even when opening fails, and
    // unwinding then closes it.
    Database out(db);
    if (rc != SQLITE_OK) fail(db, rc);
    sqlite3_extended_result_codes(db, 1);
    if (vfsName && std::string_view(vfsName) == kEncryptingVfsName) {
        // A new file gets room for the nonce and tag at the end of each page;
        // an existing one keeps what its header says.
        int reserve = kEncryptedReservedBytes;
        sqlite3_file_control(db, "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve);
    }
    return out;
}

Database::Database(sqlite3* db) : db_(db), cache_(std::make_unique<StatementCache>()) {
    if (db_) connectionsOpen.fetch_add(1, std::memory_order_relaxed);
}

int Database::openConnections() {
    return connectionsOpen.load(std::memory_order_relaxed);
}

Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        cache_ = std::move(other.cache_);
    }
    return *this;
}

Database::~Database() {
    close();
}

// Cached statements go first. sqlite3_close_v2 then accepts Statements still in use and frees the
// connection when the last of them is finalized. A second call does nothing, as db_ is null and
// the cache empty.
void Database::close() {
    if (cache_) cache_->finalizeAll();
    if (db_) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
        connectionsOpen.fetch_sub(1, std::memory_order_relaxed);
    }
}

void Database::exec(const char* sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
    sqlite3_free(error);
    if (rc != SQLITE_OK) fail(db_, rc);
}

Statement Database::prepare(std::string_view sql) {
    CachedStatement* entry = nullptr;
    if (cache_) {
        const std::string text(sql);
        if (auto it = cache_->byText.find(text); it != cache_->byText.end()) {
            // An entry in use falls through with `entry` null, so a nested query with the same
            // text gets its own uncached statement.
            if (!it->second->busy) {
                it->second->busy = true;
                return Statement(db_, it->second->stmt, it->second.get());
            }
        } else if (cache_->byText.size() < StatementCache::kLimit) {
            // The entry is held by pointer, so its address survives rehashing of the map.
            entry = cache_->byText.emplace(text, std::make_unique<CachedStatement>())
                        .first->second.get();
        }
    }
    sqlite3_stmt* stmt = nullptr;
    const int rc =
        sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                           entry != nullptr ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, nullptr);
    if (rc != SQLITE_OK || stmt == nullptr) {
        // Nothing to keep: an error, or a text with no statement in it.
        if (entry != nullptr) cache_->byText.erase(std::string(sql));
        if (rc != SQLITE_OK) fail(db_, rc);
        return Statement(db_, stmt);
    }
    if (entry == nullptr) return Statement(db_, stmt);
    entry->stmt = stmt;
    entry->busy = true;
    return Statement(db_, stmt, entry);
}

std::optional<std::string> Database::queryText(std::string_view sql) {
    Statement st = prepare(sql);
    if (!st.step() || st.isNull(0)) return std::nullopt;
    return st.columnText(0);
}

std::optional<int64_t> Database::queryInt64(std::string_view sql) {
    Statement st = prepare(sql);
    if (!st.step() || st.isNull(0)) return std::nullopt;
    return st.columnInt64(0);
}

int Database::userVersion() {
    return static_cast<int>(queryInt64("PRAGMA user_version").value_or(0));
}

void Database::setUserVersion(int version) {
    exec("PRAGMA user_version = " + std::to_string(version));
}

int64_t Database::lastInsertRowid() const {
    return sqlite3_last_insert_rowid(db_);
}

int Database::changes() const {
    return sqlite3_changes(db_);
}

// ---- Transaction ---------------------------------------------------------

// Prepared (and so kept) rather than compiled by sqlite3_exec at each use.
Transaction::Transaction(Database& db, Mode mode) : db_(db) {
    switch (mode) {
        case Mode::deferred:
            db_.prepare("BEGIN DEFERRED").run();
            break;
        case Mode::immediate:
            db_.prepare("BEGIN IMMEDIATE").run();
            break;
        case Mode::exclusive:
            db_.prepare("BEGIN EXCLUSIVE").run();
            break;
    }
}

Transaction::~Transaction() {
    // SQLite may have rolled back by itself, after a full disk for instance; autocommit is then on
    // and a ROLLBACK would fail.
    if (open_ && db_.isOpen() && !sqlite3_get_autocommit(db_.handle())) {
        // Run directly and its result ignored, because prepare() and run() can throw and this is a
        // destructor.
        sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void Transaction::commit() {
    // If COMMIT throws, open_ stays true and the destructor rolls back.
    db_.prepare("COMMIT").run();
    open_ = false;
}

// ---- open helper ---------------------------------------------------------

Database openWithSchema(const std::string& path, int version, const SchemaCallbacks& callbacks) {
    Database db = Database::open(path);
    if (callbacks.configure) callbacks.configure(db);
    const int recorded = db.userVersion();
    if (recorded != version) {
        // SQLite does not nest BEGIN, so the callbacks must not start a Transaction of their own.
        // An exception from them leaves through tx, which rolls back.
        Transaction tx(db, Transaction::Mode::exclusive);
        if (recorded == 0) {
            if (callbacks.create) callbacks.create(db, version);
        } else if (recorded < version) {
            if (callbacks.upgrade) callbacks.upgrade(db, recorded, version);
        }
        // The version lives in the database header and is part of the transaction, so it is undone
        // together with a failed step.
        db.setUserVersion(version);
        tx.commit();
    }
    return db;
}

}  // namespace velmarin::sqlite
