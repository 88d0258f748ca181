// The native map side on the Linux desktop, in process: it answers
// "co.velmarin.chat/map" (sessions, the encrypted tile cache and its cap,
// snapshots, geo requests, the battery) and fetches the raster tiles that
// the map views draw. The map token goes only to the geo origin.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data/map_native/tile_cache.h"
#include "app/data/map_native/tile_image.h"
#include "toolkit/async/clock.h"
#include "toolkit/channels/channels.h"
#include "toolkit/keyring/key_value_store.h"
#include "toolkit/net/http_client.h"

namespace velmarin::platform::map_native {

inline constexpr const char* kMapChannelName = "co.velmarin.chat/map";
inline constexpr const char* kMapEventsChannelName = "co.velmarin.chat/map/events";
inline constexpr const char* kTileUrlVariable = "VELMARIN_MAP_TILE_URL";
// What a tile body may hold; longer bodies are cut off as failures.
inline constexpr std::size_t kMaxTileBytes = 1u << 20;
// Tiles younger than this are drawn from the cache without asking.
inline constexpr int64_t kTileFreshMs = 24LL * 3600 * 1000;
inline constexpr int64_t kDefaultCacheCap = 524288000;

// The finite number under `key` of a channel argument map (an integer
// counts); none for anything else.
std::optional<double> numberAt(const channels::Value& args, const char* key);

// The tile URL template: the environment variable, else the build's.
std::string tileUrlTemplate();
// The template with "{origin}", "{z}", "{x}" and "{y}" filled in.
std::string tileUrl(const std::string& tmpl, const std::string& origin, const TileId& id);

struct MapNativeOptions {
    std::shared_ptr<async::Clock> clock;
    std::shared_ptr<net::HttpSession> http;
    std::shared_ptr<keyring::KeyValueStore> keyring;
    std::filesystem::path cacheDir;
    // "" : "https://" + the session's host.
    std::string origin;
    // "" : tileUrlTemplate().
    std::string tileTemplate;
    // None: UPower's display device.
    std::function<async::Future<std::optional<int64_t>>()> battery;
};

struct TileResult {
    std::vector<uint8_t> bytes;  // empty: no tile to draw
    bool failed = false;         // the fetch failed (what is drawn is cached, if any)
};

class MapNative : public std::enable_shared_from_this<MapNative> {
public:
    MapNative(channels::Channels& channels, MapNativeOptions options);

    // Sets the handler of "co.velmarin.chat/map".
    void install();
    async::Future<channels::Value> handle(std::string method, channels::Value args);

    // The tile for a view: fresh from the cache, else from the tile URL
    // (stored in the cache), else what the cache holds, marked failed.
    async::Future<TileResult> tile(TileId id);
    // The geo origin of the current session; "" without one.
    std::string origin() const;
    bool hasSession() const { return session_.has_value(); }
    std::shared_ptr<TileCache> cache() const { return cache_; }
    int64_t cacheCap() const { return cap_; }
    // The registry it answers on; map views add their own channels there.
    channels::Channels& channels() const { return channels_; }

    struct Session {
        std::string host;
        std::string token;
        int64_t expiresAtMs = 0;
        std::string profileId;
    };

private:
    async::Future<channels::Value> setCacheKey(std::string key);
    async::Future<channels::Value> purge(std::vector<std::string> keep);
    async::Future<channels::Value> snapshot(channels::Value args);
    async::Future<channels::Value> geoRequest(channels::Value args);
    net::HttpRequest request(std::string url) const;
    void noteStatus(const std::string& url, int status);

    channels::Channels& channels_;
    MapNativeOptions options_;
    std::optional<Session> session_;
    std::string cacheKey_;
    std::shared_ptr<TileCache> cache_;
    int64_t cap_ = kDefaultCacheCap;
};

// Makes the process's native map side and installs it on `channels`.
std::shared_ptr<MapNative> installMapNative(channels::Channels& channels, MapNativeOptions options);
// The one installed by installMapNative (null before).
std::shared_ptr<MapNative> mapNative();

}  // namespace velmarin::platform::map_native
