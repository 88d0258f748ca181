/*
 * Wires the talk feature together: floor, recorder and transmitter are built per conversation, the
 * player and its queue once for all of them. Floor and recorder need an authenticated pairing and
 * are null without one, and the transmitter is null when either is missing, so callers must expect
 * null. A finished burst goes through RepositoryBurstSink, which encodes it into a block and hands
 * it to the conversation's chat state. Objects that need closing register their disposal where
 * they are built.
 */
#include "app/audio/ptt_providers.h"

#include "app/audio/gst_audio.h"
#include "app/data/api/clients_wire.h"
#include "app/data/api/ptt_floor_transport.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/clients_providers.h"
#include "app/providers/version_providers.h"
#include "toolkit/json/base64.h"
#include "toolkit/log/logger.h"

namespace velmarin::audio {

namespace {

// The result points into `pairing`, so the caller must keep that value alive while using it. Null
// while there is no value and for every state but the authenticated one.
const models::Session* authenticatedSession(
    const state::AsyncValue<providers::ChatPairingState>& pairing) {
    const auto* value = pairing.valueOrNull();
    const auto* authenticated =
        value ? std::get_if<providers::PairingAuthenticated>(value) : nullptr;
    return authenticated ? &authenticated->session : nullptr;
}

// Takes the api by value so that the coroutine keeps it alive across the await. A failed request
// answers false instead of failing, so an unreachable operator looks the same as one that has the
// feature switched off.
async::Future<bool> probeSwitch(std::shared_ptr<data::ClientsApi> api) {
    std::string error;
    try {
        auto fetching = api->getConfig();
        data::ClientConfig config = co_await fetching;
        co_return data::pttEnabled(config);
    } catch (...) {
        error = log::describeException(std::current_exception());
    }
    log::Logger("ptt.availability").fine("ptt_enabled probe failed, hiding the talk key: " + error);
    co_return false;
}

}  // namespace

// The operator's switch is tested first: a home conversation with the feature off reports
// operatorDisabled, not publishOnly. An empty result means that talking is possible.
std::optional<PttUnavailableReason> pttUnavailableFor(const models::Conversation& conversation,
                                                      bool enabled) {
    if (!enabled) return PttUnavailableReason::operatorDisabled;
    if (conversation.isHome()) return PttUnavailableReason::publishOnly;
    return std::nullopt;
}

RepositoryBurstSink::RepositoryBurstSink(ChatStateReader chatState,
                                         std::shared_ptr<async::Clock> clock)
    : chatState_(std::move(chatState)), clock_(clock ? std::move(clock) : async::Clock::system()) {}

namespace {

// Everything arrives by value, so the coroutine does not depend on the sink still existing when
// the answer comes. `began` was taken before the burst was encoded, so the logged time includes
// that work.
async::Future<std::string> sending(std::shared_ptr<providers::ChatStateNotifier> chat,
                                   models::AudioBurstBlock block,
                                   std::shared_ptr<async::Clock> clock, async::WallTime began) {
    std::vector<models::Block> blocks;
    blocks.emplace_back(std::move(block));
    auto sent = chat->sendBlocks(std::move(blocks));
    models::ChatMessage message = co_await sent;
    auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - began).count();
    log::Logger("ptt.sink")
        .info("send: accepted as " + message.id + " in " + std::to_string(elapsed) + "ms");
    co_return message.id;
}

}  // namespace

async::Future<std::string> RepositoryBurstSink::send(PttBurst burst, int64_t durationMs,
                                                     std::optional<std::string> envelope) {
    log::Logger("ptt.sink").info("send: " + std::to_string(durationMs) + "ms burst -> repository");
    const async::WallTime began = clock_->now();
    // This method is no coroutine: looking up the chat and encoding run during the call. The catch
    // turns their errors, such as a packet too long for toBytes, into a failed future, so a caller
    // has one place to handle failure.
    try {
        // Looked up at each send instead of being kept in the sink.
        auto chat = chatState_();
        if (!chat) throw std::runtime_error("no chat state for the conversation");
        models::AudioBurstBlock block;
        block.opus = jsonkit::base64Encode(burst.toBytes());
        block.durationMs = durationMs;
        block.priority = "routine";
        block.envelope = std::move(envelope);
        return sending(std::move(chat), std::move(block), clock_, began);
    } catch (...) {
        return async::Future<std::string>::failed(std::current_exception());
    }
}

// Provides a factory, not a recorder, so that each conversation's PttRecorder gets a platform
// recorder of its own.
const state::Provider<std::function<std::shared_ptr<PcmRecorder>()>> pttPlatformRecorderProvider(
    [](state::Ref&) -> std::function<std::shared_ptr<PcmRecorder>()> {
        return [] { return makePlatformRecorder(); };
    },
    {"pttPlatformRecorder"});

const state::Provider<std::shared_ptr<PlaybackEngine>> pttPlaybackEngineProvider(
    [](state::Ref&) { return makePlatformPlaybackEngine(); }, {"pttPlaybackEngine"});

