/*
 * Decides whether a location capability may be used now and, if not, which block to report. The
 * providers gather the inputs: build switch, stage, operator setting, role, consents and OS grant.
 * gateOf awaits those that are asynchronous and hands plain values to evaluateLocationGate, which
 * holds the rules and does no I/O. Operator and heartbeat probes run under a time limit and have
 * fallbacks, so a failed request still yields an answer.
 */
#include "app/location/location_gate.h"

#include "app/data/api/clients_wire.h"
#include "app/location/location_providers.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/clients_providers.h"
#include "app/providers/profile_providers.h"
#include "app/providers/version_providers.h"
#include "toolkit/async/combinators.h"
#include "toolkit/log/logger.h"

namespace velmarin::location {

namespace {

const log::Logger kGateLog("velmarin.location.gate");

using Block = std::optional<LocationBlock>;
using namespace std::chrono_literals;

// Used when there is no clients API or its configuration can't be obtained.
constexpr async::Duration kDefaultHeartbeat = 600s;

// The futures come from the provider, which requests all inputs before this coroutine awaits the
// first. An input that fails makes the gate's own future fail, as nothing is caught here.
async::Future<Block> gateOf(LocationCapability capability, LocationStage stage,
                            async::Future<bool> operatorEnabled,
                            async::Future<std::optional<providers::MeRecord>> me,
                            std::optional<std::string> profileRole,
                            async::Future<LocationConsents> consents,
                            async::Future<OsLocationGrant> grant) {
    const bool enabled = co_await operatorEnabled;
    const auto record = co_await me;
    // A record from meProvider wins over the role stored in the profile. The profile role counts
    // only when there is no record, and if that is empty too the role is unknown.
    const std::optional<std::string> role = record ? std::optional(record->role) : profileRole;
    const LocationConsents c = co_await consents;
    const OsLocationGrant g = co_await grant;
    co_return evaluateLocationGate(capability, c, enabled, g, role, stage);
}

// A platform error yields a default grant, the same value the provider gives in a build without
// location, so it does not fail the gate.
async::Future<OsLocationGrant> grantOf(std::shared_ptr<LocationPlatform> platform) {
    try {
        co_return co_await platform->getAuthorization();
    } catch (...) {
        co_return OsLocationGrant{};
    }
}

async::Future<jsonkit::Value> configWithin(std::shared_ptr<data::ClientsApi> api,
                                           std::shared_ptr<async::Clock> clock,
                                           async::Duration limit) {
    auto config = api->getConfig();
    co_return co_await async::withTimeout(*clock, config, limit);
}

// A request that fails or yields an unusable configuration falls back to the last known answer.
// The exception is stored because co_await is not allowed inside a catch handler, so lastKnown has
// to be awaited after it.
async::Future<bool> operatorOf(std::shared_ptr<data::ClientsApi> api,
                               std::shared_ptr<async::Clock> clock, async::Duration limit,
                               std::function<async::Future<bool>()> lastKnown) {
    std::exception_ptr failure;
    try {
        data::ClientConfig config = co_await configWithin(api, clock, limit);
        co_return data::locationEnabled(config);
    } catch (...) {
        failure = std::current_exception();
    }
    kGateLog.fine("location_enabled probe failed, using last answer: " +
                  log::describeException(failure));
    co_return co_await lastKnown();
}

// Unlike operatorOf, this has no stored answer to turn to, so any failure gives the default
// interval.
async::Future<async::Duration> heartbeatOf(std::shared_ptr<data::ClientsApi> api,
                                           std::shared_ptr<async::Clock> clock,
                                           async::Duration limit) {
    try {
        data::ClientConfig config = co_await configWithin(api, clock, limit);
        co_return data::locationTrackHeartbeat(config);
    } catch (...) {
        co_return kDefaultHeartbeat;
    }
}

async::Future<bool> lastKnownFrom(std::shared_ptr<LocationStore> store) {
    auto reading = store->readState("operator_enabled");
    const auto stored = co_await reading;
    // Just the exact text "true" enables; a missing entry or a text such as "1" reads as false.
    co_return stored == std::optional<std::string>("true");
}

}  // namespace

// parseStage compares against these strings, so changing one also changes which keys it accepts.
std::string_view stageKey(LocationStage s) {
    switch (s) {
        case LocationStage::oneShot:
            return "oneShot";
        case LocationStage::zones:
            return "zones";
        case LocationStage::background:
            return "background";
        case LocationStage::track:
            return "track";
        case LocationStage::trackPrecise:
            return "trackPrecise";
    }
    return "";
}

// An unknown key falls back to oneShot, the stage that allows the fewest capabilities.
LocationStage parseStage(std::string_view key) {
    for (auto s : {LocationStage::oneShot, LocationStage::zones, LocationStage::background,
                   LocationStage::track, LocationStage::trackPrecise})
        if (stageKey(s) == key) return s;
    return LocationStage::oneShot;
}

// One-shot capabilities pass at every stage, zonesForeground is refused at oneShot alone, and
// liveShare is refused at every stage.
bool stageAllows(LocationStage s, LocationCapability c) {
    switch (c) {
        case LocationCapability::oneShotApproximate:
        case LocationCapability::oneShotPrecise:
            return true;
        case LocationCapability::zonesForeground:
            return s != LocationStage::oneShot;
        case LocationCapability::zonesBackground:
            return s == LocationStage::background;
        case LocationCapability::continuousTrack:
            return s == LocationStage::track || s == LocationStage::trackPrecise;
        case LocationCapability::liveShare:
            return false;
    }
    return false;
}

// The smallest OS grant that satisfies a capability. Those not named here need whenInUse with
// reduced accuracy.
OsLocationGrant requiredGrant(LocationCapability c) {
    switch (c) {
        case LocationCapability::oneShotPrecise:
            return {OsLocationLevel::whenInUse, OsLocationAccuracy::full};
        case LocationCapability::zonesBackground:
            return {OsLocationLevel::always, OsLocationAccuracy::full};
        default:
            return {OsLocationLevel::whenInUse, OsLocationAccuracy::reduced};
    }
}

std::string_view blockKindName(const LocationBlock& b) {
    static constexpr std::string_view names[] = {
        "LocationNotInBuild",       "LocationOperatorDisabled",    "LocationNotOwner",
        "LocationNoFeatureConsent", "LocationNoCapabilityConsent", "LocationOsDenied"};
    // The index selects the name, so the array must keep the order and number of the variant's
    // alternatives.
    return names[b.index()];
}

// Tells blocks that may clear without a decision by the user from the rest. LocationNotOwner{true}
// is transient because the role is merely unknown; LocationNotOwner{false} is not.
bool isTransient(const LocationBlock& b) {
    if (std::holds_alternative<LocationOperatorDisabled>(b)) return true;
    if (const auto* n = std::get_if<LocationNotOwner>(&b)) return n->roleUnknown;
    return false;
}

// The order of the checks decides which block is reported when several apply: an unknown role
// together with missing consent gives LocationNotOwner{true}. nullopt means the capability may be
// used.
std::optional<LocationBlock> evaluateLocationGate(
    LocationCapability capability, const LocationConsents& consents, bool operatorEnabled,
    const OsLocationGrant& grant, const std::optional<std::string>& role, LocationStage stage) {
    if (!stageAllows(stage, capability)) return LocationNotInBuild{};
    if (!operatorEnabled) return LocationOperatorDisabled{};
    if (!role) return LocationNotOwner{true};
    if (*role != "owner") return LocationNotOwner{false};
    if (!consents.feature()) return LocationNoFeatureConsent{};
    if (!consents.allows(capability)) return LocationNoCapabilityConsent{};
    const OsLocationGrant r = requiredGrant(capability);
    // Level and accuracy must each reach the requirement: zonesBackground with full accuracy but
    // whenInUse is denied. The comparison relies on both enums being declared from least to most
    // access.
    if (grant.level < r.level || grant.accuracy < r.accuracy) return LocationOsDenied{};
    return std::nullopt;
}

const state::Provider<bool> locationInBuildProvider([](state::Ref&) { return kLocationInBuild; },
                                                    {"locationInBuild"});

const state::Provider<LocationStage> locationStageProvider([](state::Ref&) { return parseStage(); },
                                                           {"locationStage"});

const state::FutureProvider<OsLocationGrant> locationOsGrantProvider(
    [](state::Ref& ref) -> async::Future<OsLocationGrant> {
        // Returns before the platform provider is watched, so a build without location does not
        // ask the OS.
        if (!ref.watch(locationInBuildProvider))
            return async::Future<OsLocationGrant>::ready(OsLocationGrant{});
        return grantOf(ref.watch(locationPlatformProvider));
    },
    {"locationOsGrant"});

const state::Provider<async::Duration> locationOperatorProbeTimeoutProvider(
    [](state::Ref&) -> async::Duration { return 8s; }, {"locationOperatorProbeTimeout"});

// Hands out a function and not a value, so the stored answer is read when a caller needs it. The
// closure shares ownership of the store.
const state::Provider<std::function<async::Future<bool>()>> locationOperatorLastKnownProvider(
    [](state::Ref& ref) -> std::function<async::Future<bool>()> {
        auto store = ref.watch(locationStoreProvider);
        return [store] { return lastKnownFrom(store); };
    },
    {"locationOperatorLastKnown"});

const state::FutureProvider<bool> locationOperatorEnabledProvider(
    [](state::Ref& ref) -> async::Future<bool> {
        if (!ref.watch(locationInBuildProvider)) return async::Future<bool>::ready(false);
        auto api = ref.watch(providers::clientsApiProvider);
        auto lastKnown = ref.watch(locationOperatorLastKnownProvider);
        if (!api) {
            // A missing API while pairing is still loading says nothing about the operator, so the
            // last answer is used. Once loading is over, a missing API means disabled.
            if (ref.watch(providers::chatPairingProvider).isLoading()) return lastKnown();
            return async::Future<bool>::ready(false);
        }
        return operatorOf(api, ref.watch(startup::appClockProvider),
                          ref.watch(locationOperatorProbeTimeoutProvider), lastKnown);
    },
    {"locationOperatorEnabled"});

// Gives the default at once without an API; otherwise it shares the probe's time limit with the
// operator check.
const state::FutureProvider<async::Duration> locationTrackHeartbeatProvider(
    [](state::Ref& ref) -> async::Future<async::Duration> {
        auto api = ref.watch(providers::clientsApiProvider);
        if (!api) return async::Future<async::Duration>::ready(kDefaultHeartbeat);
        return heartbeatOf(api, ref.watch(startup::appClockProvider),
                           ref.watch(locationOperatorProbeTimeoutProvider));
    },
    {"locationTrackHeartbeat"});

const state::FutureProviderFamily<std::optional<LocationBlock>, LocationCapability>
    locationGateProvider(
        [](state::Ref& ref, const LocationCapability& capability) -> async::Future<Block> {
            // The build switch comes first, so a build without location answers before any other
            // input is watched or requested.
            if (!ref.watch(locationInBuildProvider))
                return async::Future<Block>::ready(LocationNotInBuild{});
            const LocationStage stage = ref.watch(locationStageProvider);
            // All inputs are watched here in the provider body, before gateOf can suspend, so a
            // change in any of them causes a new evaluation.
            auto operatorEnabled = currentValueOf(ref, locationOperatorEnabledProvider);
            auto me = currentValueOf(ref, providers::meProvider);
            const auto profile = ref.watch(providers::activeProfileProvider);
            auto consents = currentValueOf(ref, locationConsentsProvider);
            auto grant = currentValueOf(ref, locationOsGrantProvider);
            return gateOf(capability, stage, operatorEnabled, me,
                          profile ? profile->role : std::nullopt, consents, grant);
        },
        {"locationGate"});

}  // namespace velmarin::location
