/*
 * Keys SQLite connections and refuses a build that does not encrypt, sorts open errors into damage
 * and wrong content, and deletes or moves a database together with its companion files. Moves are
 * made durable step by step, with the new name flushed to disk before the old one goes.
 */
#include "app/data/local/encrypted_database.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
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
    // The characters are overwritten in place, so the text must not be copied out or grown after
    // it is set.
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
            // The SQLite error is replaced by a fixed text without the statement. A StateError is
            // no SqliteError, so neither error test below answers true for it.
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
    // The message is searched as well, for errors that carry the wording under another code.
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
        // A file that does not exist is no error here, so calling this for an absent database does
        // nothing.
        std::error_code ec;
        std::filesystem::remove(path + suffix, ec);
    }
}

namespace {

namespace fs = std::filesystem;

// Reads errno when called, so nothing that may change errno can stand between the failed call and
// this one.
[[noreturn]] void failWith(const char* what, const fs::path& path) {
    throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

void flushDirectory(const fs::path& dir) {
    // A rename or unlink survives a power loss only once its directory is synced; syncing the file
    // alone does not cover its name.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// `source` becomes `target` (replacing it), durably, before `source` goes.
void moveOne(const fs::path& source, const fs::path& target) {
    if (::rename(source.c_str(), target.c_str()) == 0) {
        flushDirectory(target.parent_path());
        flushDirectory(source.parent_path());
        return;
    }
    // rename cannot cross file systems and says so with EXDEV; any other error is final.
    if (errno != EXDEV) failWith("cannot move the database file", source);
    // Another file system: a flushed copy is renamed into place first.
    const fs::path temporary = target.string() + ".moving";
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) failWith("cannot read the database file", source);
    const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        failWith("cannot create the database file", temporary);
    }
    char buffer[1 << 16];
    bool ok = true;
    while (ok) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0) break;
        // An interrupted read leaves ok true and is tried again; any other error ends the loop.
        if (n < 0) {
            ok = errno == EINTR;
            continue;
        }
        // A write may take less than asked: of 65536 bytes with 40000 written, the next round
        // sends the remaining 25536 from that offset.
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            ok = w > 0;
            if (ok) done += w;
        }
    }
    ok = ok && ::fsync(out) == 0;
    // Taken before the closes, which may overwrite errno.
    const int saved = errno;
    ::close(in);
    ok = ::close(out) == 0 && ok;
    if (!ok || ::rename(temporary.c_str(), target.c_str()) != 0) {
        const int why = ok ? errno : saved;
        ::unlink(temporary.c_str());
        errno = why;
        failWith("cannot copy the database file", target);
    }
    flushDirectory(target.parent_path());
    // A source that is already gone is the wanted result.
    if (::unlink(source.c_str()) != 0 && errno != ENOENT)
        failWith("cannot remove the moved database file", source);
    flushDirectory(source.parent_path());
}

}  // namespace

bool moveDatabaseFiles(const fs::path& from, const fs::path& to, const std::string& name) {
    std::error_code ec;
    // Equal directories have nothing to move. A comparison that fails counts as different, and the
    // checks below decide.
    if (from.empty() || fs::equivalent(from, to, ec)) return false;
    const fs::path database = from / name;
    // A database already in the target wins and is left as it is, even when the source directory
    // has one too.
    if (!fs::exists(database, ec) || fs::exists(to / name, ec)) return false;
    // While the database itself is still in `from`, its companions there
    // are the ones that belong to it.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        const fs::path companion = from / (name + suffix);
        // A companion moved by an interrupted earlier call is no longer in the source directory
        // and is passed over.
        if (fs::exists(companion, ec)) moveOne(companion, to / (name + suffix));
    }
    moveOne(database, to / name);
    return true;
}

}  // namespace velmarin::data
