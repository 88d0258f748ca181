/*
 * Keeps map tiles in one SQLite file per cache key, named by the key's SHA-256. open() gets or
 * creates the file's encryption key in the keyring, and the constructor then makes the schema and
 * loads two running values: the stored byte total and the last use number. get() and put() stamp a
 * row with the next use number, and trimTo() deletes from the lowest number up. put() does not
 * trim, so a cap holds only when the caller asks for it. purgeExcept() needs no open cache and
 * works on the folder and the keyring.
 */
#include "app/data/map_native/tile_cache.h"

#include <glib.h>

#include "app/data/local/encrypted_database.h"
#include "app/platform/app_directories.h"
#include "app/storage/secure_key_store.h"

namespace velmarin::platform::map_native {

namespace {

// Its three characters are counted by hand wherever a name is checked or cut back to its hash.
constexpr const char* kSuffix = ".db";

std::string sha256Hex(const std::string& text) {
    gchar* hex = g_compute_checksum_for_string(G_CHECKSUM_SHA256, text.data(),
                                               static_cast<gssize>(text.size()));
    std::string out = hex;
    g_free(hex);
    return out;
}

// `bytes` repeats the length of `data`, so totals and trimming need not read the blobs.
void createSchema(sqlite::Database& db) {
    db.exec(
        "CREATE TABLE IF NOT EXISTS tiles (z INTEGER NOT NULL, x INTEGER NOT NULL, "
        "y INTEGER NOT NULL, data BLOB NOT NULL, bytes INTEGER NOT NULL, "
        "fetched_at INTEGER NOT NULL, used INTEGER NOT NULL, PRIMARY KEY (z, x, y));"
        "CREATE INDEX IF NOT EXISTS tiles_used ON tiles (used);");
}

// Files such as "<hash>.db-wal" fail the test, so a database counts once.
bool isCacheFile(const std::filesystem::path& p) {
    const std::string name = p.filename().string();
    return name.size() == 64 + 3 && name.ends_with(kSuffix);
}

}  // namespace

std::string cacheFileName(const std::string& cacheKey) {
    return sha256Hex(cacheKey) + kSuffix;
}

// Takes the hash and not the cache key, so that purgeExcept() can build the entry's name from a
// file name alone.
std::string cacheDbKeyName(const std::string& fileHash) {
    return "map.cache_db_key." + fileHash;
}

TileCache::TileCache(sqlite::Database db, std::string path)
    : db_(std::move(db)), path_(std::move(path)) {
    // A cache: a lost last touch or tile after a crash costs nothing, a sync
    // per tile drawn would cost a millisecond each.
    db_.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;");
    createSchema(db_);
    // An empty table sums to NULL, hence the zeros. Starting from the highest stored number keeps
    // the order of use across a reopening.
    stored_ = db_.queryInt64("SELECT COALESCE(SUM(bytes), 0) FROM tiles").value_or(0);
    clock_ = db_.queryInt64("SELECT COALESCE(MAX(used), 0) FROM tiles").value_or(0);
}

async::Future<std::shared_ptr<TileCache>> TileCache::open(
    std::filesystem::path dir, std::string cacheKey,
    std::shared_ptr<keyring::KeyValueStore> keyring, sqlite::Database::Vfs vfs) {
    data::initSqlite();
    ensurePrivateDirectory(dir);
    const std::string name = cacheFileName(cacheKey);
    const std::string hash = name.substr(0, name.size() - 3);
    const std::string path = (dir / name).string();
    crypto::SecureKeyStore keys(keyring);
    auto getting = keys.getOrCreate(cacheDbKeyName(hash));
    const crypto::SecureBytes key = co_await getting;
    const std::span<const uint8_t> keySpan(key.data(), key.size());
    // The constructor runs inside the try, so damage found while it makes the schema or reads the
    // totals also leads to a new file. The second attempt uses the same key; any other error, or a
    // second failure, goes to the caller.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            sqlite::Database db = sqlite::Database::open(path, vfs);
            // Has to come before the constructor's statements, which already read the file.
            if (vfs == sqlite::Database::Vfs::encrypting) data::applyEncryptionPragmas(db, keySpan);
            co_return std::shared_ptr<TileCache>(new TileCache(std::move(db), path));
        } catch (const std::exception& e) {
            // A cache is only a copy: one that does not open starts again.
            if (attempt == 1 || !(data::isNotADatabaseError(e) || data::isCorruptError(e))) throw;
            data::deleteDatabaseFiles(path);
        }
    }
    // Not reached by the loop above: its second attempt returns or throws.
    throw std::runtime_error("the map cache did not open");
}

