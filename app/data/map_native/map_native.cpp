/*
 * Answers the map channel's method calls: it keeps a session and a tile cache, fetches tiles,
 * stitches them into JPEG snapshots and forwards requests to the geo service. handle() checks
 * arguments and dispatches. snapshot() draws what tile() returns, and tile() tries the cache, then
 * the network, then outdated cached bytes. Both tile() and geoRequest() build requests with
 * request() and report statuses through noteStatus(). Fetching needs setSession first, and caching
 * needs setCacheKey. The handlers are coroutines sharing session_, cache_, cacheKey_ and cap_, so
 * these may change across an await.
 */
#include "app/data/map_native/map_native.h"

#include <cmath>
#include <cstdlib>
#include <regex>

#include "app/data/map_native/mercator.h"
#include "app/data/map_native/upower_battery.h"
#include "toolkit/log/logger.h"

#ifndef VELMARIN_MAP_TILE_URL
#define VELMARIN_MAP_TILE_URL "{origin}/tiles/{z}/{x}/{y}.png"
#endif

namespace velmarin::platform::map_native {

namespace {

using channels::PlatformException;
using channels::Value;
using channels::ValueMap;

const log::Logger kLog("velmarin.map.native");
constexpr auto kRequestLimit = std::chrono::seconds(15);

std::shared_ptr<MapNative>& installed() {
    // The pointer is never deleted, so no static destructor runs for it at exit and late callers
    // still find a live object.
    static auto* one = new std::shared_ptr<MapNative>();  // lives for the process
    return *one;
}

int64_t nowMs(const async::Clock& clock) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch())
        .count();
}

// Returns a pointer into args, valid only while args lives. A missing key and a value of another
// type both give null.
const std::string* textOf(const Value& args, const char* key) {
    const Value* v = args.find(key);
    return v ? v->get<std::string>() : nullptr;
}

// Doubles are not converted: a width sent as 600.0 counts as absent, and the caller's default
// applies.
std::optional<int64_t> intOf(const Value& args, const char* key) {
    const Value* v = args.find(key);
    if (!v) return std::nullopt;
    if (const auto* i = v->get<int64_t>()) return *i;
    return std::nullopt;
}

bool bareHost(const std::string& host) {
    static const std::regex kHost(
        "^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+$");
    return std::regex_match(host, kHost);
}

PlatformException badArgs(const std::string& what) {
    return PlatformException("bad_args", what);
}

std::optional<net::Method> methodOf(const std::string& name) {
    for (net::Method m : {net::Method::GET, net::Method::POST, net::Method::PUT, net::Method::PATCH,
                          net::Method::DELETE})
        if (name == net::methodName(m)) return m;
    return std::nullopt;
}

// The search resumes behind the inserted text, so a replacement that itself contains the searched
// text cannot loop forever.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

// Whole numbers are accepted as well as doubles, so a latitude of 52 works like 52.0. NaN and
// infinity count as absent, which keeps them out of the clamp and projection in snapshot().
std::optional<double> numberAt(const Value& args, const char* key) {
    const Value* v = args.find(key);
    if (!v) return std::nullopt;
    if (const auto* d = v->get<double>())
        return std::isfinite(*d) ? std::optional(*d) : std::nullopt;
    if (const auto* i = v->get<int64_t>()) return static_cast<double>(*i);
    return std::nullopt;
}

// A variable that is set but empty counts as unset. The constructor asks for this value only when
// the options carry no template, so the order is options, environment, then the built-in macro.
std::string tileUrlTemplate() {
    const char* env = std::getenv(kTileUrlVariable);
    return env && *env ? env : VELMARIN_MAP_TILE_URL;
}

// With the template "{origin}/tiles/{z}/{x}/{y}.png", zoom 3, x 4 and y 2 give the origin followed
// by "/tiles/3/4/2.png". A template without {origin} may point at another server, and request()
// then adds no token.
std::string tileUrl(const std::string& tmpl, const std::string& origin, const TileId& id) {
    std::string url = tmpl;
    replaceAll(url, "{origin}", origin);
    replaceAll(url, "{z}", std::to_string(id.z));
    replaceAll(url, "{x}", std::to_string(id.x));
    replaceAll(url, "{y}", std::to_string(id.y));
    return url;
}

MapNative::MapNative(channels::Channels& channels, MapNativeOptions options)
    : channels_(channels), options_(std::move(options)) {
    // The clock must be settled first, because the default HTTP session is built from it.
    if (!options_.clock) options_.clock = async::Clock::system();
    if (!options_.http) options_.http = std::make_shared<net::HttpSession>(options_.clock);
    if (options_.tileTemplate.empty()) options_.tileTemplate = tileUrlTemplate();
    if (!options_.battery) options_.battery = upowerBatteryPercent;
}

