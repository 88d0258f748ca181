/*
 * Wires group chat into the provider graph around one lane object, which carries the group events
 * and has a recorder that feeds them to a thread store. The store, update and event providers
 * reach that lane through groupLaneOf, so they follow it when it is replaced. The group service is
 * built asynchronously from the pairing and the MLS runtime, and borrows the lane's held commits.
 * Names and states are one-shot reads, repeated because they watch a stream. The retry queue
 * depends on none of these and outlives pairing changes, emptying itself instead of being rebuilt.
 */
#include "app/providers/group_providers.h"

#include <variant>

#include "app/data/api/envelope_api.h"
#include "app/providers/app_lifecycle.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/clients_providers.h"
#include "app/providers/database_providers.h"
#include "app/providers/mls_providers.h"
#include "app/providers/preferences.h"
#include "app/providers/version_providers.h"
#include "app/services/groups/group_log.h"

namespace velmarin::providers {

namespace {

std::optional<models::Session> sessionOf(const ChatPairingState& state) {
    if (const auto* a = std::get_if<PairingAuthenticated>(&state)) return a->session;
    return std::nullopt;
}

// A config that can't be fetched or read gives default features instead of an error, so the
// features provider still completes with a value.
async::Future<groups::GroupFeatures> readFeatures(std::shared_ptr<data::ClientsApi> api) {
    try {
        auto reading = api->getConfig();
        const jsonkit::Value config = co_await reading;
        co_return groups::groupFeaturesOf(config);
    } catch (const std::exception& e) {
        groups::groupLogger().fine(std::string("group features unknown: ") + e.what());
        co_return groups::GroupFeatures{};
    }
}

// The session-holding engine of a service: the engine refers to the
// session, this keeps it alive as long as the service.
struct HeldSessionEngine final : groups::SessionGroupEngine {
    // The base is initialised before the member, so *s is read while s still holds the session;
    // the move comes after. s must not be null, which buildService checks first.
    explicit HeldSessionEngine(std::shared_ptr<crypto::MlsSession> s)
        : SessionGroupEngine(*s), session(std::move(s)) {}
    std::shared_ptr<crypto::MlsSession> session;
};

// Completes with null, not an error, when there is no authenticated session, the session isn't
// client-held, or the MLS runtime isn't ready with a session. Pairing is awaited first, so an
// unpaired device gets its null without waiting for the runtime. Arguments are taken by value
// because the coroutine goes on after the provider's build has returned.
async::Future<std::shared_ptr<groups::GroupService>> buildService(
    async::Future<ChatPairingState> pairing, async::Future<MlsRuntimeState> runtime, net::Url base,
    std::shared_ptr<async::Clock> clock, std::shared_ptr<groups::HeldCommits> held,
    std::shared_ptr<data::MessageDb> db) {
    const ChatPairingState paired = co_await pairing;
    const auto session = sessionOf(paired);
    if (!session || !session->isClientHeld()) co_return nullptr;
    const MlsRuntimeState state = co_await runtime;
    const auto* ready = std::get_if<MlsReady>(&state);
    if (!ready || !ready->session) co_return nullptr;
    auto envelopes = std::make_shared<data::EnvelopeApi>(base, session->token, clock);
    // The callback owns a share of the envelope API, which keeps it alive for as long as the
    // groups API can still ask for a peer's key package.
    auto api = std::make_shared<data::GroupsApi>(
        base, session->token,
        [envelopes](std::string address) { return envelopes->fetchPeerKeyPackage(address); },
        clock);
    groups::GroupService::Inputs in;
    in.engine = std::make_shared<HeldSessionEngine>(ready->session);
    in.api = api;
    in.db = db;
    in.dbOwner = session->velmarin;
    in.heldCommits = std::move(held);
    in.clock = clock;
    auto service = std::make_shared<groups::GroupService>(std::move(in));
    // Not awaited: the service is handed out while the owed Welcomes are still being posted.
    async::detach(service->postOwedWelcomes(std::nullopt), "owed group Welcomes");
    co_return service;
}

async::Future<std::optional<groups::GroupState>> stateOf(
    async::Future<std::shared_ptr<groups::GroupService>> serviceFuture, std::string groupRef) {
    // Awaited outside the try, so a failure to build the service reaches the caller unfiltered;
    // only failures of the state read are sorted below.
    auto service = co_await serviceFuture;
    if (!service) co_return std::nullopt;
    std::exception_ptr failure;
    try {
        auto reading = service->state(groups::groupIdOf(groupRef));
        co_return co_await reading;
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached only after a throw, since a successful read has already returned. Handled failures
    // become "no state"; anything else goes on to the caller.
    if (!groups::isHandledFailure(failure)) std::rethrow_exception(failure);
    co_return std::nullopt;
}

}  // namespace

// The provider is typed by the data-layer interface, so another implementation put in its place
// makes this cast give null. Callers must therefore check the result. Watching, not reading, ties
// the caller's rebuild to the lane's.
std::shared_ptr<groups::GroupLane> groupLaneOf(state::Ref& ref) {
    return std::dynamic_pointer_cast<groups::GroupLane>(ref.watch(groupLaneProvider));
}

const state::Provider<std::shared_ptr<data::GroupLane>> groupLaneProvider(
    [](state::Ref& ref) -> std::shared_ptr<data::GroupLane> {
        // The value is dropped on purpose: watching alone makes a pairing change replace the lane,
        // even if the owner stays the same.
        ref.watch(chatPairingProvider);
        auto db = ref.watch(messageDbProvider);
        const std::string owner = ref.watch(ownerVelmarinProvider);
        auto clock = ref.watch(startup::appClockProvider);
        auto lane = std::make_shared<groups::GroupLane>(clock);
        auto store = std::make_shared<groups::GroupThreadStore>(
            db, ref.watch(secureStorageProvider), owner, clock);
        auto recorder = groups::GroupThreadRecorder::start(store, lane->threadEvents());
        // The thread store and update providers find the recorder through the lane, so it has to
        // be set before the lane is returned.
        lane->setRecorder(recorder);
        // The recorder stops before the lane it listens to. Closing the lane is asynchronous and
        // can't be awaited here, so it is detached.
        ref.onDispose([lane, recorder] {
            recorder->close();
            async::detach(lane->close(), "group lane close");
        });
        return lane;
    },
    {"groupLane"});

const state::FutureProvider<groups::GroupFeatures> groupFeaturesProvider(
    [](state::Ref& ref) {
        auto api = ref.watch(clientsApiProvider);
        if (!api) return async::Future<groups::GroupFeatures>::ready(groups::GroupFeatures{});
        return readFeatures(api);
    },
    {"groupFeatures"});

const state::Provider<bool> groupsOfferedProvider(
    [](state::Ref& ref) {
        const auto pairing = ref.watch(chatPairingProvider);
        const auto features = ref.watch(groupFeaturesProvider);
        const ChatPairingState* state = pairing.valueOrNull();
        const auto session = state ? sessionOf(*state) : std::nullopt;
        const groups::GroupFeatures* value = features.valueOrNull();
        // False until both values are there: with an authenticated session but features still
        // loading for the first time, value is null and groups aren't offered.
        return session && value && value->sequencer &&
               groups::groupsOffered(session->keyCustody, value->enabled);
    },
    {"groupsOffered"});

const state::FutureProvider<std::shared_ptr<groups::GroupService>> groupServiceProvider(
    [](state::Ref& ref) {
        const auto pairing = ref.watch(chatPairingProvider);
        // Watched for the rebuild only; the future itself is read below. When just the runtime
        // changes, the new service takes its held commits from the same lane.
        ref.watch(mlsRuntimeProvider);
        const net::Url base = ref.watch(operatorBaseUrlProvider);
        auto lane = groupLaneOf(ref);
        // The state as it is now: pairing moves it on without a new build,
        // so the build's own future may still be the unpaired one.
        auto paired = pairing.valueOrNull()
                          ? async::Future<ChatPairingState>::ready(*pairing.valueOrNull())
                          : ref.read(chatPairingProvider.future());
        return buildService(std::move(paired), ref.read(mlsRuntimeProvider.future()), base,
                            ref.watch(startup::appClockProvider),
                            lane ? lane->heldCommits() : nullptr, ref.watch(messageDbProvider));
    },
    {"groupService"});

const state::Provider<std::shared_ptr<groups::GroupThreadStore>> groupThreadStoreProvider(
    [](state::Ref& ref) -> std::shared_ptr<groups::GroupThreadStore> {
        auto lane = groupLaneOf(ref);
        return lane && lane->recorder() ? lane->recorder()->store() : nullptr;
    },
    {"groupThreadStore"});

const state::StreamProvider<GroupThreadUpdate> groupThreadUpdatesProvider(
    [](state::Ref& ref) {
        auto lane = groupLaneOf(ref);
        auto out = async::StreamController<GroupThreadUpdate>::broadcast();
        if (lane && lane->recorder()) {
            // Shared so that copies of the callback go on with one count. Two updates of
            // conversation "a" come out as ("a", 1) and ("a", 2), so they stay distinguishable. A
            // rebuild starts again from 1.
            auto serial = std::make_shared<uint64_t>(0);
            auto sub = std::make_shared<async::Subscription>(lane->recorder()->updated().listen(
                [out, serial](const std::string& conversationId) mutable {
                    out.add(GroupThreadUpdate{conversationId, ++*serial});
                }));
            ref.onDispose([sub] { sub->cancel(); });
        }
        return out.stream();
    },
    {"groupThreadUpdates"});

const state::FutureProviderFamily<std::map<std::string, std::string>, std::string>
    groupNamesProvider(
        [](state::Ref& ref, const std::string& groupRef) {
            // Not filtered by group: an update of one conversation makes the names of every
            // watched group be read again.
            ref.watch(groupThreadUpdatesProvider);
            auto store = ref.watch(groupThreadStoreProvider);
            if (!store) return async::Future<std::map<std::string, std::string>>::ready({});
            return store->names(groupRef);
        },
        {"groupNames", true});

const state::StreamProviderFamily<groups::GroupEvent, std::string> groupLaneEventsProvider(
    [](state::Ref& ref, const std::string& groupRef) {
        auto lane = groupLaneOf(ref);
        auto out = async::StreamController<groups::GroupEvent>::broadcast();
        // Without a lane the stream stays open but silent, so watchers see no event rather than an
        // error.
        if (lane) {
            auto sub = std::make_shared<async::Subscription>(
                lane->events().listen([out, groupRef](const groups::GroupEvent& e) mutable {
                    if (groups::groupRefOf(e) == groupRef) out.add(e);
                }));
            ref.onDispose([sub] { sub->cancel(); });
        }
        return out.stream();
    },
    {"groupLaneEvents", true});

const state::FutureProviderFamily<std::optional<groups::GroupState>, std::string>
    groupStateProvider(
        [](state::Ref& ref, const std::string& groupRef) {
            // Each event of this group leads to a fresh read of its state; events of other groups
            // are filtered out upstream.
            ref.watch(groupLaneEventsProvider(groupRef));
            ref.watch(groupServiceProvider);
            return stateOf(ref.read(groupServiceProvider.future()), groupRef);
        },
        {"groupState", true});

const state::Provider<std::shared_ptr<groups::GroupRetryQueue>> groupRetryQueueProvider(
    [](state::Ref& ref) {
        // Read, not watched, because a rebuild would replace the queue and lose what is waiting in
        // it.
        auto queue = std::make_shared<groups::GroupRetryQueue>(ref.read(startup::appClockProvider));
        auto clock = ref.read(startup::appClockProvider);
        // The timer and both listeners hold the queue weakly, so none of them keeps it alive once
        // the provider lets go.
        std::weak_ptr<groups::GroupRetryQueue> weak = queue;
        auto timer = std::make_shared<async::Timer>(
            clock->startPeriodic(groups::GroupRetryQueue::kRetryEvery, [weak] {
                if (auto q = weak.lock()) async::detach(q->retryDue(), "group retry pass");
            }));
        ref.onDispose([timer] { timer->cancel(); });
        ref.listen(startup::appLifecycleProvider, [weak](const startup::AppVisibility* previous,
                                                         const startup::AppVisibility& next) {
            if (next != startup::AppVisibility::foreground) return;
            // Only entering the foreground starts a pass. A first notification, with no previous
            // value, counts as entering.
            if (previous && *previous == startup::AppVisibility::foreground) return;
            if (auto q = weak.lock()) async::detach(q->retryDue(true), "group retry pass");
        });
        ref.listen(chatPairingProvider, [weak](const state::AsyncValue<ChatPairingState>* previous,
                                               const state::AsyncValue<ChatPairingState>& next) {
            const ChatPairingState* before = previous ? previous->valueOrNull() : nullptr;
            // Clears only on leaving an authenticated state. Unpaired to authenticated keeps the
            // queue, as does authenticated to an equal state; authenticated to a different
            // session, to unpaired or to no value empties it.
            if (!before || !std::holds_alternative<PairingAuthenticated>(*before)) return;
            const ChatPairingState* after = next.valueOrNull();
            if (after && *after == *before) return;
            if (auto q = weak.lock()) q->clear();
        });
        return queue;
    },
    {"groupRetryQueue"});

}  // namespace velmarin::providers
