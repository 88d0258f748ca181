// Voice activity by energy against a noise floor that follows the quiet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace velmarin::audio {

enum class VadEvent { speechStart, speechEnd, silenceTimeout };

class AdaptiveEnergyVad {
public:
    static constexpr double kThresholdFactor = 3.0;
    static constexpr int kStartRun = 3;
    // Quiet frames tolerated inside speech: ten count hangover_ down to 0, and the eleventh, 220
    // ms after the last loud frame, gives speechEnd.
    static constexpr int kHangover = 10;
    static constexpr double kRiseRate = 0.25;
    static constexpr double kFallRate = 0.02;
    // Keeps digital silence from dragging the floor to zero; 3.0 times 30 is the 90 of
    // kThresholdMin.
    static constexpr double kNoiseFloorMin = 30.0;
    static constexpr double kThresholdMin = 90.0;
    static constexpr int kFrameMs = 20;
    static constexpr int kSilenceTimeoutMs = 3000;

    std::optional<VadEvent> processFrame(const int16_t* samples, std::size_t count);
    static double rms(const int16_t* samples, std::size_t count);
    void reset();

    bool speechHeard() const { return speechHeard_; }
    bool inSpeech() const { return inSpeech_; }
    double noiseFloor() const { return floor_; }

private:
    double floor_ = 0;
    bool floorSet_ = false;
    int loudRun_ = 0;
    int hangover_ = 0;
    bool inSpeech_ = false;
    bool speechHeard_ = false;
    // Counted only outside speech; at 20 ms each, the 150th in a row fires the timeout, once until
    // a loud frame clears it.
    int quietFrames_ = 0;
    bool timeoutFired_ = false;
};

}  // namespace velmarin::audio
