/*
 * Lets one capture at a time use the microphone, by way of a process-wide slot that names the
 * current owner. Starting checks the slot, asks for permission, opens the recorder and checks the
 * slot again before claiming it; stop() or the destructor gives it back. The slot has no lock, so
 * these calls belong on one thread.
 */
#include "app/audio/audio_capture.h"

namespace velmarin::audio {

namespace {

std::optional<std::string>& holderSlot() {
    static std::optional<std::string> slot;
    return slot;
}

MicrophoneBusyException busyWith(const std::string& holder) {
    return MicrophoneBusyException(
        "the microphone is already held by \"" + holder +
        "\"; a second capture path is exactly what design D-11 forbids, because on Android the "
        "loser gets a failed AudioRecord init and records silence");
}

// Takes the recorder by value so the coroutine keeps it alive after the capture is gone, and
// swallows errors because the callers have nothing left to undo.
async::Future<void> stopQuietly(std::shared_ptr<PcmRecorder> recorder) {
    try {
        co_await recorder->stop();
    } catch (...) {
    }
}

}  // namespace

const std::optional<std::string>& microphoneHolder() {
    return holderSlot();
}

MicAudioCapture::MicAudioCapture(std::shared_ptr<PcmRecorder> recorder)
    : recorder_(std::move(recorder)) {}

MicAudioCapture::~MicAudioCapture() {
    if (started_) {
        release();
        async::detach(stopQuietly(recorder_), "microphone stop");
    }
}

async::Future<async::Stream<PcmChunk>> MicAudioCapture::start(std::string owner) {
    // The coroutine holds a shared_ptr to the capture, so the object cannot be destroyed while it
    // waits; shared_from_this needs the capture to be owned by a shared_ptr already.
    return starting(shared_from_this(), std::move(owner));
}

async::Future<async::Stream<PcmChunk>> MicAudioCapture::starting(
    std::shared_ptr<MicAudioCapture> self, std::string owner) {
    if (holderSlot()) throw busyWith(*holderSlot());
    bool permitted = co_await self->recorder_->hasPermission();
    if (!permitted) throw MicrophonePermissionException("microphone permission not granted");
    std::optional<async::Stream<PcmChunk>> stream;
    std::string error;
    try {
        auto opening = self->recorder_->start(CaptureConfig{});
        stream = co_await opening;
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "unknown error";
    }
    if (!stream) throw AudioCaptureException("could not open the microphone: " + error);
    // Another path may have taken the slot while this one waited for the
    // device: the first to get there keeps the microphone.
    if (holderSlot()) {
        co_await stopQuietly(self->recorder_);
        throw busyWith(*holderSlot());
    }
    holderSlot() = owner;
    self->started_ = true;
    co_return *stream;
}

void MicAudioCapture::release() {
    started_ = false;
    holderSlot().reset();
}

async::Future<void> MicAudioCapture::stop() {
    if (!started_) return async::Future<void>::ready();
    // Clears started_ first, so a second stop() or the destructor does not stop the recorder
    // again.
    release();
    return stopQuietly(recorder_);
}

async::Future<bool> MicAudioCapture::isPermitted() {
    return recorder_->hasPermission();
}

async::Future<bool> MicAudioCapture::requestPermission() {
    return recorder_->hasPermission();
}

}  // namespace velmarin::audio