// Unlike open(), this neither asks the keyring nor replaces a damaged file; the error reaches the
// caller.
std::shared_ptr<TileCache> TileCache::openFile(const std::string& path,
                                               std::optional<std::vector<uint8_t>> key) {
    data::initSqlite();
    sqlite::Database db = sqlite::Database::open(
        path, key ? sqlite::Database::Vfs::encrypting : sqlite::Database::Vfs::plain);
    if (key) data::applyEncryptionPragmas(db, *key);
    return std::shared_ptr<TileCache>(new TileCache(std::move(db), path));
}

std::optional<CachedTile> TileCache::get(const TileId& id) {
    auto read = db_.prepare("SELECT data, fetched_at FROM tiles WHERE z = ? AND x = ? AND y = ?");
    read.bind(1, id.z).bind(2, id.x).bind(3, id.y);
    if (!read.step()) return std::nullopt;
    const auto blob = read.columnBlob(0);
    CachedTile tile{{blob.begin(), blob.end()}, read.columnInt64(1)};
    // The bytes are already copied into `tile`; the read ends before the same row is updated.
    read.reset();
    auto touch = db_.prepare("UPDATE tiles SET used = ? WHERE z = ? AND x = ? AND y = ?");
    touch.bind(1, ++clock_).bind(2, id.z).bind(3, id.x).bind(4, id.y).run();
    return tile;
}

void TileCache::put(const TileId& id, std::span<const uint8_t> bytes, int64_t fetchedAtMs) {
    sqlite::Transaction tx(db_);
    auto old = db_.prepare("SELECT bytes FROM tiles WHERE z = ? AND x = ? AND y = ?");
    old.bind(1, id.z).bind(2, id.x).bind(3, id.y);
    // A replaced tile counts by its difference: 500 bytes over 300 add 200. The total changes only
    // after the commit, so a failed write leaves it as it was.
    const int64_t before = old.step() ? old.columnInt64(0) : 0;
    old.reset();
    auto write = db_.prepare(
        "INSERT OR REPLACE INTO tiles (z, x, y, data, bytes, fetched_at, used) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)");
    write.bind(1, id.z).bind(2, id.x).bind(3, id.y).bindBlob(4, bytes);
    write.bind(5, static_cast<int64_t>(bytes.size())).bind(6, fetchedAtMs).bind(7, ++clock_);
    write.run();
    tx.commit();
    stored_ += static_cast<int64_t>(bytes.size()) - before;
}

// Each get() hit and put() takes a new number, so the limit found here covers just the rows
// counted. With four tiles of 100 bytes used at 1 to 4 and a cap of 210, the rest falls to 300,
// then 200, and rows up to 2 are deleted.
void TileCache::trimTo(int64_t cap) {
    if (stored_ <= cap) return;
    int64_t remaining = stored_;
    int64_t lastUsed = -1;
    auto oldest = db_.prepare("SELECT used, bytes FROM tiles ORDER BY used");
    while (remaining > cap && oldest.step()) {
        lastUsed = oldest.columnInt64(0);
        remaining -= oldest.columnInt64(1);
    }
    oldest.reset();
    if (lastUsed < 0) return;
    db_.prepare("DELETE FROM tiles WHERE used <= ?").bind(1, lastUsed).run();
    stored_ = db_.queryInt64("SELECT COALESCE(SUM(bytes), 0) FROM tiles").value_or(0);
}

int64_t TileCache::tileCount() {
    return db_.queryInt64("SELECT COUNT(*) FROM tiles").value_or(0);
}

// Returns the number of database files deleted. An empty `keep` spares none, and a folder that
// cannot be opened gives 0.
async::Future<int64_t> TileCache::purgeExcept(std::filesystem::path dir,
                                              std::vector<std::string> keep,
                                              std::shared_ptr<keyring::KeyValueStore> keyring) {
    std::vector<std::string> kept;
    for (const auto& k : keep)
        kept.push_back(cacheFileName(k));
    std::vector<std::string> gone;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (!entry.is_regular_file() || !isCacheFile(entry.path())) continue;
        const std::string name = entry.path().filename().string();
        if (std::find(kept.begin(), kept.end(), name) != kept.end()) continue;
        data::deleteDatabaseFiles(entry.path().string());
        gone.push_back(name.substr(0, name.size() - 3));
    }
    for (const auto& hash : gone) {
        try {
            co_await keyring->remove(cacheDbKeyName(hash));
        } catch (...) {
            // The file is gone; a key left behind opens nothing.
        }
    }
    co_return static_cast<int64_t>(gone.size());
}

}  // namespace velmarin::platform::map_native
