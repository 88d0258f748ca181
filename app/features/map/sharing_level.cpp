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
        const jsonkit::Value config = co_await fetching;
        co_return sharingLevelFromConfig(config);
    } catch (...) {
        failure = std::current_exception();
    }
    kLevelLog.fine("location_sharing_level read failed, treating as off: " +
                   log::describeException(failure));
    co_return LocationSharingLevel::off;
}

}  // namespace

LocationSharingLevel sharingLevelFromConfig(const jsonkit::Value& config) {
    if (!config.is_object()) return LocationSharingLevel::off;
    const jsonkit::Value* features = jsonkit::find(config, "features");
    if (!features || !features->is_object()) return LocationSharingLevel::off;
    const jsonkit::Value* value = jsonkit::find(*features, "location_sharing_level");
    if (!value || !value->is_string()) return LocationSharingLevel::off;
    const std::string level = value->get<std::string>();
    if (level == "place") return LocationSharingLevel::place;
    if (level == "live") return LocationSharingLevel::live;
    if (level == "team") return LocationSharingLevel::team;
    return LocationSharingLevel::off;
}

const state::FutureProvider<LocationSharingLevel> locationSharingLevelProvider(
    [](state::Ref& ref) -> async::Future<LocationSharingLevel> {
        auto api = ref.watch(providers::clientsApiProvider);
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
    return std::nullopt;
}

}  // namespace velmarin::map
