// Where push-to-talk is offered, and its objects in the state container:
// per conversation the floor, the recorder and the transmitter while the
// device is authenticated; once for the application the player and the
// playback queue.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/audio/ptt_floor_controller.h"
#include "app/audio/ptt_playback_queue.h"
#include "app/audio/ptt_recorder.h"
#include "app/audio/ptt_session.h"
#include "app/audio/ptt_transmitter.h"
#include "app/models/conversation.h"
#include "app/providers/chat_state.h"
#include "toolkit/state/providers.h"

namespace velmarin::audio {

enum class PttUnavailableReason { operatorDisabled, publishOnly };

std::optional<PttUnavailableReason> pttUnavailableFor(const models::Conversation& conversation,
                                                      bool enabled);
inline bool pttAvailableFor(const models::Conversation& conversation, bool enabled) {
    return !pttUnavailableFor(conversation, enabled);
}

// Posts a burst into its conversation as one audio burst block through the
// conversation's chat state, read at each send.
class RepositoryBurstSink : public PttBurstSink {
public:
    using ChatStateReader = std::function<std::shared_ptr<providers::ChatStateNotifier>()>;
    RepositoryBurstSink(ChatStateReader chatState, std::shared_ptr<async::Clock> clock = nullptr);

    async::Future<std::string> send(PttBurst burst, int64_t durationMs,
                                    std::optional<std::string> envelope) override;

private:
    ChatStateReader chatState_;
    std::shared_ptr<async::Clock> clock_;
};

// The platform's devices; tests put memory ones here.
extern const state::Provider<std::function<std::shared_ptr<PcmRecorder>()>>
    pttPlatformRecorderProvider;
extern const state::Provider<std::shared_ptr<PlaybackEngine>> pttPlaybackEngineProvider;

extern const state::FutureProvider<bool> pttEnabledProvider;
extern const state::ProviderFamily<std::shared_ptr<PttFloorController>, std::string>
    pttFloorProvider;
extern const state::ProviderFamily<std::shared_ptr<PttRecorder>, std::string> pttRecorderProvider;
extern const state::ProviderFamily<std::shared_ptr<PttTransmitter>, std::string>
    pttTransmitterProvider;
extern const state::Provider<std::shared_ptr<PttPlayer>> pttPlayerProvider;
extern const state::Provider<std::shared_ptr<PttPlaybackQueue>> pttPlaybackQueueProvider;
extern const state::StreamProvider<QueuedBurstRef> pttNowPlayingProvider;
extern const state::NotifierProvider<PttSessionNotifier> pttSessionProvider;

}  // namespace velmarin::audio
