#include "app/data/local/encrypted_database.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <system_error>

#include "crypto_core/encoding.h"
#include "crypto_core/secure_bytes.h"
#include "toolkit/sqlite/encrypting_vfs.h"

namespace velmarin::data {
namespace {

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

const sqlite::SqliteError* asSqliteError(const std::exception& error) {
    return dynamic_cast<const sqlite::SqliteError*>(&error);
}

// Statement text that holds the key, wiped when it goes out of scope.
struct WipedText {
    std::string text;
    ~WipedText() { crypto::secureZero({reinterpret_cast<uint8_t*>(text.data()), text.size()}); }
};

}  // namespace

StoreNotEncryptedException::StoreNotEncryptedException()
    : std::runtime_error(
          "StoreNotEncryptedException: the loaded SQLite build does not encrypt; refusing to "
          "open the store rather than write plaintext") {}

void initSqlite() {
    sqlite::registerEncryptingVfs();
}

std::string keyText(std::span<const uint8_t> key) {
    return crypto::hexEncode(key);
}

std::string applyEncryptionPragmas(sqlite::Database& connection, std::span<const uint8_t> key) {
    {
        WipedText hex{keyText(key)};
        WipedText statement{"PRAGMA key = 'raw:" + hex.text + "'"};
        try {
            connection.exec(statement.text);
        } catch (const sqlite::SqliteError&) {
            throw StateError("PRAGMA key failed on the message store connection");
        }
    }
    std::optional<std::string> cipher;
    try {
        cipher = connection.queryText("PRAGMA cipher");
    } catch (const sqlite::SqliteError&) {
        cipher.reset();
    }
    if (!cipher || cipher->empty()) throw StoreNotEncryptedException();
    connection.exec("PRAGMA temp_store = MEMORY");
    connection.queryInt64("SELECT count(*) FROM sqlite_master");
    return *cipher;
}

bool isCorruptError(const std::exception& error) {
    const auto* e = asSqliteError(error);
    if (!e) return false;
    return e->code() == SQLITE_CORRUPT || lowered(e->what()).find("malformed") != std::string::npos;
}

bool isNotADatabaseError(const std::exception& error) {
    const auto* e = asSqliteError(error);
    if (!e) return false;
    return e->code() == SQLITE_NOTADB ||
           lowered(e->what()).find("not a database") != std::string::npos;
}

void deleteDatabaseFiles(const std::string& path) {
    // The journal too: a stale one beside a new database would be played
    // back into it.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::error_code ec;
        std::filesystem::remove(path + suffix, ec);
    }
}

}  // namespace velmarin::data
