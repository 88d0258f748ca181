/*
 * Classifies each audio frame as loud or quiet against a learned noise floor and reports speech
 * start, speech end or a long silence. Every processFrame call moves the counters on by one frame,
 * so frames must come in order and last kFrameMs each for the timeout to hold.
 */
#include "app/audio/adaptive_energy_vad.h"

#include <algorithm>
#include <cmath>

namespace velmarin::audio {

double AdaptiveEnergyVad::rms(const int16_t* samples, std::size_t count) {
    if (count == 0) return 0;
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return std::sqrt(sum / static_cast<double>(count));
}

std::optional<VadEvent> AdaptiveEnergyVad::processFrame(const int16_t* samples, std::size_t count) {
    const double r = rms(samples, count);
    // The first frame becomes the floor, so it is never loud itself: an RMS of 500 gives a
    // threshold of 1500.
    if (!floorSet_) {
        floor_ = std::max(r, kNoiseFloorMin);
        floorSet_ = true;
    }
    const double threshold = std::max(kThresholdFactor * floor_, kThresholdMin);
    const bool loud = r > threshold;
    // The floor stands still during speech and on loud frames, or a voice would raise the
    // threshold past itself.
    if (!loud && !inSpeech_) {
        const double k = r > floor_ ? kRiseRate : kFallRate;
        floor_ = std::max(floor_ + k * (r - floor_), kNoiseFloorMin);
    }
    if (loud) {
        ++loudRun_;
        hangover_ = kHangover;
        quietFrames_ = 0;
        timeoutFired_ = false;
        if (!inSpeech_ && loudRun_ >= kStartRun) {
            inSpeech_ = true;
            speechHeard_ = true;
            return VadEvent::speechStart;
        }
        return std::nullopt;
    }
    loudRun_ = 0;
    if (inSpeech_) {
        if (hangover_ == 0) {
            inSpeech_ = false;
            return VadEvent::speechEnd;
        }
        --hangover_;
        return std::nullopt;
    }
    ++quietFrames_;
    if (!timeoutFired_ && quietFrames_ * kFrameMs >= kSilenceTimeoutMs) {
        timeoutFired_ = true;
        return VadEvent::silenceTimeout;
    }
    return std::nullopt;
}

void AdaptiveEnergyVad::reset() {
    *this = AdaptiveEnergyVad();
}

}  // namespace velmarin::audio
