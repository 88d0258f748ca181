/*
 * Fetches the allowed sharing level and words the map's condition. The provider asks the current
 * ClientsApi through levelOf, which turns each failure into off, so readers of the provider get a
 * level and not an error.
 */
#include "app/features/map/sharing_level.h"

#include "app/providers/clients_providers.h"
#include "toolkit/log/logger.h"

namespace velmarin::map {

namespace {

const log::Logger kLevelLog("LocationSharingLevel");

async::Future<LocationSharingLevel> levelOf(std::shared_ptr<data::ClientsApi> api) {
    std::exception_ptr failure;
    try {
        auto fetching = api->getConfig();
        data::ClientConfig config = co_await fetching;
        // Inside the try, so that a configuration that cannot be interpreted is handled like a
        // failed request.
        co_return data::locationSharingLevel(config);
    } catch (...) {
        failure = std::current_exception();
    }
    kLevelLog.fine("location_sharing_level read failed, treating as off: " +
                   log::describeException(failure));
    co_return LocationSharingLevel::off;
}

}  // namespace

const state::FutureProvider<LocationSharingLevel> locationSharingLevelProvider(
    [](state::Ref& ref) -> async::Future<LocationSharingLevel> {
        // Watched, not just read: a new ClientsApi leads to a new fetch.
        auto api = ref.watch(providers::clientsApiProvider);
        // Without an api, as when signed out, the level is off and no request is made.
        if (!api) return async::Future<LocationSharingLevel>::ready(LocationSharingLevel::off);
        return levelOf(api);
    },
    {"locationSharingLevel"});

std::optional<std::string_view> mapConditionMessage(MapCondition condition, bool english) {
    switch (condition) {
        case MapCondition::live:
            return std::nullopt;
        case MapCondition::cachedOnly:
            return english ? "Can't reach your velmarin right now. Showing the map you already "
                             "have."
                           : "Deine Velmarin ist gerade nicht erreichbar. Du siehst die Karte, "
                             "die schon da ist.";
        case MapCondition::unavailable:
            return english ? "The map isn't available right now."
                           : "Die Karte ist gerade nicht verfügbar.";
    }
    // Reached just for a value outside the enumerators.
    return std::nullopt;
}

}  // namespace velmarin::map
