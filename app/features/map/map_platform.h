// The native map side as the application sees it: the process-wide map
// platform over "co.velmarin.chat/map" (and its events channel) and one
// controller per map view over a channel of its own.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/models/place_blocks.h"
#include "toolkit/async/future.h"
#include "toolkit/async/stream.h"
#include "toolkit/channels/channels.h"

namespace velmarin::map {

// Declares the calls the application makes on the native map side and the plain values that travel
// with them. MapPlatform is the abstract surface that the session, credits and cache code reach
// through a shared pointer; MethodChannelMapPlatform implements it over the channels given to its
// constructor. Answers come back as futures, while unauthorized events arrive separately through a
// subscription. The map_answers functions turn loosely typed channel values into typed results.
class MapSession;

inline constexpr const char* kMapChannel = "co.velmarin.chat/map";
inline constexpr const char* kMapEventsChannel = "co.velmarin.chat/map/events";
inline constexpr int64_t kThumbMaxBytes = 23552;
inline constexpr int64_t kThumbWidth = 600;
inline constexpr int64_t kThumbHeight = 320;

struct MapUnauthorized {};

// The status is data for the caller to check, not an exception: fetchMapCredits reads the body at
// 200 and falls back at anything else. The default 0 therefore does not pass as success.
struct GeoResponse {
    int64_t status = 0;
    std::vector<uint8_t> body;
};

// A type of its own lets a caller catch failed geo requests and still let other errors through, as
// fetchMapCredits does.
class MapGeoRequestFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Equality compares the doubles exactly, with no tolerance: zoom 12.0 and 12.0000001 are different
// cameras, and a NaN field makes a camera unequal even to itself.
struct MapCamera {
    double lat = 0;
    double lon = 0;
    double zoom = 0;
    friend bool operator==(const MapCamera&, const MapCamera&) = default;
    channels::Value toChannel() const;
};

struct MapShape {
    double lat = 0;
    double lon = 0;
    double radiusM = 0;
    bool stale = false;
    bool area = false;
    friend bool operator==(const MapShape&, const MapShape&) = default;
};

class MapPlatform {
public:
    virtual ~MapPlatform() = default;
    virtual async::Future<void> installHooks() = 0;
    virtual async::Future<void> setCacheKey(std::string profileId) = 0;
    virtual async::Future<int64_t> setCacheCap(int64_t bytes) = 0;
    // Takes a reference but finishes later, so the caller keeps the session alive until the future
    // completes; the notifier holds it in its coroutine frame across the wait.
    virtual async::Future<void> setSession(const MapSession& session) = 0;
    virtual async::Future<void> clearSession() = 0;
    virtual async::Future<int64_t> purgeCacheExcept(std::vector<std::string> keep) = 0;
    virtual async::Future<std::optional<models::PlaceThumb>> snapshot(double lat, double lon) = 0;
    // The default arguments belong to this declaration and the override repeats none. A call
    // through MapPlatform may pass just the path, while one through MethodChannelMapPlatform has
    // to spell out all four.
    virtual async::Future<GeoResponse> geoRequest(std::string path, std::string method = "GET",
                                                  std::optional<std::vector<uint8_t>> body = {},
                                                  std::optional<std::string> contentType = {}) = 0;
    virtual async::Future<std::optional<int64_t>> batteryPercent() = 0;
    // Calls `fn` for every MapUnauthorized event until the subscription goes.
    [[nodiscard]] virtual async::Subscription onUnauthorized(std::function<void()> fn) = 0;
};

class MethodChannelMapPlatform : public MapPlatform {
public:
    explicit MethodChannelMapPlatform(channels::Channels& channels);
    async::Future<void> installHooks() override;
    async::Future<void> setCacheKey(std::string profileId) override;
    async::Future<int64_t> setCacheCap(int64_t bytes) override;
    async::Future<void> setSession(const MapSession& session) override;
    async::Future<void> clearSession() override;
    async::Future<int64_t> purgeCacheExcept(std::vector<std::string> keep) override;
    async::Future<std::optional<models::PlaceThumb>> snapshot(double lat, double lon) override;
    async::Future<GeoResponse> geoRequest(std::string path, std::string method,
                                          std::optional<std::vector<uint8_t>> body,
                                          std::optional<std::string> contentType) override;
    async::Future<std::optional<int64_t>> batteryPercent() override;
    async::Subscription onUnauthorized(std::function<void()> fn) override;

private:
    // Held by reference and not owned: the channels must outlive this object.
    channels::Channels& channels_;
    const std::string channel_ = kMapChannel;
};

// Readers of the native side's answers; none or a throw as each method says.
namespace map_answers {
// A number as an integer; 0 for anything else.
int64_t count(const channels::Value& answer);
int64_t erased(const channels::Value& answer);
std::optional<models::PlaceThumb> thumb(const channels::Value& answer);
// Throws MapGeoRequestFailed without an integer "status".
GeoResponse geo(const channels::Value& answer);
std::optional<int64_t> battery(const channels::Value& answer);
std::optional<MapCamera> camera(const channels::Value& answer);
bool isUnauthorized(const channels::Value& event);
}  // namespace map_answers

}  // namespace velmarin::map
