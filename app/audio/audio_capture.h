// The microphone: a platform recorder of raw PCM behind our own seam, and
// the one capture path that may hold it at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "toolkit/async/future.h"
#include "toolkit/async/stream.h"

namespace velmarin::audio {

using PcmChunk = std::vector<uint8_t>;

// Signed 16-bit little-endian, 16000 Hz, one channel; no gain control, echo
// cancellation or noise suppression.
struct CaptureConfig {
    int sampleRate = 16000;
    int channels = 1;
    bool autoGain = false;
    bool echoCancel = false;
    bool noiseSuppress = false;
};

// What the platform offers: GStreamer in the application, memory in tests.
class PcmRecorder {
public:
    virtual ~PcmRecorder() = default;
    virtual async::Future<bool> hasPermission() = 0;
    // Chunks of any size, in order, on the loop; a failure of the device is
    // the stream's error. Throws when the device cannot be opened.
    virtual async::Future<async::Stream<PcmChunk>> start(CaptureConfig config) = 0;
    virtual async::Future<void> stop() = 0;
};

// Text: "AudioCaptureException: <message>"; the two below read the same.
class AudioCaptureException : public std::runtime_error {
public:
    explicit AudioCaptureException(const std::string& message)
        : std::runtime_error("AudioCaptureException: " + message) {}
};
class MicrophonePermissionException : public AudioCaptureException {
public:
    using AudioCaptureException::AudioCaptureException;
};
class MicrophoneBusyException : public AudioCaptureException {
public:
    using AudioCaptureException::AudioCaptureException;
};

class AudioCapture {
public:
    virtual ~AudioCapture() = default;
    virtual async::Future<async::Stream<PcmChunk>> start(std::string owner) = 0;
    virtual async::Future<void> stop() = 0;
    virtual async::Future<bool> isPermitted() = 0;
    virtual async::Future<bool> requestPermission() = 0;
};

// The owner whose capture holds the microphone, one slot per process.
const std::optional<std::string>& microphoneHolder();

class MicAudioCapture : public AudioCapture, public std::enable_shared_from_this<MicAudioCapture> {
public:
    explicit MicAudioCapture(std::shared_ptr<PcmRecorder> recorder);
    ~MicAudioCapture() override;

    // Throws MicrophoneBusyException, MicrophonePermissionException or
    // AudioCaptureException "could not open the microphone: <error>".
    async::Future<async::Stream<PcmChunk>> start(std::string owner) override;
    async::Future<void> stop() override;
    // The desktop does not prompt: both are the recorder's answer.
    async::Future<bool> isPermitted() override;
    async::Future<bool> requestPermission() override;

private:
    static async::Future<async::Stream<PcmChunk>> starting(std::shared_ptr<MicAudioCapture> self,
                                                           std::string owner);
    void release();

    std::shared_ptr<PcmRecorder> recorder_;
    bool started_ = false;
};

}  // namespace velmarin::audio
