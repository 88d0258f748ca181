/*
 * Turns the zone dialog's answer into a stored zone, deletes zones and formats a radius for
 * display. Adding and deleting both change the store first, then have the location service sync
 * its zones, and invalidate the zones provider so that the list is read again. The dialog and the
 * message display come in as callbacks, so no widget is touched here.
 */
#include "app/features/location/location_zones_section.h"

#include <cmath>

#include "toolkit/log/logger.h"

namespace velmarin::location {

namespace {

const log::Logger kLog("velmarin.location.settings");

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n\f\v");
    return s.substr(first, last - first + 1);
}

}  // namespace

std::string zoneRadiusText(const l10n::AppLocalizations& t, double metres) {
    return t.locationZoneRadius(std::to_string(static_cast<long long>(std::round(metres))));
}

async::Future<void> addZone(std::shared_ptr<state::ProviderContainer> container,
                            l10n::AppLocalizations texts, AskZone ask,
                            std::function<void(std::string)> message) {
    auto asking = ask();
    const std::optional<ZoneAnswer> answer = co_await asking;
    if (!answer) co_return;
    const std::string label = trimmed(answer->label);
    // A name of blanks alone trims to nothing and ends here silently, before a fix is requested.
    if (label.empty()) co_return;
    bool noFix = false;
    try {
        auto platform = container->read(locationPlatformProvider);
        auto fixing = platform->currentFix(true, kZoneFixTimeout);
        const RawFix fix = co_await fixing;
        LocationZone zone;
        zone.id = LocationZone::newId();
        zone.label = label;
        zone.lat = fix.lat;
        zone.lon = fix.lon;
        zone.radiusM = answer->radiusM;
        auto store = container->read(locationStoreProvider);
        co_await store->putZone(zone);
        // The zone is already stored, so the list is refreshed even if a service call below
        // throws. The second invalidation picks up what those calls changed.
        container->invalidate(locationZonesProvider);
        auto service = container->read(locationServiceProvider);
        co_await service->syncZones();
        co_await service->evaluateForeground();
        container->invalidate(locationZonesProvider);
    } catch (const LocationFixException&) {
        // Only a missing fix reaches the user. Other standard exceptions are logged and the future
        // completes normally.
        noFix = true;
    } catch (const std::exception& e) {
        kLog.warning("adding a zone failed", e.what());
    }
    if (noFix) message(texts.locationNoFix());
}

// Nothing is caught here: a failing store call ends the future with its exception and skips both
// the sync and the refresh.
async::Future<void> deleteZone(std::shared_ptr<state::ProviderContainer> container,
                               std::string id) {
    auto store = container->read(locationStoreProvider);
    co_await store->deleteZone(id);
    auto service = container->read(locationServiceProvider);
    co_await service->syncZones();
    container->invalidate(locationZonesProvider);
}

}  // namespace velmarin::location
