// The native map side for tests: a cache folder of the test's, the keyring
// in memory and the loopback host as the geo origin.
#pragma once

#include <filesystem>
#include <memory>

#include "app/data/map_native/map_native.h"
#include "app/data/map_native/mercator.h"
#include "app/features/map/map_platform.h"
#include "test_support/loopback_geo.h"
#include "test_support/loopback_host.h"
#include "test_support/test_support.h"
#include "toolkit/keyring/key_value_store.h"

namespace velmarin::platform::map_native::testing {

inline std::shared_ptr<MapNative> installedNative(channels::Channels& channels,
                                                  std::shared_ptr<async::Clock> clock,
                                                  std::shared_ptr<keyring::KeyValueStore> keyring,
                                                  std::filesystem::path dir, std::string origin,
                                                  std::string tileTemplate = {}) {
    MapNativeOptions o;
    o.clock = std::move(clock);
    o.keyring = std::move(keyring);
    o.cacheDir = std::move(dir);
    o.origin = std::move(origin);
    o.tileTemplate = std::move(tileTemplate);
    auto native = std::make_shared<MapNative>(channels, std::move(o));
    native->install();
    return native;
}

// The geo service on a loopback host with a fake clock, and the native side
// installed on a channel registry of its own with that host as its origin.
struct GeoNative {
    std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>();
    test::LoopbackHost geo{{false, clock}};
    test::GeoFake& fake = test::installGeo(geo);
    test::TempDir dir;
    std::shared_ptr<keyring::MemoryKeyValueStore> kv =
        std::make_shared<keyring::MemoryKeyValueStore>();
    channels::Channels channels;
    std::shared_ptr<MapNative> native;

    explicit GeoNative(std::string tileTemplate = {})
        : native(installedNative(channels, clock, kv, dir.path(), geo.baseUrl(),
                                 std::move(tileTemplate))) {}
};

// The camera whose centre is the middle of tile (z, x, y).
inline map::MapCamera tileCentre(int z, int x, int y) {
    double lat = 0, lon = 0;
    fromWorld({(x + 0.5) * 256, (y + 0.5) * 256}, z, lat, lon);
    return {lat, lon, double(z)};
}

}  // namespace velmarin::platform::map_native::testing
