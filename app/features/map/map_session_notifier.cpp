/*
 * Keeps a map token alive on the native side for as long as someone is signed in and maps are
 * offered. The provider at the end gathers the inputs, build() prepares the platform and mints the
 * first session, and later mints come from the renewal timer, an app resume or an unauthorized
 * event. The working state sits in a shared Core, so a coroutine still in flight can finish after
 * the notifier is gone. Once dispose() has set the finished flag, results are no longer published.
 */
#include "app/features/map/map_session_notifier.h"

#include "app/features/map/map_cache_cap.h"
#include "app/location/build_switches.h"
#include "app/platform/app_channels.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/clients_providers.h"
#include "app/providers/preferences.h"
#include "app/providers/version_providers.h"
#include "toolkit/log/logger.h"

namespace velmarin::map {

namespace {

const log::Logger kSessionLog("MapSession");

// Takes the future by value so that it lives in the coroutine frame while the pairing state is
// awaited.
async::Future<std::optional<models::Session>> signedInSession(
    async::Future<providers::ChatPairingState> pairing) {
    const providers::ChatPairingState state = co_await pairing;
    if (const auto* in = std::get_if<providers::PairingAuthenticated>(&state))
        co_return in->session;
    co_return std::nullopt;
}

}  // namespace

struct MapSessionNotifier::Core : std::enable_shared_from_this<Core> {
    Inputs in;
    // A plain pointer back to the notifier, cleared by dispose() because Core can outlive it.
    MapSessionNotifier* owner = nullptr;
    async::Timer renewal;
    std::optional<std::uint64_t> resumeHook;
    async::Subscription events;
    // Set by build() once a session is known. While it is empty, refresh() and unauthorized()
    // return at once, and mint() relies on it being set.
    std::optional<std::string> geoHost;
    std::string bearer;
    // The enrollment id of the signed-in session. The same id keys the native cache, goes into the
    // MapSession as its profile id and is left out of the keep list when the cache is purged, so
    // these uses have to stay in step.
    std::string cacheKey;
    // Marks that an unauthorized event has already been answered with a mint; refresh() clears it.
    bool reminted = false;
    bool finished = false;
    bool wasForeground = true;

    void publish(MapSessionState state) {
        if (finished || !owner) return;
        owner->setState(state::AsyncValue<MapSessionState>::data(std::move(state)));
    }

