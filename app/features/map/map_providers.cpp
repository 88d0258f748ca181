/*
 * Supplies the credits a map shows and erases a profile's map cache once that profile signs out.
 * The credits path waits for the session state, asks the geo service through the platform and
 * falls back to the built-in credits. The lifecycle provider listens to the pairing state,
 * remembers the last signed-in id and starts a detached purge when a state without a sign-in
 * follows.
 */
#include "app/features/map/map_providers.h"

#include "app/features/map/map_session_notifier.h"
#include "app/providers/chat_pairing.h"
#include "toolkit/log/logger.h"

namespace velmarin::map {

namespace {

const log::Logger kLifecycleLog("MapCacheLifecycle");

// Parameters are taken by value because the coroutine runs detached and outlives the listener call
// that started it. If the sessions cannot be loaded, the purge is not reached and the error is
// just logged.
async::Future<void> purgeLeft(std::string left, std::shared_ptr<MapPlatform> platform,
                              std::shared_ptr<data::MultiSessionStorage> storage) {
    std::exception_ptr failure;
    try {
        auto loading = storage->loadAll();
        const std::vector<models::Session> stored = co_await loading;
        std::vector<std::string> keep;
        // Filtering by id gives the same list whether or not storage has already dropped the
        // profile: with A leaving, both {A, B} and {B} yield [B].
        for (const auto& s : stored)
            if (s.enrollmentId != left) keep.push_back(s.enrollmentId);
        auto purging = platform->purgeCacheExcept(std::move(keep));
        co_await purging;
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    kLifecycleLog.fine("could not erase the map cache at sign-out: " +
                       log::describeException(failure));
}

}  // namespace

async::Future<MapCredits> fetchMapCredits(MapSessionState session,
                                          std::shared_ptr<MapPlatform> platform) {
    if (!std::holds_alternative<MapSessionReady>(session)) co_return MapCredits::builtInCredits();
    std::optional<GeoResponse> response;
    try {
        auto asking = platform->geoRequest("/licenses.json");
        response = co_await asking;
    } catch (const MapGeoRequestFailed&) {
        co_return MapCredits::builtInCredits();
    }
    if (response->status != 200) co_return MapCredits::builtInCredits();
    const std::string text(response->body.begin(), response->body.end());
    if (auto parsed = MapCredits::parse(text)) co_return *parsed;
    co_return MapCredits::builtInCredits();
}

const state::FutureProvider<MapCredits> mapCreditsProvider(
    [](state::Ref& ref) -> async::Future<MapCredits> {
        auto platform = ref.watch(mapPlatformProvider);
        auto session = ref.watch(mapSessionProvider.future());
        // This inner coroutine captures nothing and takes its inputs as parameters, which are
        // moved into its frame. Captures would live in the temporary lambda, which is gone by the
        // time the coroutine resumes.
        return [](async::Future<MapSessionState> session,
                  std::shared_ptr<MapPlatform> platform) -> async::Future<MapCredits> {
            const MapSessionState state = co_await session;
            auto fetching = fetchMapCredits(state, platform);
            co_return co_await fetching;
        }(std::move(session), std::move(platform));
    },
    {"mapCredits", true});

const state::Provider<bool> mapCacheLifecycleProvider(
    [](state::Ref& ref) {
        const auto offered = ref.watch(mapOfferedProvider);
        if (!offered.valueOrNull() || !*offered.valueOrNull()) return false;
        auto platform = ref.watch(mapPlatformProvider);
        auto storage = ref.watch(mapSessionStorageProvider);
        // Shared so that the id survives from one listener call to the next.
        auto signedIn = std::make_shared<std::optional<std::string>>();
        ref.listen(
            providers::chatPairingProvider,
            [platform, storage, signedIn](
                const state::AsyncValue<providers::ChatPairingState>*,
                const state::AsyncValue<providers::ChatPairingState>& next) {
                const providers::ChatPairingState* state = next.valueOrNull();
                // A pairing state without a value leaves the remembered id alone, so signed in as
                // A, then no value, then signed out still purges A.
                if (!state) return;
                if (const auto* in = std::get_if<providers::PairingAuthenticated>(state)) {
                    *signedIn = in->session.enrollmentId;
                    return;
                }
                if (!*signedIn) return;
                // The id is copied into the coroutine's parameter here, before the reset below
                // empties the original. The reset keeps further signed-out states from purging
                // again.
                async::detach(purgeLeft(**signedIn, platform, storage), "map cache at sign-out");
                signedIn->reset();
            },
            true);
        return true;
    },
    {"mapCacheLifecycle"});

}  // namespace velmarin::map