// The object must already be owned by a shared_ptr, or shared_from_this() throws, so this cannot
// run in the constructor. The handler holds only a weak pointer and thus does not keep the object
// alive; calls arriving after its end fail as a missing plugin.
void MapNative::install() {
    std::weak_ptr<MapNative> weak = shared_from_this();
    channels_.setMethodHandler(
        kMapChannelName, [weak](const std::string& method, const Value& args) {
            auto self = weak.lock();
            if (!self)
                return async::Future<Value>::failed(std::make_exception_ptr(
                    channels::MissingPluginException(kMapChannelName, method)));
            return self->handle(method, args);
        });
}

// Empty without a session, even when the options set an origin. Callers test for that before
// matching URLs against it.
std::string MapNative::origin() const {
    if (!session_) return "";
    return options_.origin.empty() ? "https://" + session_->host : options_.origin;
}

// The origin must match in full or be followed by "/". A plain prefix test would also accept a
// longer host name that merely begins with the origin's text, and would send it the token.
net::HttpRequest MapNative::request(std::string url) const {
    net::HttpRequest r;
    r.url = std::move(url);
    r.limit = kRequestLimit;
    const std::string geo = origin();
    // The map token is for the geo service alone.
    if (session_ && !geo.empty() && (r.url == geo || r.url.starts_with(geo + "/")))
        r.header("Authorization", "Bearer " + session_->token);
    return r;
}

// Uses the same origin match as request(), so a 401 from a separate tile server does not raise the
// unauthorized event for a session it never saw.
void MapNative::noteStatus(const std::string& url, int status) {
    const std::string geo = origin();
    if (status == 401 && !geo.empty() && (url == geo || url.starts_with(geo + "/")))
        channels_.deliverEvent(kMapEventsChannelName, Value(ValueMap{{"type", "unauthorized"}}));
}

async::Future<Value> MapNative::handle(std::string method, Value args) {
    // Holding self keeps the object alive across every await below. The arguments are taken by
    // value for the same reason: the pointers from textOf() point into this coroutine's own copy.
    auto self = shared_from_this();
    if (method == "installHooks") co_return Value();
    if (method == "setCacheKey") {
        const std::string* key = textOf(args, "profileId");
        if (!key || key->empty()) throw badArgs("setCacheKey needs a profileId");
        co_return co_await self->setCacheKey(*key);
    }
    if (method == "setCacheCap") {
        const auto bytes = intOf(args, "bytes");
        if (!bytes || *bytes <= 0) throw badArgs("setCacheCap needs a positive integer");
        // The cap is remembered even with no cache open; setCacheKey() applies it once one opens.
        self->cap_ = *bytes;
        if (self->cache_) self->cache_->trimTo(self->cap_);
        co_return Value(self->cap_);
    }
    if (method == "setSession") {
        const std::string* host = textOf(args, "host");
        const std::string* token = textOf(args, "token");
        const std::string* profile = textOf(args, "profileId");
        const auto expires = intOf(args, "expiresAt");
        if (!host || !bareHost(*host)) throw badArgs("setSession: not a bare host name");
        if (!token || token->empty()) throw badArgs("setSession: empty token");
        // Reached only after host and token pass, so a rejected call leaves the previous session
        // in place. A missing expiry becomes 0 and a missing profile an empty string.
        self->session_ = Session{*host, *token, expires.value_or(0), profile ? *profile : ""};
        co_return Value();
    }
    if (method == "clearSession") {
        self->session_.reset();
        co_return Value();
    }
    if (method == "purgeCacheExcept") {
        const Value* keep = args.find("keep");
        const auto* list = keep ? keep->get<channels::ValueList>() : nullptr;
        if (!list) throw badArgs("purgeCacheExcept needs a keep list");
        std::vector<std::string> kept;
        // Entries that are not strings are skipped without an error. An empty list is valid and
        // keeps nothing.
        for (const Value& v : *list)
            if (const auto* s = v.get<std::string>()) kept.push_back(*s);
        co_return co_await self->purge(std::move(kept));
    }
    if (method == "snapshot") co_return co_await self->snapshot(std::move(args));
    if (method == "geoRequest") co_return co_await self->geoRequest(std::move(args));
    if (method == "batteryPercent") {
        auto reading = self->options_.battery();
        const auto percent = co_await reading;
        co_return percent ? Value(*percent) : Value();
    }
    throw channels::MissingPluginException(kMapChannelName, method);
}

