// A press on a voice transmission's play control: this message's burst
// pauses or resumes, any other one is replaced by it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/audio/ptt_playback_queue.h"
#include "app/models/block.h"
#include "toolkit/async/future.h"

namespace velmarin::chat {

// Completes when the press is handled: at once for a pause or resume,
// else once the burst has finished, was replaced or failed. Every failure
// (no audio output, bad base64 or burst bytes, the player's errors) calls
// `failed` once; nothing is retried.
async::Future<void> playBurst(std::shared_ptr<audio::PttPlaybackQueue> queue,
                              models::AudioBurstBlock block, std::string messageId,
                              std::function<void()> failed);

}  // namespace velmarin::chat