    // Erases this profile's cache by listing the other stored sessions as the ones to keep. Errors
    // end in the log, so a failed purge does not change the state that mint() is about to return.
    async::Future<void> purgeOwnCache() {
        auto self = shared_from_this();
        std::exception_ptr failure;
        try {
            auto loading = self->in.storage->loadAll();
            const std::vector<models::Session> stored = co_await loading;
            std::vector<std::string> keep;
            for (const auto& s : stored)
                if (s.enrollmentId != self->cacheKey) keep.push_back(s.enrollmentId);
            auto purging = self->in.platform->purgeCacheExcept(std::move(keep));
            co_await purging;
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        kSessionLog.fine("could not purge a revoked map cache: " + log::describeException(failure));
    }

    // Gets a grant, hands it to the platform and schedules the renewal, then returns the resulting
    // state without publishing it; publishing is left to the callers. MapSessionMintFailed is
    // turned into a state here, while other exceptions go on to the caller.
    async::Future<MapSessionState> mint() {
        auto self = shared_from_this();
        // Stops the old timer first, so that it cannot start a second mint while this one waits.
        // After a failed mint no timer runs.
        self->renewal.cancel();
        const async::WallTime now = self->in.clock->now();
        // The cause is carried out of the handler because co_await is not allowed inside a catch
        // block.
        std::optional<MapUnavailableCause> cause;
        try {
            MapSessionApi api(self->in.http, self->in.origin);
            auto minting = api.mint(self->bearer, *self->geoHost, now);
            const MapSessionGrant grant = co_await minting;
            const MapSession session(grant.host, grant.token, grant.expiresAt, self->cacheKey);
            auto handing = self->in.platform->setSession(session);
            co_await handing;
            if (!self->finished) {
                // Renews after 80 percent of the lifetime, leaving the old token valid while the
                // new one is fetched: a full 900 s grant renews after 720 s. The same now was used
                // to cap the expiry, so the difference cannot exceed that limit.
                const auto lifetime =
                    std::chrono::duration_cast<async::Duration>((grant.expiresAt - now) * 8 / 10);
                // Core owns the timer, so a strong pointer in its callback would form a cycle and
                // keep Core alive.
                std::weak_ptr<Core> weak = self;
                self->renewal = self->in.clock->startTimer(lifetime, [weak] {
                    if (auto core = weak.lock()) async::detach(core->refresh(), "map renewal");
                });
            }
            co_return MapSessionReady{*self->geoHost};
        } catch (const MapSessionMintFailed& failed) {
            cause = failed.cause();
        }
        auto clearing = self->in.platform->clearSession();
        co_await clearing;
        // No cause means the service answered 404: this user has no map, which is reported as
        // absent and not as an error.
        if (!cause) co_return MapSessionAbsent{};
        // Revocation is the one cause that also erases cached map data; after a credential or
        // unreachable failure the cache stays for a later session.
        if (*cause == MapUnavailableCause::revoked) co_await self->purgeOwnCache();
        kSessionLog.info("map session unavailable: " + std::string(causeName(*cause)));
        co_return MapSessionUnavailable{*cause};
    }

    async::Future<void> refresh() {
        auto self = shared_from_this();
        if (!self->geoHost || self->finished) co_return;
        self->reminted = false;
        auto minting = self->mint();
        auto minted = co_await minting;
        self->publish(std::move(minted));
    }

    // Answers the first unauthorized event with a fresh mint and the next one, if no refresh came
    // between, by giving up with the credential cause. This keeps a token that is refused again
    // and again from causing endless mints. A later refresh, such as an app resume, clears the
    // mark and tries again.
    async::Future<void> unauthorized() {
        auto self = shared_from_this();
        if (!self->geoHost || self->finished) co_return;
        if (!self->reminted) {
            self->reminted = true;
            auto minting = self->mint();
            auto minted = co_await minting;
            self->publish(std::move(minted));
            co_return;
        }
        self->renewal.cancel();
        auto clearing = self->in.platform->clearSession();
        co_await clearing;
        self->publish(MapSessionUnavailable{MapUnavailableCause::credential});
    }

    // Hooks up the app lifecycle and the platform's unauthorized events. Both callbacks hold Core
    // weakly, since Core itself keeps the subscription.
    void arm() {
        std::weak_ptr<Core> weak = shared_from_this();
        if (in.lifecycle) {
            wasForeground = in.lifecycle->visibility() == startup::AppVisibility::foreground;
            resumeHook = in.lifecycle->addListener([weak] {
                auto core = weak.lock();
                if (!core || core->finished) return;
                const bool foreground =
                    core->in.lifecycle->visibility() == startup::AppVisibility::foreground;
                // Only the change from not visible to foreground counts, so repeated foreground
                // notices do not mint again. The starting value is read before the listener is
                // added, which keeps an app already in front from looking resumed.
                const bool resumed = foreground && !core->wasForeground;
                core->wasForeground = foreground;
                if (resumed) async::detach(core->refresh(), "map resume");
            });
        }
        events = in.platform->onUnauthorized([weak] {
            if (auto core = weak.lock()) async::detach(core->unauthorized(), "map unauthorized");
        });
    }
};

MapSessionNotifier::MapSessionNotifier(Inputs inputs) : core_(std::make_shared<Core>()) {
    core_->in = std::move(inputs);
    core_->owner = this;
}

async::Future<MapSessionState> MapSessionNotifier::build() {
    auto core = core_;
    if (!co_await core->in.offered) co_return MapSessionAbsent{};
    const std::optional<models::Session> session = co_await core->in.session;
    // Disposal may have happened during the waits above. Stopping here keeps arm() from
    // registering hooks after dispose() has already done its removal.
    if (!session || core->finished) co_return MapSessionAbsent{};
    core->geoHost = geoHostFor(session->velmarin);
    core->bearer = session->token;
    core->cacheKey = session->enrollmentId;
    core->arm();
    auto installing = core->in.platform->installHooks();
    co_await installing;
    try {
        // The cap is requested inside the try, so an error raised while starting the read is
        // tolerated just like one from the wait. A missing cap does not stop the session from
        // being minted.
        auto reading = core->in.cacheCap();
        const int64_t cap = co_await reading;
        auto capping = core->in.platform->setCacheCap(cap);
        co_await capping;
    } catch (...) {
        // The native side keeps the cap it has.
    }
    // The cache key is set before the first mint, so the platform knows the profile by the time it
    // receives a session.
    auto keying = core->in.platform->setCacheKey(core->cacheKey);
    co_await keying;
    auto minting = core->mint();
    co_return co_await minting;
}

async::Future<void> MapSessionNotifier::refresh() {
    return core_->refresh();
}

void MapSessionNotifier::dispose() {
    auto core = core_;
    // Set before anything else, so that coroutines resuming later neither publish a state nor
    // start a renewal timer.
    core->finished = true;
    core->owner = nullptr;
    core->renewal.cancel();
    if (core->resumeHook && core->in.lifecycle)
        core->in.lifecycle->removeListener(*core->resumeHook);
    core->resumeHook.reset();
    core->events = async::Subscription();
    try {
        // dispose() cannot wait, so the clearing runs detached; the try block covers an exception
        // thrown by the call itself.
        async::detach(core->in.platform->clearSession(), "map clearSession");
    } catch (...) {
        // Nothing left to forget.
    }
}

const state::FutureProvider<bool> mapOfferedProvider(
    [](state::Ref&) { return async::Future<bool>::ready(location::kMapOffered); }, {"mapOffered"});

const state::Provider<std::shared_ptr<async::Clock>> mapClockProvider(
    [](state::Ref& ref) { return ref.watch(startup::appClockProvider); }, {"mapClock"});

const state::Provider<std::shared_ptr<net::HttpSession>> mapSessionHttpClientProvider(
    [](state::Ref& ref) {
        auto http = std::make_shared<net::HttpSession>(ref.watch(mapClockProvider));
        ref.onDispose([http] { http->close(); });
        return http;
    },
    {"mapSessionHttpClient"});

const state::Provider<std::string> geoOriginProvider(
    [](state::Ref& ref) -> std::string {
        // Watching the pairing state makes the origin follow sign-in and sign-out, and
        // mapSessionProvider in turn watches this origin.
        const auto pairing = ref.watch(providers::chatPairingProvider);
        const auto* value = pairing.valueOrNull();
        if (!value) return "";
        const auto* in = std::get_if<providers::PairingAuthenticated>(value);
        return in ? "https://" + geoHostFor(in->session.velmarin) : "";
    },
    {"geoOrigin"});

const state::Provider<std::shared_ptr<MapPlatform>> mapPlatformProvider(
    [](state::Ref&) -> std::shared_ptr<MapPlatform> {
        return std::make_shared<MethodChannelMapPlatform>(platform::appChannels());
    },
    {"mapPlatform"});

const state::Provider<std::shared_ptr<data::MultiSessionStorage>> mapSessionStorageProvider(
    [](state::Ref& ref) {
        return std::make_shared<data::MultiSessionStorage>(
            ref.watch(providers::secureStorageProvider));
    },
    {"mapSessionStorage"});

const state::AsyncNotifierProvider<MapSessionNotifier> mapSessionProvider(
    [](state::Ref& ref) {
        MapSessionNotifier::Inputs in;
        in.platform = ref.watch(mapPlatformProvider);
        in.offered = ref.watch(mapOfferedProvider.future());
        in.session = signedInSession(ref.watch(providers::chatPairingProvider.future()));
        in.clock = ref.watch(mapClockProvider);
        in.http = ref.watch(mapSessionHttpClientProvider);
        in.origin = ref.watch(geoOriginProvider);
        // Passed as a function so that the cap is read when build() gets that far, which it does
        // not when maps are not offered or no one is signed in.
        in.cacheCap = [container = &ref.container()] {
            return container->read(mapCacheCapProvider.future());
        };
        in.storage = ref.watch(mapSessionStorageProvider);
        in.lifecycle = ref.read(startup::appLifecycleControllerProvider);
        return std::make_shared<MapSessionNotifier>(std::move(in));
    },
    {"mapSession", true});

}  // namespace velmarin::map