async::Future<Value> MapNative::setCacheKey(std::string key) {
    auto self = shared_from_this();
    // Both conditions matter: if an earlier opening failed, cacheKey_ already equals key but
    // cache_ is null, and the same call must be able to try again.
    if (self->cache_ && self->cacheKey_ == key) co_return Value();
    self->cache_.reset();
    // Recorded before the await, so that a call or purge running meanwhile can be noticed
    // afterwards.
    self->cacheKey_ = key;
    auto opening = TileCache::open(self->options_.cacheDir, key, self->options_.keyring);
    auto cache = co_await opening;
    // A later key won while the keyring answered.
    if (self->cacheKey_ != key) co_return Value();
    self->cache_ = std::move(cache);
    self->cache_->trimTo(self->cap_);
    co_return Value();
}

async::Future<Value> MapNative::purge(std::vector<std::string> keep) {
    auto self = shared_from_this();
    // The open cache is let go before its files are purged. Clearing the key also stops a
    // setCacheKey() still waiting for its cache: it finds a different key and drops the result.
    if (std::find(keep.begin(), keep.end(), self->cacheKey_) == keep.end()) {
        self->cache_.reset();
        self->cacheKey_.clear();
    }
    auto purging = TileCache::purgeExcept(self->options_.cacheDir, keep, self->options_.keyring);
    const int64_t erased = co_await purging;
    co_return Value(ValueMap{{"erased", erased}});
}

// Problems with cache or network are logged at most and end in the fallback, so callers check for
// empty bytes instead of catching those errors.
async::Future<TileResult> MapNative::tile(TileId id) {
    auto self = shared_from_this();
    // The clamp keeps the shift defined for a bad zoom, which the next line then rejects.
    const int64_t count = int64_t(1) << std::clamp(id.z, 0, 30);
    if (id.z < 0 || id.z > 22 || id.y < 0 || id.y >= count) co_return TileResult{{}, false};
    // Columns wrap around the globe, rows do not. At zoom 2 there are 4 columns, so x = -1 becomes
    // 3 and x = 5 becomes 1; the cache and the URL see only the wrapped value.
    id.x = static_cast<int>(((id.x % count) + count) % count);
    std::optional<CachedTile> cached;
    // This copy keeps the cache usable across the awaits even if a key change or purge resets
    // cache_.
    auto cache = self->cache_;
    if (cache) {
        try {
            cached = cache->get(id);
        } catch (const std::exception& e) {
            kLog.fine(std::string("map cache read failed: ") + e.what());
        }
    }
    const int64_t now = nowMs(*self->options_.clock);
    if (cached && now - cached->fetchedAtMs < kTileFreshMs) co_return TileResult{cached->bytes};
    // Gives the outdated cached bytes if there are any, otherwise none, with the flag true in both
    // cases.
    auto fallback = [&] {
        return TileResult{cached ? cached->bytes : std::vector<uint8_t>{}, true};
    };
    if (!self->session_) co_return fallback();
    const std::string url = tileUrl(self->options_.tileTemplate, self->origin(), id);
    std::vector<uint8_t> body;
    try {
        auto opening = self->options_.http->open(self->request(url));
        net::StreamedResponse response = co_await opening;
        self->noteStatus(url, response.status);
        if (response.status != 200) co_return fallback();
        auto reading = response.body->readAll(kMaxTileBytes);
        const std::string text = co_await reading;
        body.assign(text.begin(), text.end());
    } catch (const std::exception& e) {
        kLog.fine(std::string("tile fetch failed: ") + e.what());
        co_return fallback();
    }
    // The status alone is not enough: a body without a readable image header, or with sides
    // outside 1 to kMaxTileSide, is neither returned nor cached.
    const auto header = readImageHeader(body);
    if (!header || header->size.width <= 0 || header->size.height <= 0 ||
        header->size.width > kMaxTileSide || header->size.height > kMaxTileSide)
        co_return fallback();
    // If the cache was switched or closed during the fetch, the tile is still returned but not
    // written, so it cannot land in a cache that is no longer current.
    if (cache && cache == self->cache_) {
        try {
            cache->put(id, body, now);
            cache->trimTo(self->cap_);
        } catch (const std::exception& e) {
            kLog.fine(std::string("map cache write failed: ") + e.what());
        }
    }
    co_return TileResult{std::move(body)};
}

