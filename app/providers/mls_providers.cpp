/*
 * Opens the MLS engines for the signed-in session and turns the outcome into states that the rest
 * of the app can watch. The account engine's build waits for the pairing to settle and for the
 * cutover flag, then opens under a state lock; the self engine opens only while that flag is off.
 * Expected open failures become values such as root missing or degraded, and small derived entries
 * pick those out. Because builds wait in several places, the account build checks after them
 * whether it has been replaced. A repair closes the account engine, forgets its local state and
 * has both engines built anew.
 */
#include "app/providers/mls_providers.h"

#include <algorithm>
#include <cctype>

#include "app/data/api/clients_wire.h"
#include "app/models/device_join_offer.h"
#include "app/platform/app_directories.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/clients_providers.h"
#include "app/providers/preferences.h"
#include "app/providers/version_providers.h"
#include "app/services/mls/velmarin_host.h"
#include "toolkit/async/error_text.h"
#include "toolkit/log/logger.h"

namespace velmarin::providers {

namespace {

using namespace std::chrono_literals;

const log::Logger kLog("velmarin.mls");

// Only the authenticated alternative yields a session; the other pairing states count as signed
// out.
std::optional<models::Session> authenticatedSession(const ChatPairingState& state) {
    if (const auto* a = std::get_if<PairingAuthenticated>(&state)) return a->session;
    return std::nullopt;
}

// The pairing state as it is, or once its first load is done; none when
// that load failed.
async::Future<std::optional<ChatPairingState>> settledPairing(
    state::AsyncValue<ChatPairingState> watched, async::Future<ChatPairingState> loading) {
    // A value at hand is used directly and a known error gives none; `loading` is awaited only
    // when there is neither.
    if (const auto* v = watched.valueOrNull()) co_return *v;
    if (watched.hasError()) co_return std::nullopt;
    try {
        // A failed load ends as none, which both engine builds treat like being signed out.
        co_return co_await loading;
    } catch (const std::exception&) {
    }
    co_return std::nullopt;
}

}  // namespace

// ---- Routes ------------------------------------------------------------------------------

crypto::RootKeyUrlFor rootKeyUrlRule(const net::Url& base, const std::string& own) {
    // The self name and the session's own address resolve on the session's base URL; other
    // addresses follow the default rule. The base is captured as text, so the rule does not refer
    // to the caller's Url.
    return [base = base.toString(), own](const std::string& address) -> std::optional<std::string> {
        if (address == crypto::MlsSession::kSelfVelmarin || models::isOwnVelmarin(address, own))
            return crypto::rootKeyUrlOn(base, address);
        return crypto::defaultRootKeyUrl(address);
    };
}

const state::Provider<MlsRuntimeRoutes> mlsRuntimeRoutesProvider(
    [](state::Ref&) {
        MlsRuntimeRoutes routes;
        routes.rootKeyUrlFor = rootKeyUrlRule;
        // Built from the base given at the call, so one routes value serves whichever host the
        // session uses.
        routes.ownRevocationRoute = [](const net::Url& base) {
            return crypto::MlsRevocationCache::routeOn(base.toString());
        };
        return routes;
    },
    {"mlsRuntimeRoutes"});

// ---- The cutover flag --------------------------------------------------------------------

std::string cutoverSeenKey(const std::string& velmarin) {
    // The address is part of the key, so an answer kept for one account does not decide for
    // another on the same device.
    return "mls_v2_cutover_seen." + velmarin;
}

// Only the exact text "true" counts; a missing marker or other text means not seen.
bool cutoverSeen(const std::optional<std::string>& stored) {
    return stored && *stored == "true";
}

namespace {

// The host's answer wins and is remembered; the marker is read only when the host could not be
// asked. Example: an account that once got "on" has "true" stored, so a failed probe returns true.
// An account with no marker gets false from the same failure.
async::Future<bool> probeCutover(std::shared_ptr<data::ClientsApi> api,
                                 std::shared_ptr<data::KeyValueStore> store, std::string velmarin) {
    std::optional<jsonkit::Value> config;
    std::string failure;
    try {
        auto fetching = api->getConfig();
        config = co_await fetching;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    const std::string key = cutoverSeenKey(velmarin);
    if (config) {
        const bool on = data::mlsV2Cutover(config);
        try {
            // "Off" removes the marker instead of writing "false", so a later failed probe falls
            // back to v1.
            auto keeping = on ? store->write(key, "true") : store->remove(key);
            co_await keeping;
        } catch (const std::exception& e) {
            // Failing to keep the answer does not change it: the caller still gets what the host
            // said.
            kLog.warning("mls_v2_cutover answer not kept: " + std::string(e.what()));
        }
        co_return on;
    }
    bool seen = false;
    try {
        auto reading = store->read(key);
        const auto marker = co_await reading;
        // If the read throws, `seen` stays false and the account is treated as never having been
        // on v2.
        seen = cutoverSeen(marker);
    } catch (const std::exception&) {
    }
    if (seen) {
        kLog.fine("mls_v2_cutover probe failed, staying on v2 as this account was before: " +
                  failure);
    } else {
        kLog.fine("mls_v2_cutover probe failed, staying on v1: " + failure);
    }
    co_return seen;
}

}  // namespace

const state::FutureProvider<bool> mlsV2CutoverProvider(
    [](state::Ref& ref) -> async::Future<bool> {
        auto api = ref.watch(clientsApiProvider);
        // With no client there is nobody to ask, and the stored marker is not consulted either.
        if (!api) return async::Future<bool>::ready(false);
        auto store = ref.watch(secureStorageProvider);
        // The owner is read, not watched: the probe runs again when the client or the store
        // changes, not for the owner alone.
        return probeCutover(api, store, ref.read(ownerVelmarinProvider));
    },
    {"mlsV2Cutover"});

// ---- The account engine --------------------------------------------------------------------

void MlsRuntimeNotifier::disposeSession() {
    // Resetting the pointer makes a second call harmless and keeps a disposed engine from being
    // reached through the member.
    if (session_) session_->dispose();
    session_.reset();
}

async::Future<MlsRuntimeState> MlsRuntimeNotifier::build() {
    // Keeps the notifier alive through the waits below, since the body goes on using its members.
    auto self = shared_from_this();
    // Set when this build is replaced: an open still waiting gives up, and an
    // engine that arrives after all is released.
    auto superseded = std::make_shared<bool>(false);
    ref_.onDispose([superseded] { *superseded = true; });
    // The dependencies are watched before the first wait, so they are registered even when the
    // build ends early as inactive, and a later sign-in starts a new build.
    const auto pairing = ref_.watch(chatPairingProvider);
    auto cutoverFlag = ref_.watch(mlsV2CutoverProvider.future());
    auto peerRoots = ref_.watch(peerRootStoreProvider);
    auto lock = ref_.watch(mlsStateLockProvider);
    auto lockTimeout = ref_.watch(mlsStateLockTimeoutProvider);
    auto routes = ref_.watch(mlsRuntimeRoutesProvider);
    auto store = ref_.watch(secureStorageProvider);
    auto clock = ref_.watch(startup::appClockProvider);
    // Read only, as the entry is already watched above; the future serves to wait for a first
    // load.
    auto loading = ref_.read(chatPairingProvider.future());

    auto settling = settledPairing(pairing, loading);
    const auto state = co_await settling;
    const auto session = state ? authenticatedSession(*state) : std::nullopt;
    if (!session || *superseded) {
        disposeSession();
        co_return MlsInactive{};
    }
    try {
        const auto base = net::Url::parse(session->operatorBaseUrl);
        if (!base) {
            // Thrown as MlsUnavailable so that the handler below turns a bad URL into a degraded
            // state.
            throw ffi::MlsUnavailable("the operator base URL is not an http(s) URL",
                                      ffi::MlsUnavailableKind::other);
        }
        // Awaited inside the try, but only the two exception types below are handled; anything
        // else becomes the entry's error.
        const bool cutover = co_await cutoverFlag;
        crypto::MlsSession::OpenOptions options;
        // Only an engine on the cutover side gets a revocation cache. Its own route comes from the
        // session's base and goes with the session's token; peers use the separate peer route.
        if (cutover) {
            options.revocationCache = std::make_shared<crypto::MlsRevocationCache>(
                std::set<std::string>{session->velmarin}, routes.ownRevocationRoute(*base),
                session->token, crypto::httpLookupClient(clock),
                crypto::MlsRevocationCache::Options{routes.peerRevocationRoute, clock});
        }
        options.rootKeyUrlFor = routes.rootKeyUrlFor(*base, session->velmarin);
        options.stateLock = lock;
        options.stateLockAbandoned = [superseded] { return *superseded; };
        options.stateLockTimeout = lockTimeout;
        options.store = store;
        options.clock = clock;
        options.supportDir = routes.supportDir;
        auto opening = crypto::MlsSession::open(session->velmarin, session->deviceLabel, peerRoots,
                                                cutover, std::move(options));
        auto opened = co_await opening;
        // The build may have been replaced during the open. This engine is not in `session_` yet,
        // so it has to be disposed here or nothing would release it.
        if (*superseded) {
            opened->dispose();
            kLog.info("mls engine opened for a superseded build — released");
            co_return MlsInactive{};
        }
        session_ = opened;
        // A lock taken over leaves this engine dead: open a new one.
        std::weak_ptr<MlsRuntimeNotifier> weak = self;
        opened->onLost([weak, superseded] {
            auto notifier = weak.lock();
            // The flag keeps the loss of an older engine from throwing away the build that
            // replaced it.
            if (!notifier || *superseded || !notifier->ref_.mounted()) return;
            notifier->ref_.invalidateSelf();
        });
        co_return MlsReady{opened};
    } catch (const crypto::MlsIdentityMissing& e) {
        kLog.warning(std::string("mls root missing: ") + e.what());
        co_return MlsRootMissing{e.velmarin()};
    } catch (const ffi::MlsUnavailable& e) {
        // A replaced build may fail just because its wait for the lock was given up, so this is
        // not logged or shown as degraded.
        if (*superseded) co_return MlsInactive{};
        kLog.warning("mls degraded (" + std::string(ffi::kindName(e.kind())) + "): " + e.message());
        co_return MlsDegraded{e.message(), e.kind()};
    }
}

// Works only for a signed-in account: if the pairing cannot be loaded or has no session, nothing
// is deleted and nothing is rebuilt.
async::Future<void> MlsRuntimeNotifier::repairLocalState() {
    auto self = shared_from_this();
    auto loading = ref_.read(chatPairingProvider.future());
    std::optional<models::Session> session;
    try {
        const auto pairing = co_await loading;
        session = authenticatedSession(pairing);
    } catch (const std::exception&) {
    }
    if (!session) co_return;
    kLog.warning("repairing local MLS state for " + session->velmarin + " on request");
    // The engine is closed before its state is forgotten, so it is not left running on state that
    // is being removed.
    disposeSession();
    auto forget = ref_.read(mlsForgetLocalStateProvider);
    auto forgetting = forget(session->velmarin);
    co_await forgetting;
    // The entry can go away during the wait, and its ref must not be used for the invalidations
    // after that.
    if (!ref_.mounted()) co_return;
    // The self engine takes its root from the same account, so it is rebuilt along with this one.
    ref_.invalidate(selfMlsRuntimeProvider);
    ref_.invalidateSelf();
}

const state::AsyncNotifierProvider<MlsRuntimeNotifier> mlsRuntimeProvider(
    [](state::Ref& ref) { return std::make_shared<MlsRuntimeNotifier>(ref); }, {"mlsRuntime"});

// ---- The self engine ---------------------------------------------------------------------------

void SelfMlsRuntimeNotifier::disposeSession() {
    if (session_) session_->dispose();
    session_.reset();
}

// Follows the same path as the account build up to the session, but takes no state lock and no
// revocation cache.
async::Future<MlsRuntimeState> SelfMlsRuntimeNotifier::build() {
    auto self = shared_from_this();
    const auto pairing = ref_.watch(chatPairingProvider);
    auto cutoverFlag = ref_.watch(mlsV2CutoverProvider.future());
    auto peerRoots = ref_.watch(peerRootStoreProvider);
    auto routes = ref_.watch(mlsRuntimeRoutesProvider);
    auto store = ref_.watch(secureStorageProvider);
    auto clock = ref_.watch(startup::appClockProvider);
    auto loading = ref_.read(chatPairingProvider.future());

    auto settling = settledPairing(pairing, loading);
    const auto state = co_await settling;
    const auto session = state ? authenticatedSession(*state) : std::nullopt;
    if (!session) {
        disposeSession();
        co_return MlsInactive{};
    }
    // Awaited outside the try, so a failing flag becomes the entry's error and not a degraded
    // state.
    const bool cutover = co_await cutoverFlag;
    // With the cutover on there is no separate self engine; one left from an earlier build is
    // closed here.
    if (cutover) {
        disposeSession();
        co_return MlsInactive{};
    }
    try {
        crypto::MlsSession::OpenOptions options;
        // The engine is opened under the self name, but its root is that of the signed-in account.
        options.rootVelmarin = session->velmarin;
        // An unusable base URL does not stop this engine: the rule is just left unset, whereas the
        // account engine becomes degraded.
        if (auto base = net::Url::parse(session->operatorBaseUrl))
            options.rootKeyUrlFor = routes.rootKeyUrlFor(*base, session->velmarin);
        options.store = store;
        options.clock = clock;
        options.supportDir = routes.supportDir;
        // The `false` is the cutover argument; this point is reached only with the flag off.
        auto opening =
            crypto::MlsSession::open(crypto::MlsSession::kSelfVelmarin, session->deviceLabel,
                                     peerRoots, false, std::move(options));
        session_ = co_await opening;
        co_return MlsReady{session_};
    } catch (const ffi::MlsUnavailable& e) {
        kLog.warning("self mls degraded: " + e.message());
        // The kind is reported as `other` whatever the exception carried; its message is kept.
        co_return MlsDegraded{e.message(), ffi::MlsUnavailableKind::other};
    } catch (const crypto::MlsIdentityMissing& e) {
        kLog.warning(std::string("self mls root missing: ") + e.what());
        co_return MlsRootMissing{e.velmarin()};
    }
}

const state::AsyncNotifierProvider<SelfMlsRuntimeNotifier> selfMlsRuntimeProvider(
    [](state::Ref& ref) { return std::make_shared<SelfMlsRuntimeNotifier>(ref); },
    {"selfMlsRuntime"});

// ---- Derived entries ----------------------------------------------------------------------------

const state::Provider<MlsRuntimeState> mlsRuntimeStateProvider(
    [](state::Ref& ref) -> MlsRuntimeState {
        // A value passes through unchanged. An error here is one the build did not handle itself,
        // and its text becomes a degraded state. With neither, the engine is still starting.
        const auto value = ref.watch(mlsRuntimeProvider);
        if (const auto* v = value.valueOrNull()) return *v;
        if (value.hasError())
            return MlsDegraded{async::errorText(value.error()), ffi::MlsUnavailableKind::other};
        return MlsStarting{};
    },
    {"mlsRuntimeState"});

const state::Provider<std::optional<std::string>> mlsRootMissingProvider(
    [](state::Ref& ref) -> std::optional<std::string> {
        // Taken from the folded state, so starting, ready, inactive and degraded all give none.
        const auto state = ref.watch(mlsRuntimeStateProvider);
        if (const auto* missing = std::get_if<MlsRootMissing>(&state)) return missing->velmarin;
        return std::nullopt;
    },
    {"mlsRootMissing"});

const state::Provider<std::optional<MlsDegraded>> mlsDegradedStateProvider(
    [](state::Ref& ref) -> std::optional<MlsDegraded> {
        // Also reports errors the build did not handle, because the folded state has already
        // turned them into MlsDegraded.
        const auto state = ref.watch(mlsRuntimeStateProvider);
        if (const auto* degraded = std::get_if<MlsDegraded>(&state)) return *degraded;
        return std::nullopt;
    },
    {"mlsDegradedState"});

const state::Provider<std::function<async::Future<void>(std::string)>> mlsForgetLocalStateProvider(
    [](state::Ref& ref) -> std::function<async::Future<void>(std::string)> {
        auto store = ref.watch(secureStorageProvider);
        auto routes = ref.watch(mlsRuntimeRoutesProvider);
        // The returned function keeps its own copies of store and routes, so it can be called
        // later without the ref.
        return [store, routes](std::string velmarin) {
            const auto support =
                routes.supportDir ? *routes.supportDir : platform::applicationSupportDirectory();
            std::filesystem::path dir;
            try {
                // A throw while the directory is worked out is handed over as a failed future,
                // before anything has been forgotten, so the caller meets it at its await.
                dir = crypto::MlsSession::stateDirUnder(support, velmarin);
            } catch (...) {
                return async::Future<void>::failed(std::current_exception());
            }
            return crypto::forgetMlsStateFor(velmarin, dir, store);
        };
    },
    {"mlsForgetLocalState"});

const state::Provider<std::shared_ptr<crypto::MlsStateLock>> mlsStateLockProvider(
    [](state::Ref& ref) -> std::shared_ptr<crypto::MlsStateLock> {
        // A single lock object is shared by the account builds that watch this entry, until the
        // clock entry changes.
        return std::make_shared<crypto::FlockMlsStateLock>(ref.watch(startup::appClockProvider),
                                                           crypto::FlockTiming{100ms, 2s, 20s});
    },
    {"mlsStateLock"});

// Used for the account engine's open only; the self engine sets no lock options.
const state::Provider<std::optional<async::Duration>> mlsStateLockTimeoutProvider(
    [](state::Ref&) -> std::optional<async::Duration> { return std::chrono::seconds(45); },
    {"mlsStateLockTimeout"});

// ---- Root trust
// -----------------------------------------------------------------------------------

const state::Provider<std::shared_ptr<crypto::PeerRootStore>> peerRootStoreProvider(
    [](state::Ref& ref) {
        crypto::PeerRootStore::Options options;
        options.store = ref.watch(secureStorageProvider);
        options.clock = ref.watch(startup::appClockProvider);
        // Looks the owner up at each call, so the store follows a change of account without being
        // rebuilt. An empty owner and a failed read both mean that nobody is active.
        options.activeVelmarin = [ref]() mutable -> std::optional<std::string> {
            try {
                const std::string owner = ref.read(ownerVelmarinProvider);
                if (!owner.empty()) return owner;
            } catch (const std::exception&) {
                // The entry is gone: nobody is signed in for this store any more.
            }
            return std::nullopt;
        };
        auto store = std::make_shared<crypto::PeerRootStore>(std::move(options));
        // Runs when the entry is rebuilt or dropped, so a replaced store does not stay open beside
        // its successor.
        ref.onDispose([store] { store->dispose(); });
        return store;
    },
    {"peerRootStore"});

// Wraps the native minter in an entry so that it can be overridden like the other dependencies.
const state::Provider<crypto::AgentDelegationMinter> agentDelegationMinterProvider(
    [](state::Ref&) { return crypto::AgentDelegationMinter(crypto::nativeAgentDelegationMinter); },
    {"agentDelegationMinter"});

}  // namespace velmarin::providers
