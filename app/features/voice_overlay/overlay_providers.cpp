/*
 * Holds the overlay's state entries, the steps that change the agent conversation, and the rules
 * for where the relay is and whether it gets the token. The relay entries form a chain: an
 * override or the signed-in session gives the base URL, URL and token give the repository, and the
 * repository answers the health check. The links use watch, so a change upstream reaches the
 * entries below. A conversation turn runs through onTranscriptReceived, onTokenReceived and
 * onStreamDone in that order, each handing update() a changed session.
 */
#include "app/features/voice_overlay/overlay_providers.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>

#include "app/features/hosted/hosted_session.h"
#include "app/platform/app_channels.h"
#include "app/providers/version_providers.h"

namespace velmarin::voice_overlay {

void onTranscriptReceived(AgentSessionController& session, const std::string& transcript) {
    session.update([&](AgentSession s) {
        s.turns.push_back({transcript, ""});
        // Drops what an interrupted reply left behind, which would otherwise run into the new
        // turn's text.
        s.streamingText.clear();
        s.isStreaming = true;
        return s;
    });
}

void onTokenReceived(AgentSessionController& session, const std::string& text) {
    session.update([&](AgentSession s) {
        s.streamingText += text;
        return s;
    });
}

void onStreamDone(AgentSessionController& session, const std::string& sessionId) {
    session.update([&](AgentSession s) {
        // Without turns the session id isn't taken either.
        if (s.turns.empty()) return s;
        // The reply must be taken before the streamed text is cleared.
        s.turns.back().reply = s.streamingText;
        s.streamingText.clear();
        s.sessionId = sessionId;
        s.isStreaming = false;
        return s;
    });
}

std::optional<net::Url> relayUrlFor(const std::string& operatorBaseUrl) {
    const auto base = net::Url::parse(operatorBaseUrl);
    // A colon in the host means an IPv6 literal, which can't take a name prefix.
    if (!base || base->host().find(':') != std::string::npos) return std::nullopt;
    // Host op.example with port 8443 and path /v1 gives transcribe.op.example:8443/v1. A negative
    // port adds nothing.
    std::string text = base->scheme() + "://transcribe." + base->host();
    if (base->port() >= 0) text += ":" + std::to_string(base->port());
    text += base->path();
    if (!base->query().empty()) text += "?" + base->query();
    return net::Url::parse(text);
}

std::optional<net::Url> transcribeOverrideFrom(const std::optional<std::string>& stored) {
    if (!stored) return std::nullopt;
    const auto first = stored->find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::nullopt;
    const auto last = stored->find_last_not_of(" \t\r\n");
    // For "  ab " first is 2 and last is 3, so the length is 3 - 2 + 1 = 2. A string of blanks
    // alone has already returned none.
    return net::Url::parse(std::string_view(*stored).substr(first, last - first + 1));
}

bool mayCarryBearer(const net::Url& url) {
    if (url.scheme() == "https") return true;
    std::string host = url.host();
    // Host names ignore case, so "LocalHost" has to match too.
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::string suffix = ".localhost";
    // The size test refuses a bare ".localhost", which has no name before the suffix.
    if (host == "localhost" || (host.size() > suffix.size() && host.ends_with(suffix))) return true;
    GInetAddress* address = g_inet_address_new_from_string(host.c_str());
    // Any other name is refused without a lookup; only literal addresses go on.
    if (address == nullptr) return false;
    bool loopback = false;
    if (g_inet_address_get_family(address) == G_SOCKET_FAMILY_IPV4) {
        loopback = g_inet_address_to_bytes(address)[0] == 127;
    } else {
        loopback = g_inet_address_get_is_loopback(address);
    }
    g_object_unref(address);
    return loopback;
}

namespace {

// Takes the channel by value to keep it alive across both awaits; the microphone is asked about
// only after the overlay answer has arrived.
async::Future<OverlayPermissions> askPermissions(std::shared_ptr<VoiceOverlayChannel> channel) {
    OverlayPermissions permissions;
    auto overlay = channel->hasOverlayPermission();
    permissions.overlay = co_await overlay;
    auto microphone = channel->hasMicrophonePermission();
    permissions.microphone = co_await microphone;
    co_return permissions;
}

}  // namespace

const state::StateProvider<RecordingState> recordingStateProvider(
    [](state::Ref&) { return RecordingState::idle; }, {"recordingState"});

const state::StateProvider<OverlayMode> overlayModeProvider(
    [](state::Ref&) { return OverlayMode::transcribe; }, {"overlayMode"});

const state::StateProvider<bool> overlayRunningProvider([](state::Ref&) { return false; },
                                                        {"overlayRunning"});

const state::Provider<std::shared_ptr<VoiceOverlayChannel>> voiceOverlayChannelProvider(
    [](state::Ref& ref) {
        auto channel = std::make_shared<VoiceOverlayChannel>(platform::appChannels());
        channel->initialize();
        // The hook's copy keeps the channel alive until it has been disposed.
        ref.onDispose([channel] { channel->dispose(); });
        return channel;
    },
    {"voiceOverlayChannel"});

const state::FutureProvider<OverlayPermissions> overlayPermissionsProvider(
    [](state::Ref& ref) { return askPermissions(ref.read(voiceOverlayChannelProvider)); },
    {"overlayPermissions"});

const state::Provider<std::optional<net::Url>> transcribeBaseUrlOverrideProvider(
    [](state::Ref&) { return std::optional<net::Url>(); }, {"transcribeBaseUrlOverride"});

const state::Provider<std::optional<net::Url>> transcribeBaseUrlProvider(
    [](state::Ref& ref) -> std::optional<net::Url> {
        // A set override wins, and the session is then not consulted at all.
        if (auto override = ref.watch(transcribeBaseUrlOverrideProvider)) return override;
        const auto session = hosted::watchSignedInSession(ref);
        if (!session) return std::nullopt;
        return relayUrlFor(session->operatorBaseUrl);
    },
    {"transcribeBaseUrl"});

const state::Provider<std::optional<std::string>> transcribeTokenProvider(
    [](state::Ref& ref) { return hosted::watchClientToken(ref); }, {"transcribeToken"});

const state::Provider<std::shared_ptr<data::TranscribeRepository>> transcribeRepositoryProvider(
    [](state::Ref& ref) -> std::shared_ptr<data::TranscribeRepository> {
        const auto base = ref.watch(transcribeBaseUrlProvider);
        if (!base) return nullptr;
        auto token = ref.watch(transcribeTokenProvider);
        // Never in the clear to another machine.
        if (!mayCarryBearer(*base)) token.reset();
        auto repository = std::make_shared<data::TranscribeRepository>(
            *base, std::move(token), ref.read(startup::appClockProvider));
        // Closes the repository with its entry, even if a running transcription still shares
        // ownership of it.
        ref.onDispose([repository] { repository->close(); });
        return repository;
    },
    {"transcribeRepository"});

const state::FutureProvider<bool> relayAvailableProvider(
    [](state::Ref& ref) {
        auto repository = ref.watch(transcribeRepositoryProvider);
        // Without a relay the answer is false at once, with no request made.
        if (!repository) return async::Future<bool>::ready(false);
        return repository->isAvailable();
    },
    {"relayAvailable"});

const state::StateProvider<AgentSession> agentSessionProvider(
    [](state::Ref&) { return AgentSession{}; }, {"agentSession"});

}  // namespace velmarin::voice_overlay
