// How much the encrypted map cache on this device may hold: one of five
// sizes, one value for the whole device, kept in the keyring.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/storage/key_value_store.h"
#include "toolkit/state/providers.h"

namespace velmarin::map {

inline constexpr const char* kMapCacheCapKey = "map.cache_cap_bytes";
inline constexpr std::array<int64_t, 5> kMapCacheCaps = {104857600, 262144000, 524288000,
                                                         1073741824, 2147483648};
inline constexpr int64_t kDefaultMapCacheCap = 524288000;

bool isMapCacheCap(int64_t bytes);
// The stored text as a cap; anything but one of the five sizes is the default.
int64_t mapCacheCapFromStored(const std::optional<std::string>& stored);
// "500 MB", "1 GB": whole units, MB below 1073741824 bytes.
std::string formatMapCacheCap(int64_t bytes);

// Passes a cap to the native map side.
using SetCacheCap = std::function<async::Future<int64_t>(int64_t bytes)>;

class MapCacheCapNotifier : public state::AsyncNotifier<int64_t> {
public:
    MapCacheCapNotifier(std::shared_ptr<data::KeyValueStore> store, SetCacheCap setCacheCap)
        : store_(std::move(store)), setCacheCap_(std::move(setCacheCap)) {}
    async::Future<int64_t> build() override;
    // Ignores anything but the five sizes; the state follows at once, and a
    // failed write or native call leaves it there.
    async::Future<void> choose(int64_t bytes);

private:
    std::shared_ptr<data::KeyValueStore> store_;
    SetCacheCap setCacheCap_;
};

// The device-wide store of the theme mode.
extern const state::Provider<std::shared_ptr<data::KeyValueStore>> mapStorageKvProvider;
// How a chosen cap reaches the native side (none: nowhere).
extern const state::Provider<SetCacheCap> mapSetCacheCapProvider;
extern const state::AsyncNotifierProvider<MapCacheCapNotifier> mapCacheCapProvider;

}  // namespace velmarin::map
