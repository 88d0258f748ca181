// The voice overlay's state entries, built alike in the overlay instance
// and in the main instance (each in its own container): the recording
// state, the mode, the running flag, the permissions, the channel, and the
// transcription relay with its URL, token and health.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data/api/transcribe_repository.h"
#include "app/features/voice_overlay/voice_overlay_channel.h"
#include "toolkit/net/url.h"
#include "toolkit/state/providers.h"

namespace velmarin::voice_overlay {

enum class RecordingState { idle, recording, processing, done, error };
enum class OverlayMode { transcribe, agent };

struct OverlayPermissions {
    bool overlay = false;
    bool microphone = false;
    friend bool operator==(const OverlayPermissions&, const OverlayPermissions&) = default;
};

struct AgentTurn {
    std::string transcript;
    std::string reply;  // "" until the reply is complete
    friend bool operator==(const AgentTurn&, const AgentTurn&) = default;
};

struct AgentSession {
    std::optional<std::string> sessionId;
    std::vector<AgentTurn> turns;  // oldest first
    std::string streamingText;
    bool isStreaming = false;
    friend bool operator==(const AgentSession&, const AgentSession&) = default;
};

using AgentSessionController = state::StateController<AgentSession>;
// A new turn with this transcript and no reply; streaming starts.
void onTranscriptReceived(AgentSessionController& session, const std::string& transcript);
void onTokenReceived(AgentSessionController& session, const std::string& text);
// The newest turn takes the streamed reply; nothing without turns.
void onStreamDone(AgentSessionController& session, const std::string& sessionId);

// The operator base URL with "transcribe." before its host; scheme, port,
// path and query kept. None when that gives no URL.
std::optional<net::Url> relayUrlFor(const std::string& operatorBaseUrl);
// The stored override: none when missing, empty or not an http(s) URL
// (surrounding blanks are dropped).
std::optional<net::Url> transcribeOverrideFrom(const std::optional<std::string>& stored);
// Whether a bearer token may go to this URL: https, or a loopback host
// (127.0.0.0/8, ::1, "localhost" and names under ".localhost").
bool mayCarryBearer(const net::Url& url);

extern const state::StateProvider<RecordingState> recordingStateProvider;
extern const state::StateProvider<OverlayMode> overlayModeProvider;
extern const state::StateProvider<bool> overlayRunningProvider;
extern const state::FutureProvider<OverlayPermissions> overlayPermissionsProvider;
// Over platform::appChannels(), serving the native side's calls.
extern const state::Provider<std::shared_ptr<VoiceOverlayChannel>> voiceOverlayChannelProvider;
extern const state::Provider<std::optional<net::Url>> transcribeBaseUrlOverrideProvider;
extern const state::Provider<std::optional<net::Url>> transcribeBaseUrlProvider;
extern const state::Provider<std::optional<std::string>> transcribeTokenProvider;
// Null without a base URL; carries the token only where mayCarryBearer.
extern const state::Provider<std::shared_ptr<data::TranscribeRepository>>
    transcribeRepositoryProvider;
extern const state::FutureProvider<bool> relayAvailableProvider;
extern const state::StateProvider<AgentSession> agentSessionProvider;

}  // namespace velmarin::voice_overlay
