// The map session entry: mints a map token while maps are offered and
// someone is signed in, hands it to the native map side and renews it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/data/multi_session_storage.h"
#include "app/features/map/map_platform.h"
#include "app/features/map/map_session.h"
#include "app/providers/app_lifecycle.h"
#include "toolkit/state/providers.h"

namespace velmarin::map {

extern const state::FutureProvider<bool> mapOfferedProvider;
extern const state::Provider<std::shared_ptr<async::Clock>> mapClockProvider;
extern const state::Provider<std::shared_ptr<net::HttpSession>> mapSessionHttpClientProvider;
// "https://" + the geo host of the signed-in session ("" without one);
// tests point it at a loopback host.
extern const state::Provider<std::string> geoOriginProvider;
extern const state::Provider<std::shared_ptr<MapPlatform>> mapPlatformProvider;
extern const state::Provider<std::shared_ptr<data::MultiSessionStorage>> mapSessionStorageProvider;

class MapSessionNotifier : public state::AsyncNotifier<MapSessionState> {
public:
    struct Inputs {
        async::Future<bool> offered;
        async::Future<std::optional<models::Session>> session;
        std::shared_ptr<MapPlatform> platform;
        std::shared_ptr<async::Clock> clock;
        std::shared_ptr<net::HttpSession> http;
        std::string origin;
        std::function<async::Future<int64_t>()> cacheCap;
        std::shared_ptr<data::MultiSessionStorage> storage;
        std::shared_ptr<startup::AppLifecycleController> lifecycle;
    };
    explicit MapSessionNotifier(Inputs inputs);

    async::Future<MapSessionState> build() override;
    // Mints again (renewal and app resume).
    async::Future<void> refresh();
    void dispose() override;

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

extern const state::AsyncNotifierProvider<MapSessionNotifier> mapSessionProvider;

}  // namespace velmarin::map
