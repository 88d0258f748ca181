/*
 * Wires the location engine into the state container and carries consent decisions to it.
 * Platform, store and API come from their own providers and meet in the service, which asks for
 * the API and the gates through callbacks at the moment it needs them. The entries meant for the
 * settings read the store, the service, the platform or the gates and change nothing. A consent
 * decision runs the other way: it is recorded first, then sent to the operator, and the zones held
 * by the OS are brought in line last.
 */
#include "app/location/location_providers.h"

#include "app/platform/app_channels.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/clients_providers.h"
#include "app/providers/database_providers.h"
#include "app/providers/profile_providers.h"
#include "app/providers/version_providers.h"
#include "toolkit/log/logger.h"

namespace velmarin::location {

namespace {

const log::Logger kLog("velmarin.location.service");

template <class T>
async::Future<T> ready(T value) {
    return async::Future<T>::ready(std::move(value));
}

// The value goes to the store before the cached entry is dropped, so the next read finds "false".
// The ref may have been unmounted while the write was awaited, hence the check before it is used
// again.
async::Future<void> markOperatorDisabled(state::Ref ref) {
    auto store = ref.read(locationStoreProvider);
    co_await store->writeState("operator_enabled", "false");
    if (ref.mounted()) ref.invalidate(locationOperatorEnabledProvider);
}

async::Future<std::optional<std::string>> lastTrackIdOf(std::shared_ptr<LocationStore> store) {
    return store->readState("track_last_id");
}

// A failing platform call becomes a default status, so whoever watches the status gets a value
// instead of an error.
async::Future<OsLocationStatus> statusOf(std::shared_ptr<LocationPlatform> platform) {
    try {
        co_return co_await platform->getStatus();
    } catch (...) {
        co_return OsLocationStatus{};
    }
}

// The futures exist before this runs, so awaiting them one by one keeps the caller's order without
// holding back a later gate. A gate that yields no block counts as open; one that fails makes the
// whole list fail.
async::Future<std::vector<LocationCapability>> openOf(
    std::vector<std::pair<LocationCapability, async::Future<std::optional<LocationBlock>>>> gates) {
    std::vector<LocationCapability> out;
    for (auto& [capability, gate] : gates)
        if (!(co_await gate)) out.push_back(capability);
    co_return out;
}

// The fetched record wins over the profile's role, which is used only when there is no record. A
// known role other than "owner" ends in false, while an unknown role goes on to the next checks.
// With role "owner", the operator switch off and feature consent given, the answer is true.
async::Future<bool> offeredOf(async::Future<std::optional<providers::MeRecord>> me,
                              std::optional<std::string> profileRole,
                              async::Future<bool> operatorEnabled,
                              async::Future<LocationConsents> consents) {
    const auto record = co_await me;
    const auto role = record ? std::optional(record->role) : profileRole;
    if (role && *role != "owner") co_return false;
    if (co_await operatorEnabled) co_return true;
    const auto given = co_await consents;
    co_return given.feature();
}

async::Future<void> recordOn(state::ProviderContainer* container, LocationConsentSubject subject,
                             bool granted) {
    auto notifier = container->read(locationConsentsProvider.notifier());
    // Waits for the consents to finish loading, so the new decision is not recorded while the load
    // is still running.
    co_await container->read(locationConsentsProvider.future());
    co_await notifier->record(subject, granted);
    auto service = container->read(locationServiceProvider);
    auto clock = container->read(startup::appClockProvider);
    const auto event =
        LocationEvent::consent(DateTime::fromSystemTime(clock->now()), subject.capability, granted);
    // A grant may wait in the outbox until it can be delivered. A withdrawal is posted directly,
    // because the teardown after it purges the outbox and would take a queued event with it.
    if (granted) {
        co_await service->store().enqueue(event);
        co_await service->flush();
    } else {
        co_await service->report(event);
        if (subject.isFeature()) co_await service->teardown(PauseReason::consentWithdrawn);
    }
    // Needed for both outcomes, since either decision can change the background zone gate. The
    // gate is asked inside syncZones, so this must come after the decision was recorded.
    co_await service->syncZones();
    container->invalidate(locationSentLogProvider);
}

}  // namespace

const state::Provider<std::shared_ptr<LocationPlatform>> locationPlatformProvider(
    [](state::Ref&) -> std::shared_ptr<LocationPlatform> {
        return std::make_shared<ChannelLocationPlatform>(platform::appChannels());
    },
    {"locationPlatform"});

const state::Provider<std::shared_ptr<LocationStore>> locationStoreProvider(
    [](state::Ref& ref) {
        auto repository = ref.watch(providers::accountRepositoryProvider);
        // The store gets a function instead of a database, so the repository is asked for it when
        // the store calls, not while this provider is being built.
        return std::make_shared<LocationStore>(
            [repository] { return repository->locationDatabase(); },
            ref.watch(startup::appClockProvider));
    },
    {"locationStore"});

// Yields null while the pairing is loading, when it is not authenticated and when the operator's
// base URL does not parse; the service treats null as nothing to deliver to. Watching the pairing
// rebuilds the client with the new session, and the old one is closed on disposal.
const state::Provider<std::shared_ptr<data::LocationApi>> locationApiProvider(
    [](state::Ref& ref) -> std::shared_ptr<data::LocationApi> {
        const auto pairing = ref.watch(providers::chatPairingProvider);
        const auto* value = pairing.isLoading() ? nullptr : pairing.valueOrNull();
        const auto* authenticated =
            value ? std::get_if<providers::PairingAuthenticated>(value) : nullptr;
        if (!authenticated) return nullptr;
        auto url = net::Url::parse(authenticated->session.operatorBaseUrl);
        if (!url) return nullptr;
        auto api = std::make_shared<data::LocationApi>(*url, authenticated->session.token,
                                                       ref.watch(startup::appClockProvider));
        ref.onDispose([api] { api->close(); });
        return api;
    },
    {"locationApi"});

const state::Provider<std::shared_ptr<LocationService>> locationServiceProvider(
    [](state::Ref& ref) {
        LocationService::Deps deps;
        deps.platform = ref.watch(locationPlatformProvider);
        deps.store = ref.watch(locationStoreProvider);
        deps.clock = ref.watch(startup::appClockProvider);
        // The callbacks run long after this builder has returned, so they hold their own copy of
        // the ref. They read instead of watch: a new pairing or gate result must not rebuild the
        // service, which keeps its chains and the OS transition times in memory.
        state::Ref later = ref;
        deps.api = [later]() mutable { return later.read(locationApiProvider); };
        deps.gate = [later](LocationCapability c) mutable {
            return later.read(locationGateProvider(c).future());
        };
        deps.onRefused = [later](LocationRefusal) { return markOperatorDisabled(later); };
        deps.grantChanged = [later]() mutable {
            if (later.mounted()) later.invalidate(locationOsGrantProvider);
        };
        return std::make_shared<LocationService>(std::move(deps));
    },
    {"locationService"});

const state::FutureProvider<std::vector<SentRecord>> locationSentLogProvider(
    [](state::Ref& ref) { return ref.watch(locationStoreProvider)->sentLog(); },
    {"locationSentLog"});

const state::FutureProvider<std::vector<LocationZone>> locationZonesProvider(
    [](state::Ref& ref) { return ref.watch(locationStoreProvider)->zones(); }, {"locationZones"});

const state::FutureProvider<std::optional<std::string>> locationLastTrackIdProvider(
    [](state::Ref& ref) { return lastTrackIdOf(ref.watch(locationStoreProvider)); },
    {"locationLastTrackId"});

const state::FutureProvider<std::optional<RunningTrack>> locationTrackProvider(
    [](state::Ref& ref) { return ref.watch(locationServiceProvider)->runningTrack(); },
    {"locationTrack"});

const state::FutureProvider<OsLocationStatus> locationOsStatusProvider(
    [](state::Ref& ref) -> async::Future<OsLocationStatus> {
        if (!ref.watch(locationInBuildProvider)) return ready(OsLocationStatus{});
        return statusOf(ref.watch(locationPlatformProvider));
    },
    {"locationOsStatus"});

const state::FutureProvider<std::vector<LocationCapability>> locationActiveCapabilitiesProvider(
    [](state::Ref& ref) {
        std::vector<std::pair<LocationCapability, async::Future<std::optional<LocationBlock>>>>
            gates;
        // Each gate is watched here, before the first await, and the order of this list is the
        // order of the result.
        for (auto c : {LocationCapability::oneShotApproximate, LocationCapability::oneShotPrecise,
                       LocationCapability::zonesForeground, LocationCapability::liveShare,
                       LocationCapability::zonesBackground, LocationCapability::continuousTrack})
            gates.emplace_back(c, ref.watch(locationGateProvider(c).future()));
        return openOf(std::move(gates));
    },
    {"locationActiveCapabilities"});

const state::FutureProvider<bool> locationSettingsOfferedProvider(
    [](state::Ref& ref) -> async::Future<bool> {
        if (!ref.watch(locationInBuildProvider)) return ready(false);
        const auto profile = ref.watch(providers::activeProfileProvider);
        return offeredOf(ref.watch(providers::meProvider.future()),
                         profile ? profile->role : std::nullopt,
                         ref.watch(locationOperatorEnabledProvider.future()),
                         currentValueOf(ref, locationConsentsProvider));
    },
    {"locationSettingsOffered"});

// Only the container's address is kept, so the container must outlive the returned future.
async::Future<void> recordLocationConsent(state::ProviderContainer& container,
                                          LocationConsentSubject subject, bool granted) {
    return recordOn(&container, subject, granted);
}

}  // namespace velmarin::location
