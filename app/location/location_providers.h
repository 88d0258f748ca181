// The owner-location engine in the state container: store, API, platform
// and service per profile, the read-only entries the settings read, and the
// path by which consent decisions reach the engine.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/data/api/location_api.h"
#include "app/location/location_consent.h"
#include "app/location/location_gate.h"
#include "app/location/location_platform.h"
#include "app/location/location_service.h"
#include "app/location/location_store.h"
#include "toolkit/state/container.h"
#include "toolkit/state/providers.h"

namespace velmarin::location {

extern const state::Provider<std::shared_ptr<LocationPlatform>> locationPlatformProvider;
extern const state::Provider<std::shared_ptr<LocationStore>> locationStoreProvider;
extern const state::Provider<std::shared_ptr<data::LocationApi>> locationApiProvider;
extern const state::Provider<std::shared_ptr<LocationService>> locationServiceProvider;
extern const state::FutureProvider<std::vector<SentRecord>> locationSentLogProvider;
extern const state::FutureProvider<std::vector<LocationZone>> locationZonesProvider;
extern const state::FutureProvider<std::optional<std::string>> locationLastTrackIdProvider;
extern const state::FutureProvider<std::optional<RunningTrack>> locationTrackProvider;
extern const state::FutureProvider<OsLocationStatus> locationOsStatusProvider;
extern const state::FutureProvider<std::vector<LocationCapability>>
    locationActiveCapabilitiesProvider;
extern const state::FutureProvider<bool> locationSettingsOfferedProvider;

// Records the decision, tells the operator host and brings the engine in
// line with it (a withdrawn feature tears everything down).
async::Future<void> recordLocationConsent(state::ProviderContainer& container,
                                          LocationConsentSubject subject, bool granted);

}  // namespace velmarin::location
