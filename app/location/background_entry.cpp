/*
 * Runs one background wake from start to end: it sets up logging and SQLite, builds a provider
 * container, reads the launch reason, and either serves a running track or makes a single pass of
 * draining, zone registration and flushing. While a track is served, handleSignal does the work
 * for each platform signal and serveTrack waits until a trackEnded signal completes the shared
 * TrackEnd. Failures of the wake are caught and logged, so control still reaches the platform's
 * finish call after the container is gone.
 */
#include "app/location/background_entry.h"

#include "app/data/local/encrypted_database.h"
#include "app/location/location_providers.h"
#include "app/platform/app_channels.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/clients_providers.h"
#include "app/providers/profile_providers.h"
#include "app/services/app_logging.h"
#include "toolkit/log/logger.h"

namespace velmarin::location {

namespace {

const log::Logger kLog("velmarin.location.background");

// Held by shared_ptr because detached signal handlers can outlive the serveTrack frame that
// created it.
struct TrackEnd {
    async::Completer<void> done;
};

// Parameters are taken by value so that the detached coroutine owns them across suspensions.
// Exceptions end here as a warning, so one failed signal does not stop the handling of later ones.
async::Future<void> handleSignal(std::shared_ptr<LocationService> service, PlatformSignal signal,
                                 std::shared_ptr<TrackEnd> end) {
    std::exception_ptr failure;
    try {
        switch (signal) {
            case PlatformSignal::trackFix:
                co_await service->drainTrack();
                break;
            case PlatformSignal::trackAlive:
                co_await service->trackHeartbeat();
                break;
            case PlatformSignal::trackEnded:
                co_await service->settleTrack();
                // A repeated trackEnded must not complete the completer twice.
                if (!end->done.isCompleted()) end->done.complete();
                break;
            case PlatformSignal::pending:
            case PlatformSignal::authChanged:
                co_await service->drainPending();
                break;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) kLog.warning("track engine: " + log::describeException(failure));
}

async::Future<void> serveTrack(std::shared_ptr<LocationService> service) {
    kLog.info("track engine: serving");
    auto end = std::make_shared<TrackEnd>();
    // Listening starts before the first drain so that a signal arriving during that drain is not
    // missed.
    async::Subscription subscription =
        service->platform().signals().listen([service, end](const PlatformSignal& s) {
            async::detach(handleSignal(service, s, end), "track engine signal");
        });
    std::exception_ptr failure;
    try {
        co_await service->drainTrack();
        // If no track is reported as running, there may be no trackEnded left to wait for, so the
        // track is settled right here.
        if (!(co_await service->platform().trackStatus()))
            co_await service->settleTrack();
        else
            co_await end->done.future();
    } catch (...) {
        // Kept until the subscription is cancelled and the end is logged, then rethrown to the
        // caller.
        failure = std::current_exception();
    }
    subscription.cancel();
    kLog.info("track engine: done");
    if (failure) std::rethrow_exception(failure);
}

async::Future<void> wake(state::ProviderContainer* container) {
    try {
        co_await container->read(providers::chatPairingProvider.future());
    } catch (...) {
        // An unreadable pairing state only means nobody is signed in.
    }
    auto service = container->read(locationServiceProvider);
    const auto reason = co_await service->platform().getLaunchReason();
    // Serving a track replaces the single pass below, so this path returns before syncZones and
    // flush.
    if (reason == LaunchReason::track) {
        co_await serveTrack(service);
        co_return;
    }
    const int queued = co_await service->drainPending();
    const int registered = co_await service->syncZones();
    kLog.info("background wake (" +
              (reason ? std::string(launchReasonName(*reason)) : std::string("unknown")) +
              "): queued " + std::to_string(queued) + ", registered " + std::to_string(registered) +
              " zone(s)");
    co_await service->flush();
}

}  // namespace

void locationBackgroundMain() {
    locationBackgroundMainWith({});
}

void locationBackgroundMainWith(std::vector<state::Override> overrides) {
    services::initAppLogging();
    kLog.info("background location entry reached");
    data::initSqlite();
    // No request during a wake: the role comes from the active profile.
    overrides.push_back(providers::meProvider.overrideWith(
        [](state::Ref& ref) -> async::Future<std::optional<providers::MeRecord>> {
            // Without a profile or a role the record stays empty, which the location gate then
            // reports as an unknown role.
            const auto profile = ref.watch(providers::activeProfileProvider);
            std::optional<providers::MeRecord> record;
            if (profile && profile->role) record = providers::MeRecord{profile->id, *profile->role};
            return async::Future<std::optional<providers::MeRecord>>::ready(record);
        }));
    auto container = std::make_unique<state::ProviderContainer>(std::move(overrides));
    std::shared_ptr<LocationPlatform> platform;
    try {
        // Fetched before the wake so that finish can still be called through this pointer after
        // the container is disposed, even if the wake throws.
        platform = container->read(locationPlatformProvider);
        async::waitFor(wake(container.get()));
    } catch (...) {
        kLog.warning("background location wake failed: " +
                     log::describeException(std::current_exception()));
    }
    container->dispose();
    container.reset();
    // Reached when reading the provider itself failed; finish still needs a platform to go
    // through.
    if (!platform) platform = std::make_shared<ChannelLocationPlatform>(platform::appChannels());
    try {
        async::waitFor(platform->finish());
    } catch (...) {
        kLog.warning("background location finish failed: " +
                     log::describeException(std::current_exception()));
    }
}

}  // namespace velmarin::location