const state::FutureProvider<bool> pttEnabledProvider(
    [](state::Ref& ref) -> async::Future<bool> {
        auto api = ref.watch(providers::clientsApiProvider);
        // Without a client there is nothing to ask, and the feature counts as disabled.
        if (!api) return async::Future<bool>::ready(false);
        return probeSwitch(std::move(api));
    },
    {"pttEnabled"});

const state::ProviderFamily<std::shared_ptr<PttFloorController>, std::string> pttFloorProvider(
    [](state::Ref& ref, const std::string& id) -> std::shared_ptr<PttFloorController> {
        // Has to stay a named local: `session` points into it and its token is read further down.
        const auto pairing = ref.watch(providers::chatPairingProvider);
        const auto* session = authenticatedSession(pairing);
        std::optional<net::Url> base;
        try {
            base = ref.watch(providers::operatorBaseUrlProvider);
        } catch (...) {
            // A session whose URL is not an http(s) URL offers no floor.
        }
        if (!session || !base) return nullptr;
        auto clock = ref.read(startup::appClockProvider);
        // Each floor has an HTTP session of its own, so closing it on disposal cuts off no other
        // conversation.
        auto http = std::make_shared<net::HttpSession>(clock);
        auto transport = std::make_shared<data::PttHttpFloorTransport>(*base, session->token, http);
        auto floor = PttFloorController::create(transport, id, clock);
        // The floor goes first: dispose() marks it disposed before it returns, so a request that
        // fails because the session closes finds a disposed controller and reports no loss. The
        // captures keep both objects alive until then.
        ref.onDispose([floor, http] {
            async::detach(floor->dispose(), "ptt floor dispose");
            http->close();
        });
        return floor;
    },
    {"pttFloor", true});

const state::ProviderFamily<std::shared_ptr<PttRecorder>, std::string> pttRecorderProvider(
    [](state::Ref& ref, const std::string&) -> std::shared_ptr<PttRecorder> {
        const auto pairing = ref.watch(providers::chatPairingProvider);
        // Only the presence of a session matters here; nothing is read from it.
        if (!authenticatedSession(pairing)) return nullptr;
        auto platform = ref.read(pttPlatformRecorderProvider);
        return PttRecorder::create(std::make_shared<MicAudioCapture>(platform()));
    },
    {"pttRecorder", true});

const state::ProviderFamily<std::shared_ptr<PttTransmitter>, std::string> pttTransmitterProvider(
    [](state::Ref& ref, const std::string& id) -> std::shared_ptr<PttTransmitter> {
        auto floor = ref.watch(pttFloorProvider(id));
        auto recorder = ref.watch(pttRecorderProvider(id));
        if (!floor || !recorder) return nullptr;
        // The lambda below outlives this call, so it captures a copy of the ref and not the
        // reference passed in. It is mutable because it reads through that copy.
        state::Ref reader = ref;
        auto sink = std::make_shared<RepositoryBurstSink>(
            [reader, id]() mutable {
                return reader.read(providers::chatStateProvider(id).notifier());
            },
            ref.read(startup::appClockProvider));
        auto transmitter = PttTransmitter::create(floor, recorder, sink);
        ref.onDispose(
            [transmitter] { async::detach(transmitter->dispose(), "ptt transmitter dispose"); });
        return transmitter;
    },
    {"pttTransmitter", true});

const state::Provider<std::shared_ptr<PttPlayer>> pttPlayerProvider(
    [](state::Ref& ref) {
        auto player = PttPlayer::create(ref.watch(pttPlaybackEngineProvider),
                                        ref.read(startup::appClockProvider));
        ref.onDispose([player] { async::detach(player->dispose(), "ptt player dispose"); });
        return player;
    },
    {"pttPlayer"});

const state::Provider<std::shared_ptr<PttPlaybackQueue>> pttPlaybackQueueProvider(
    [](state::Ref& ref) {
        auto queue = PttPlaybackQueue::create(ref.watch(pttPlayerProvider));
        // Disposing the queue disposes the player as well, which pttPlayerProvider also does. The
        // second time finds no handles and only raises the generation counter again, so the order
        // of the two does not matter.
        ref.onDispose([queue] { async::detach(queue->dispose(), "ptt queue dispose"); });
        return queue;
    },
    {"pttPlaybackQueue"});

// Carries null when nothing plays, so a listener has to test the value before using it.
const state::StreamProvider<QueuedBurstRef> pttNowPlayingProvider(
    [](state::Ref& ref) { return ref.watch(pttPlaybackQueueProvider)->nowPlaying(); },
    {"pttNowPlaying"});

const state::NotifierProvider<PttSessionNotifier> pttSessionProvider(
    [](state::Ref& ref) { return std::make_shared<PttSessionNotifier>(ref); }, {"pttSession"});

}  // namespace velmarin::audio
