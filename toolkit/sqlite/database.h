#pragma once

// Thin RAII wrappers over SQLite: a connection, prepared statements,
// transactions and the schema-versioned open helper.

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmarin::sqlite {

// An error reported by SQLite. `code()` is the primary result code
// (SQLITE_CORRUPT, SQLITE_NOTADB, ...), `extendedCode()` the extended one.
class SqliteError : public std::runtime_error {
public:
    SqliteError(int extendedCode, const std::string& message);
    int code() const { return extendedCode_ & 0xff; }
    int extendedCode() const { return extendedCode_; }

private:
    int extendedCode_;
};

class Database;
struct StatementCache;
struct CachedStatement;

class Statement {
public:
    Statement() = default;
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters are numbered from 1, as in SQLite.
    Statement& bind(int index, std::nullptr_t);
    Statement& bind(int index, int64_t value);
    Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, const std::string& text) {
        return bind(index, std::string_view(text));
    }
    Statement& bindBlob(int index, std::span<const uint8_t> bytes);
    template <typename T>
    Statement& bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind(index, nullptr);
    }

    // Steps once: true when a row is available, false when done.
    bool step();
    // Steps to the end, for statements that return no rows.
    void run();
    void reset();

    int columnCount() const;
    int columnType(int column) const;  // SQLITE_INTEGER, SQLITE_TEXT, SQLITE_NULL, ...
    bool isNull(int column) const { return columnType(column) == SQLITE_NULL; }
    int64_t columnInt64(int column) const;
    double columnDouble(int column) const;
    std::string columnText(int column) const;
    std::optional<std::string> columnOptionalText(int column) const;
    std::span<const uint8_t> columnBlob(int column) const;

    sqlite3_stmt* handle() const { return stmt_; }

private:
    friend class Database;
    Statement(sqlite3* db, sqlite3_stmt* stmt, CachedStatement* cached = nullptr)
        : db_(db), stmt_(stmt), cached_(cached) {}
    void check(int rc) const;
    void release();

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    // Set when the statement goes back to its connection's cache.
    CachedStatement* cached_ = nullptr;
};

class Database {
public:
    enum class Vfs {
        encrypting,  // every open of the application's databases
        plain,       // SQLite's own files: comparisons in benchmarks and tests
    };

    // Opens (creating when absent) the database at `path`. Through the
    // encrypting VFS the connection reads and writes nothing until it is
    // keyed with PRAGMA key.
    static Database open(const std::string& path, Vfs vfs = Vfs::encrypting);
    // Opens through the VFS registered as `vfsName`: fault injection in tests.
    static Database openWithVfs(const std::string& path, const char* vfsName);

    Database() = default;
    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    bool isOpen() const { return db_ != nullptr; }
    void close();

    // Connections of this process not yet closed, on any thread: a quit
    // waits for the last one.
    static int openConnections();

    // Runs one or more statements. The string forms hand the text to SQLite
    // as it is, with no copy of ours (statements that carry a key).
    void exec(const char* sql);
    void exec(const std::string& sql) { exec(sql.c_str()); }
    void exec(std::string_view sql) { exec(std::string(sql)); }
    // Kept per connection by its text: a statement prepared again is the
    // one prepared before, reset and with its parameters cleared (one
    // compile per text instead of one per call). A text already in use, or
    // one beyond the cache's size, gets a statement of its own.
    Statement prepare(std::string_view sql);
    // The first column of the first row, or none when there is no row or it is null.
    std::optional<std::string> queryText(std::string_view sql);
    std::optional<int64_t> queryInt64(std::string_view sql);

    int userVersion();
    void setUserVersion(int version);

    int64_t lastInsertRowid() const;
    int changes() const;
    sqlite3* handle() const { return db_; }

private:
    explicit Database(sqlite3* db);
    sqlite3* db_ = nullptr;
    std::unique_ptr<StatementCache> cache_;
};

// BEGIN on construction; rolls back on destruction unless committed.
class Transaction {
public:
    enum class Mode { deferred, immediate, exclusive };
    explicit Transaction(Database& db, Mode mode = Mode::immediate);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();
    void commit();

private:
    Database& db_;
    bool open_ = true;
};

// The schema-versioned open helper. `configure` runs first on every open,
// before anything else touches the file; then, when the file's user version
// differs from `version`, `create` (recorded version 0) or `upgrade` (a lower
// recorded version) runs inside one exclusive transaction and the new version
// is recorded. A higher recorded version gets no step and is set to
// `version`. Any error closes the connection and reaches the caller.
struct SchemaCallbacks {
    std::function<void(Database&)> configure;
    std::function<void(Database&, int version)> create;
    std::function<void(Database&, int oldVersion, int newVersion)> upgrade;
};

Database openWithSchema(const std::string& path, int version, const SchemaCallbacks& callbacks);

}  // namespace velmarin::sqlite
