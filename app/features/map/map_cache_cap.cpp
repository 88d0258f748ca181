/*
 * Checks, stores and applies the size limit of the map cache. The stored text is read back through
 * mapCacheCapFromStored, so a damaged entry or a failing store still yields a usable cap. A new
 * choice runs in a fixed order: state, then store, then native side. The providers at the end join
 * the notifier to its store and to the map platform.
 */
#include "app/features/map/map_cache_cap.h"

#include <algorithm>
#include <charconv>

#include "app/features/map/map_session_notifier.h"
#include "app/providers/preferences.h"

namespace velmarin::map {

bool isMapCacheCap(int64_t bytes) {
    return std::find(kMapCacheCaps.begin(), kMapCacheCaps.end(), bytes) != kMapCacheCaps.end();
}

int64_t mapCacheCapFromStored(const std::optional<std::string>& stored) {
    if (!stored) return kDefaultMapCacheCap;
    int64_t value = 0;
    const char* end = stored->data() + stored->size();
    // from_chars skips no blanks and reports empty or overflowing text as an error. "524288000x"
    // parses but leaves `at` before `end`, and "1000" parses whole but is no listed cap, so both
    // give the default.
    const auto [at, error] = std::from_chars(stored->data(), end, value);
    if (error != std::errc() || at != end || !isMapCacheCap(value)) return kDefaultMapCacheCap;
    return value;
}

std::string formatMapCacheCap(int64_t bytes) {
    constexpr int64_t kMiB = 1048576;
    constexpr int64_t kGiB = 1073741824;
    // 262144000 / 1048576 gives "250 MB", and 1073741824 itself already counts as "1 GB". The
    // division drops any remainder, which is zero for the five caps.
    if (bytes < kGiB) return std::to_string(bytes / kMiB) + " MB";
    return std::to_string(bytes / kGiB) + " GB";
}

async::Future<int64_t> MapCacheCapNotifier::build() {
    // The local copy keeps the store alive in the coroutine while the read is pending.
    auto store = store_;
    try {
        const std::optional<std::string> stored = co_await store->read(kMapCacheCapKey);
        co_return mapCacheCapFromStored(stored);
    } catch (...) {
        co_return kDefaultMapCacheCap;
    }
}

async::Future<void> MapCacheCapNotifier::choose(int64_t bytes) {
    if (!isMapCacheCap(bytes)) co_return;
    setState(state::AsyncValue<int64_t>::data(bytes));
    // Both members are copied before the first wait, so the steps after it touch no member of the
    // notifier.
    auto store = store_;
    auto setCacheCap = setCacheCap_;
    try {
        co_await store->write(kMapCacheCapKey, std::to_string(bytes));
    } catch (...) {
        // The chosen cap stays for this run.
    }
    // Calling an empty std::function would throw, so with no native side the work ends after the
    // write.
    if (!setCacheCap) co_return;
    try {
        co_await setCacheCap(bytes);
    } catch (...) {
        // The native side reads the cap again when the next map session starts.
    }
}

const state::Provider<std::shared_ptr<data::KeyValueStore>> mapStorageKvProvider(
    [](state::Ref& ref) { return ref.watch(providers::themeModeStoreProvider); }, {"mapStorageKv"});

const state::Provider<SetCacheCap> mapSetCacheCapProvider(
    [](state::Ref& ref) -> SetCacheCap {
        std::shared_ptr<MapPlatform> platform = ref.watch(mapPlatformProvider);
        // The returned function holds its own share of the platform and can be called after this
        // provider function has returned.
        return [platform](int64_t bytes) { return platform->setCacheCap(bytes); };
    },
    {"mapSetCacheCap"});

const state::AsyncNotifierProvider<MapCacheCapNotifier> mapCacheCapProvider(
    [](state::Ref& ref) {
        return std::make_shared<MapCacheCapNotifier>(ref.watch(mapStorageKvProvider),
                                                     ref.watch(mapSetCacheCapProvider));
    },
    {"mapCacheCap"});

}  // namespace velmarin::map
