#pragma once

#include <filesystem>

// Helpers shared by the encrypted per-profile databases: choosing the SQLite
// implementation, keying a connection, classifying open errors and deleting
// a database with its side files.

#include <cstdint>
#include <exception>
#include <span>
#include <stdexcept>
#include <string>

#include "toolkit/sqlite/database.h"

namespace velmarin::data {

// The loaded SQLite build does not encrypt.
class StoreNotEncryptedException : public std::runtime_error {
public:
    StoreNotEncryptedException();
};

// A store was used in a state that does not allow the operation.
class StateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Makes the encrypting SQLite implementation available to every later open.
// Called once by every entry point before any database opens; calling it
// again does nothing.
void initSqlite();

// Keys a freshly opened connection with the 32-byte `key`, refuses a build
// that does not encrypt, keeps temporary data in memory and reads the file
// once under the key. Returns the cipher name. A wrong key surfaces as a
// sqlite::SqliteError with code SQLITE_NOTADB. Runs synchronously on the
// caller's thread: it is a handful of statements.
std::string applyEncryptionPragmas(sqlite::Database& connection, std::span<const uint8_t> key);

// The lower-case hexadecimal key text of `key`, as PRAGMA key takes it.
std::string keyText(std::span<const uint8_t> key);

bool isCorruptError(const std::exception& error);
bool isNotADatabaseError(const std::exception& error);

// Deletes the database at `path` and its "-wal", "-shm" and "-journal"
// files. A file-system error on one file is ignored and the next is tried.
void deleteDatabaseFiles(const std::string& path);

// Moves the database `name` from the directory `from` to the private
// directory `to`, with its "-wal", "-shm" and "-journal" files, when `to`
// has no such database and `from` has one; true when it moved. The
// companions go first and the database last, each renamed (or copied,
// flushed and renamed in place across file systems) before its old copy is
// removed, so a kill at any point leaves a whole database in one place with
// its companions, and the next call finishes the move. Throws
// std::filesystem::filesystem_error when a file cannot be moved.
bool moveDatabaseFiles(const std::filesystem::path& from, const std::filesystem::path& to,
                       const std::string& name);

}  // namespace velmarin::data
