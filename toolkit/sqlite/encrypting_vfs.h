#pragma once

// An SQLite VFS that encrypts every page of a database, its WAL and its
// rollback journal (see docs/encrypted-sqlite.md for the file format).
//
// A connection is keyed with PRAGMA key = 'raw:<64 hex digits>'; until then
// it reads and writes nothing. PRAGMA cipher names the active cipher on a
// keyed connection and answers no row on an unkeyed one. A key that does not
// open the file makes every read fail with SQLITE_NOTADB.

#include <sqlite3.h>

#include <string>

namespace velmarin::sqlite {

inline constexpr const char* kEncryptingVfsName = "velmarin-chacha20";
inline constexpr const char* kCipherName = "chacha20";
inline constexpr int kEncryptedPageSize = 4096;
inline constexpr int kEncryptedReservedBytes = 28;

// Registers the encrypting VFS over SQLite's default VFS (not as the
// default). Safe to call more than once and from several threads.
void registerEncryptingVfs();

namespace detail {
// Builds and registers an encrypting VFS named `name` over `base`. Tests use
// it to put a fault-injecting VFS underneath. The object lives forever.
sqlite3_vfs* registerEncryptingVfsOver(const std::string& name, sqlite3_vfs* base);
}  // namespace detail

}  // namespace velmarin::sqlite
