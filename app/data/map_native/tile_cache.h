// The encrypted tile cache: one SQLite file per cache key (a profile's
// enrollment id), named by the key's SHA-256, keyed with a database key
// kept in the keyring. Beyond the cap the least recently used tiles go.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "toolkit/async/future.h"
#include "toolkit/keyring/key_value_store.h"
#include "toolkit/sqlite/database.h"

namespace velmarin::platform::map_native {

struct TileId {
    int z = 0;
    int x = 0;
    int y = 0;
    friend bool operator==(const TileId&, const TileId&) = default;
    friend auto operator<=>(const TileId&, const TileId&) = default;
};

struct CachedTile {
    std::vector<uint8_t> bytes;
    int64_t fetchedAtMs = 0;
};

// The file name of a cache key: its SHA-256 in hex plus ".db".
std::string cacheFileName(const std::string& cacheKey);
// The keyring entry of a cache file's database key.
std::string cacheDbKeyName(const std::string& fileHash);

class TileCache {
public:
    // Opens (creating) the file of `cacheKey` in `dir` with its keyring key;
    // a file the key does not open is replaced by an empty one.
    static async::Future<std::shared_ptr<TileCache>> open(
        std::filesystem::path dir, std::string cacheKey,
        std::shared_ptr<keyring::KeyValueStore> keyring,
        sqlite::Database::Vfs vfs = sqlite::Database::Vfs::encrypting);
    // The same schema on a file of the caller's, keyed or not: benchmarks.
    static std::shared_ptr<TileCache> openFile(const std::string& path,
                                               std::optional<std::vector<uint8_t>> key);

    // The tile, marked as used now.
    std::optional<CachedTile> get(const TileId& id);
    void put(const TileId& id, std::span<const uint8_t> bytes, int64_t fetchedAtMs);
    // Drops the least recently used tiles until the stored bytes fit `cap`.
    void trimTo(int64_t cap);
    int64_t storedBytes() const { return stored_; }
    int64_t tileCount();
    const std::string& path() const { return path_; }

    // Deletes every cache file in `dir` but those of `keep`, with their
    // keyring keys; answers how many went.
    static async::Future<int64_t> purgeExcept(std::filesystem::path dir,
                                              std::vector<std::string> keep,
                                              std::shared_ptr<keyring::KeyValueStore> keyring);

private:
    TileCache(sqlite::Database db, std::string path);
    sqlite::Database db_;
    std::string path_;
    int64_t stored_ = 0;
    int64_t clock_ = 0;  // the last use stamp handed out
};

}  // namespace velmarin::platform::map_native
