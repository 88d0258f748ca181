// The platform's audio through GStreamer: the microphone as raw 16 kHz mono
// PCM and one playback pipeline per loaded sound. Both run their bus on the
// GLib loop; the source and the sink are parameters, so tests swap only
// those (a WAV file for the microphone, fakesink or wavenc for the speaker).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/audio/audio_capture.h"
#include "app/audio/ptt_player.h"

namespace velmarin::audio {

// `source`: a pipeline fragment ending in raw audio, e.g. "pulsesrc" or
// "filesrc location=x.wav ! wavparse". No gain, echo or noise processing.
std::shared_ptr<PcmRecorder> makeGstRecorder(std::string source);
// `sink`: e.g. "pulsesink" or "fakesink sync=true". `firstBuffer`, when
// set, is called on the streaming thread as each sound's first buffer
// reaches the sink's pad (the benchmark's latency mark).
std::shared_ptr<PlaybackEngine> makeGstPlaybackEngine(std::string sink,
                                                      std::function<void()> firstBuffer = {});

std::shared_ptr<PcmRecorder> makePlatformRecorder();
std::shared_ptr<PlaybackEngine> makePlatformPlaybackEngine();

}  // namespace velmarin::audio
