/*
 * Turns the chunks of a capture stream into encoded frames and hands them over as one capture when
 * stopped. Start clears the previous take, opens the stream and subscribes; each chunk then
 * updates the running statistics and is buffered until whole frames can be cut from it. An error
 * from the stream or from chunk handling is stored, ends the recording and surfaces only from the
 * next stop. Start and stop run as static coroutines that hold a shared pointer, so the recorder
 * outlives each suspension.
 */
#include "app/audio/ptt_recorder.h"

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "toolkit/log/logger.h"

namespace velmarin::audio {

namespace {

const log::Logger& recorderLog() {
    static const log::Logger logger("ptt.recorder");
    return logger;
}

}  // namespace

std::shared_ptr<PttRecorder> PttRecorder::create(std::shared_ptr<AudioCapture> capture) {
    return std::shared_ptr<PttRecorder>(new PttRecorder(std::move(capture)));
}

PttRecorder::PttRecorder(std::shared_ptr<AudioCapture> capture) : capture_(std::move(capture)) {}

async::Future<void> PttRecorder::start() {
    return starting(shared_from_this());
}

async::Future<void> PttRecorder::starting(std::shared_ptr<PttRecorder> self) {
    if (self->recording_) co_return;
    self->frames_.clear();
    self->pending_.clear();
    self->levels_.clear();
    self->pcmBytes_ = 0;
    self->peak_ = 0;
    self->sumSquares_ = 0;
    self->samples_ = 0;
    self->error_ = nullptr;
    self->vad_.reset();
    // Made before the microphone is opened and outside the try below, so an encoder error reaches
    // the caller unwrapped and with no stream open.
    self->encoder_ = std::make_unique<ffi::PttOpusEncoder>();
    std::optional<async::Stream<PcmChunk>> stream;
    std::string error;
    try {
        auto opening = self->capture_->start("ptt");
        stream = co_await opening;
    } catch (...) {
        error = log::describeException(std::current_exception());
    }
    if (!stream) {
        self->encoder_.reset();
        throw PttCaptureException(error);
    }
    // Set before listening: fail clears this flag, and setting it afterwards could overwrite an
    // error reported during the subscription.
    self->recording_ = true;
    std::weak_ptr<PttRecorder> weak = self;
    self->subscription_ = stream->listen(
        [weak](const PcmChunk& chunk) {
            if (auto s = weak.lock()) s->handleChunk(chunk);
        },
        [weak](std::exception_ptr e) {
            if (auto s = weak.lock()) s->fail(e);
        });
}

// Keeps the first error, since later ones are often its consequences; stop reports it even though
// recording is already false.
void PttRecorder::fail(std::exception_ptr error) {
    if (!error_) error_ = error;
    recording_ = false;
}

void PttRecorder::handleChunk(const PcmChunk& chunk) {
    try {
        pcmBytes_ += chunk.size();
        for (std::size_t i = 0; i + 1 < chunk.size(); i += 2) {
            // Samples are little-endian: bytes 0x00 0x80 give 0x8000, which is -32768. Its
            // magnitude 32768 does not fit int16_t, hence the wider type on the next line.
            auto s = static_cast<int16_t>(chunk[i] | chunk[i + 1] << 8);
            int32_t magnitude = std::abs(static_cast<int32_t>(s));
            if (magnitude > peak_) peak_ = magnitude;
            sumSquares_ += static_cast<double>(s) * s;
            ++samples_;
        }
        pending_.insert(pending_.end(), chunk.begin(), chunk.end());
        if (pending_.size() >= kFrameBytes) handleFrames();
    } catch (...) {
        fail(std::current_exception());
    }
}

// Cuts as many whole frames as are buffered and keeps the rest for the next chunk: 1500 bytes give
// two frames of 640 and leave 220. Without an encoder the frames are still measured, but none is
// stored.
void PttRecorder::handleFrames() {
    std::size_t at = 0;
    for (; pending_.size() - at >= kFrameBytes; at += kFrameBytes) {
        for (std::size_t i = 0; i < frame_.size(); ++i)
            frame_[i] = static_cast<int16_t>(pending_[at + 2 * i] | pending_[at + 2 * i + 1] << 8);
        vad_.processFrame(frame_.data(), frame_.size());
        levels_.push_back(AdaptiveEnergyVad::rms(frame_.data(), frame_.size()));
        if (encoder_) frames_.push_back(encoder_->encodeFrame(frame_.data(), frame_.size()));
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
}

async::Future<std::optional<PttCapture>> PttRecorder::stop() {
    return stopping(shared_from_this());
}

async::Future<std::optional<PttCapture>> PttRecorder::stopping(std::shared_ptr<PttRecorder> self) {
    // A failed recording has the flag down but an error stored, so it must pass here to be
    // reported.
    if (!self->recording_ && !self->error_) co_return std::nullopt;
    self->recording_ = false;
    // Cancelled before the capture closes, so chunks are no longer taken while the encoder is
    // being torn down.
    self->subscription_.cancel();
    try {
        // An error while closing is dropped; the frames already encoded are still worth returning.
        co_await self->capture_->stop();
    } catch (...) {
    }
    if (self->encoder_) self->encoder_->dispose();
    self->encoder_.reset();
    if (self->error_) {
        std::string error = log::describeException(self->error_);
        self->error_ = nullptr;
        self->frames_.clear();
        self->pending_.clear();
        throw PttCaptureException("capture failed mid-transmission: " + error);
    }
    const bool speech = self->vad_.speechHeard();
    std::string level = "-inf";
    if (self->peak_ > 0) {
        // Relative to full scale: a peak of 3277 logs as -20.0. Zero has no logarithm and keeps
        // "-inf".
        level = fmt::format("{:.1f}", 20 * std::log10(self->peak_ / 32767.0));
    }
    long long rms =
        self->samples_ == 0
            ? 0
            : std::llround(std::sqrt(self->sumSquares_ / static_cast<double>(self->samples_)));
    recorderLog().info("stop: pcm=" + std::to_string(self->pcmBytes_) +
                       " bytes, frames=" + std::to_string(self->frames_.size()) + ", speech=" +
                       (speech ? "true" : "false") + ", peak=" + std::to_string(self->peak_) +
                       " (" + level + " dBFS), rms=" + std::to_string(rms));
    if (self->frames_.empty()) co_return std::nullopt;
    PttCapture capture;
    BurstEnvelope envelope = BurstEnvelope::fromFrameLevels(self->levels_);
    if (!envelope.isEmpty()) capture.envelope = std::move(envelope);
    capture.burst.frames = std::move(self->frames_);
    capture.burst.sampleRate = ffi::kOpusSampleRate;
    capture.burst.frameMs = ffi::kOpusFrameMs;
    capture.speechHeard = speech;
    self->frames_.clear();
    self->levels_.clear();
    // A last partial frame is discarded here, not padded, so up to 639 bytes at the end are not
    // sent.
    self->pending_.clear();
    co_return capture;
}

}  // namespace velmarin::audio
