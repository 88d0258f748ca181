// One transmission's voice: the microphone's PCM cut into 20 ms frames,
// each heard by the voice detector, measured for the envelope and encoded
// with Opus while the key is down.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/audio/adaptive_energy_vad.h"
#include "app/audio/audio_capture.h"
#include "app/audio/ptt_burst.h"
#include "app/ffi/opus_binding.h"

namespace velmarin::audio {

// Text: "PttCaptureException: <message>".
class PttCaptureException : public std::runtime_error {
public:
    explicit PttCaptureException(const std::string& message)
        : std::runtime_error("PttCaptureException: " + message) {}
};

struct PttCapture {
    PttBurst burst;  // 16000 Hz, 20 ms frames
    std::optional<BurstEnvelope> envelope;
    bool speechHeard = false;
};

class PttRecorder : public std::enable_shared_from_this<PttRecorder> {
public:
    static constexpr std::size_t kFrameBytes = 640;

    static std::shared_ptr<PttRecorder> create(std::shared_ptr<AudioCapture> capture);

    // Does nothing while recording. Throws PttCaptureException when the
    // microphone cannot be opened, or the encoder's error.
    async::Future<void> start();
    // The capture, or none when no frame was encoded. Throws
    // PttCaptureException "capture failed mid-transmission: <error>".
    async::Future<std::optional<PttCapture>> stop();
    async::Future<bool> isPermitted() { return capture_->isPermitted(); }
    async::Future<bool> requestPermission() { return capture_->requestPermission(); }

    bool recording() const { return recording_; }
    // Also for the benchmark, which feeds chunks without a microphone.
    void handleChunk(const PcmChunk& chunk);

private:
    explicit PttRecorder(std::shared_ptr<AudioCapture> capture);
    static async::Future<void> starting(std::shared_ptr<PttRecorder> self);
    static async::Future<std::optional<PttCapture>> stopping(std::shared_ptr<PttRecorder> self);
    void fail(std::exception_ptr error);
    void handleFrames();

    std::shared_ptr<AudioCapture> capture_;
    AdaptiveEnergyVad vad_;
    async::Subscription subscription_;
    std::vector<std::vector<uint8_t>> frames_;
    std::vector<uint8_t> pending_;
    std::unique_ptr<ffi::PttOpusEncoder> encoder_;
    bool recording_ = false;
    std::exception_ptr error_;
    std::array<int16_t, kFrameBytes / 2> frame_{};
    std::vector<double> levels_;
    uint64_t pcmBytes_ = 0;
    int32_t peak_ = 0;
    double sumSquares_ = 0;
    uint64_t samples_ = 0;
};

}  // namespace velmarin::audio
