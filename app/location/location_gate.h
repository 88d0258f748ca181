// Whether an owner-location capability may be used now, or the one thing
// that stands in the way: the build switch, the rollout stage, the operator
// host's switch, the user's role, the consents and the OS grant, in order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/data/api/location_capability.h"
#include "app/location/build_switches.h"
#include "app/location/location_consent.h"
#include "app/location/location_platform.h"
#include "toolkit/state/container.h"
#include "toolkit/state/providers.h"

namespace velmarin::location {

enum class LocationStage { oneShot, zones, background, track, trackPrecise };

std::string_view stageKey(LocationStage s);
// The first stage whose key is `key`; oneShot when none is.
LocationStage parseStage(std::string_view key = kLocationStageKey);
bool stageAllows(LocationStage s, LocationCapability c);
// The least OS grant a capability needs.
OsLocationGrant requiredGrant(LocationCapability c);

struct LocationNotInBuild {
    friend bool operator==(const LocationNotInBuild&, const LocationNotInBuild&) = default;
};
struct LocationOperatorDisabled {
    friend bool operator==(const LocationOperatorDisabled&,
                           const LocationOperatorDisabled&) = default;
};
struct LocationNotOwner {
    bool roleUnknown = false;
    friend bool operator==(const LocationNotOwner&, const LocationNotOwner&) = default;
};
struct LocationNoFeatureConsent {
    friend bool operator==(const LocationNoFeatureConsent&,
                           const LocationNoFeatureConsent&) = default;
};
struct LocationNoCapabilityConsent {
    friend bool operator==(const LocationNoCapabilityConsent&,
                           const LocationNoCapabilityConsent&) = default;
};
struct LocationOsDenied {
    friend bool operator==(const LocationOsDenied&, const LocationOsDenied&) = default;
};

using LocationBlock =
    std::variant<LocationNotInBuild, LocationOperatorDisabled, LocationNotOwner,
                 LocationNoFeatureConsent, LocationNoCapabilityConsent, LocationOsDenied>;

std::string_view blockKindName(const LocationBlock& b);
// A block that may pass by itself (the host could not be asked): zones stay
// registered with the OS.
bool isTransient(const LocationBlock& b);

std::optional<LocationBlock> evaluateLocationGate(
    LocationCapability capability, const LocationConsents& consents, bool operatorEnabled,
    const OsLocationGrant& grant, const std::optional<std::string>& role, LocationStage stage);

// The current value of an asynchronous entry, watched so that every new
// value counts (watching its future alone misses a notifier's updates).
template <class P>
auto currentValueOf(state::Ref& ref, const P& provider) {
    const auto& value = ref.watch(provider);
    using T = std::decay_t<decltype(value.value())>;
    if (!value.isLoading()) {
        if (value.hasError()) return async::Future<T>::failed(value.error());
        if (value.hasValue()) return async::Future<T>::ready(value.value());
    }
    return ref.read(provider.future());
}

extern const state::Provider<bool> locationInBuildProvider;
extern const state::Provider<LocationStage> locationStageProvider;
extern const state::FutureProvider<OsLocationGrant> locationOsGrantProvider;
extern const state::Provider<async::Duration> locationOperatorProbeTimeoutProvider;
extern const state::Provider<std::function<async::Future<bool>()>>
    locationOperatorLastKnownProvider;
extern const state::FutureProvider<bool> locationOperatorEnabledProvider;
extern const state::FutureProvider<async::Duration> locationTrackHeartbeatProvider;
extern const state::FutureProviderFamily<std::optional<LocationBlock>, LocationCapability>
    locationGateProvider;

}  // namespace velmarin::location