// Answers null instead of an error for bad sizes, missing coordinates, an incomplete picture or a
// JPEG that cannot be made to fit maxBytes.
async::Future<Value> MapNative::snapshot(Value args) {
    auto self = shared_from_this();
    const auto lat = numberAt(args, "lat");
    const auto lon = numberAt(args, "lon");
    const double zoom = std::clamp(numberAt(args, "zoom").value_or(15.0), 0.0, 19.0);
    const int64_t w = intOf(args, "w").value_or(600);
    const int64_t h = intOf(args, "h").value_or(320);
    const int64_t maxBytes = intOf(args, "maxBytes").value_or(23552);
    if (!lat || !lon || w <= 0 || h <= 0 || w > 2048 || h > 2048 || maxBytes <= 0)
        co_return Value();
    // Only whole zoom levels are drawn: 15.7 uses the tiles of level 15 unscaled.
    const int z = static_cast<int>(std::floor(zoom));
    const WorldPoint centre = toWorld(*lat, *lon, z);
    const double left = centre.x - w / 2.0, top = centre.y - h / 2.0;
    Surface canvas = ownSurface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w), int(h)));
    cairo_t* cr = cairo_create(canvas.get());
    cairo_set_source_rgb(cr, 0.93, 0.93, 0.91);
    cairo_paint(cr);
    bool complete = true;
    // Rounding down, not towards zero, matters left of or above the world's edge: left = -10 must
    // start at tile -1, whereas truncation would start at 0 and leave a strip unpainted.
    for (int ty = int(std::floor(top / kTileSize)); ty * kTileSize < top + h; ++ty) {
        for (int tx = int(std::floor(left / kTileSize)); tx * kTileSize < left + w; ++tx) {
            auto fetching = self->tile({z, tx, ty});
            const TileResult result = co_await fetching;
            Surface image = result.bytes.empty() ? nullptr : decodeTile(result.bytes);
            if (!image) {
                // The loop goes on after a gap, so the remaining tiles are still fetched and can
                // be cached for a later attempt.
                complete = false;
                continue;
            }
            cairo_save(cr);
            // Placement uses the unwrapped tx, while tile() wraps its own copy, so a view across
            // the date line is drawn as one continuous strip.
            cairo_translate(cr, tx * kTileSize - left, ty * kTileSize - top);
            // Tiles may come in other pixel sizes; one twice kTileSize wide is drawn at half scale
            // to fill the same square.
            cairo_scale(cr, double(kTileSize) / cairo_image_surface_get_width(image.get()),
                        double(kTileSize) / cairo_image_surface_get_height(image.get()));
            cairo_set_source_surface(cr, image.get(), 0, 0);
            cairo_paint(cr);
            cairo_restore(cr);
        }
    }
    cairo_destroy(cr);
    // A thumbnail with holes would show a place that is not there.
    if (!complete) co_return Value();
    const auto jpeg = encodeJpegWithin(canvas.get(), static_cast<std::size_t>(maxBytes));
    if (!jpeg) co_return Value();
    co_return Value(
        ValueMap{{"mime", "image/jpeg"}, {"data", channels::Bytes(jpeg->begin(), jpeg->end())}});
}

// Bad arguments are reported before a missing session. Any HTTP status, including errors, comes
// back as a normal answer; only a failure to get a response becomes "unreachable".
async::Future<Value> MapNative::geoRequest(Value args) {
    auto self = shared_from_this();
    const std::string* path = textOf(args, "path");
    const std::string* methodName = textOf(args, "method");
    // A path that is not one absolute path could name another host.
    if (!path || !path->starts_with("/") || path->starts_with("//") ||
        path->find_first_of("\\@ \r\n") != std::string::npos)
        throw badArgs("geoRequest needs an absolute path");
    const auto method = methodOf(methodName ? *methodName : "GET");
    if (!method) throw badArgs("geoRequest: unknown method");
    if (!self->session_) throw PlatformException("no_session", "no map session");
    net::HttpRequest r = self->request(self->origin() + *path);
    r.method = *method;
    if (const Value* body = args.find("body"); body && !body->isNull()) {
        const auto* bytes = body->get<channels::Bytes>();
        if (!bytes) throw badArgs("geoRequest: body is not bytes");
        const std::string* type = textOf(args, "contentType");
        r.body = net::RequestBody::bytes(type ? *type : "application/octet-stream",
                                         std::string(bytes->begin(), bytes->end()));
    }
    // Copied now because r is moved into send(), while noteStatus() needs the URL afterwards.
    const std::string url = r.url;
    net::HttpResponse response;
    try {
        auto sending = self->options_.http->send(std::move(r));
        response = co_await sending;
    } catch (const std::exception& e) {
        throw PlatformException("unreachable", e.what());
    }
    self->noteStatus(url, response.status);
    ValueMap answer{{"status", int64_t(response.status)},
                    {"body", channels::Bytes(response.body.begin(), response.body.end())}};
    if (const std::string* type = response.header("Content-Type")) answer["contentType"] = *type;
    co_return Value(std::move(answer));
}

std::shared_ptr<MapNative> installMapNative(channels::Channels& channels,
                                            MapNativeOptions options) {
    auto native = std::make_shared<MapNative>(channels, std::move(options));
    native->install();
    // This shared pointer keeps the instance alive when the caller drops the returned one. A
    // second install replaces it, and mapNative() then returns the newer instance.
    installed() = native;
    return native;
}

// Null until installMapNative() has run.
std::shared_ptr<MapNative> mapNative() {
    return installed();
}

}  // namespace velmarin::platform::map_native
