/*
 * Drives one press through floor, recorder and sink, and turns its end into one of four outcomes
 * or an exception. Key down takes the floor before recording; key up stops the recorder, returns
 * the floor and only then sends. A floor lost in between stops the recorder at once and leaves its
 * reason behind, which key up reads later. Bursts that were interrupted or failed to send are kept
 * for a resend.
 */
#include "app/audio/ptt_transmitter.h"

namespace velmarin::audio {

namespace {

// Drops both the capture and any error: the press is already lost, and key up reports it from the
// stored reason.
async::Future<void> stopQuietly(std::shared_ptr<PttRecorder> recorder) {
    try {
        co_await recorder->stop();
    } catch (...) {
    }
}

}  // namespace

std::shared_ptr<PttTransmitter> PttTransmitter::create(std::shared_ptr<PttFloorController> floor,
                                                       std::shared_ptr<PttRecorder> recorder,
                                                       std::shared_ptr<PttBurstSink> sink) {
    return std::shared_ptr<PttTransmitter>(
        new PttTransmitter(std::move(floor), std::move(recorder), std::move(sink)));
}

PttTransmitter::PttTransmitter(std::shared_ptr<PttFloorController> floor,
                               std::shared_ptr<PttRecorder> recorder,
                               std::shared_ptr<PttBurstSink> sink)
    : floor_(std::move(floor)), recorder_(std::move(recorder)), sink_(std::move(sink)) {}

void PttTransmitter::onLost(PttFloorLostReason reason) {
    // The first reason of a press wins; it is cleared at the next key down.
    if (!lostReason_) lostReason_ = reason;
    // The microphone closes as soon as the floor is gone.
    async::detach(stopQuietly(recorder_), "ptt recorder stop on floor loss");
}

async::Future<bool> PttTransmitter::keyDown(PttPriority priority) {
    return keyingDown(shared_from_this(), priority);
}

async::Future<bool> PttTransmitter::keyingDown(std::shared_ptr<PttTransmitter> self,
                                               PttPriority priority) {
    if (self->keyed_) co_return true;
    self->lostReason_.reset();
    // Subscribed once, at the first press, and before the floor is requested, so a loss during the
    // request is noted too. The callback holds the transmitter weakly because the transmitter owns
    // the subscription.
    if (!self->lostSubscription_) {
        std::weak_ptr<PttTransmitter> weak = self;
        self->lostSubscription_ = self->floor_->lost().listen([weak](const PttFloorLostReason& r) {
            if (auto s = weak.lock()) s->onLost(r);
        });
    }
    bool held = co_await self->floor_->key(priority);
    if (!held) co_return false;
    // The error is carried out of the handler because co_await is not allowed inside a catch
    // block, and the floor must be given back before it is rethrown.
    std::exception_ptr error;
    try {
        co_await self->recorder_->start();
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        co_await self->floor_->unkey();
        std::rethrow_exception(error);
    }
    self->keyed_ = true;
    co_return true;
}

async::Future<PttTransmission> PttTransmitter::keyUp(bool interrupted) {
    return keyingUp(shared_from_this(), interrupted);
}

async::Future<PttTransmission> PttTransmitter::keyingUp(std::shared_ptr<PttTransmitter> self,
                                                        bool interrupted) {
    // Reached when key down was refused or failed; without a recorded reason the answer is busy.
    if (!self->keyed_) co_return PttRefused{self->lostReason_.value_or(PttFloorLostReason::busy)};
    // Cleared before the first suspension, so a second key up during the stop is refused instead
    // of sending twice.
    self->keyed_ = false;
    std::optional<PttCapture> capture;
    std::exception_ptr error;
    try {
        capture = co_await self->recorder_->stop();
    } catch (...) {
        error = std::current_exception();
    }
    // Runs whether or not the recorder's stop failed, so an error cannot leave the floor held.
    co_await self->floor_->unkey();
    // A lost floor outranks a recorder error and an empty capture, as the recorder was already
    // stopped by the loss.
    if (self->lostReason_) co_return PttCutOff{*self->lostReason_};
    if (error) std::rethrow_exception(error);
    if (!capture) co_return PttNothingCaptured{};
    const int64_t durationMs = capture->burst.durationMs();
    if (interrupted) {
        self->pending_ = PendingResend{capture->burst, durationMs};
        co_return PttCutOff{PttFloorLostReason::interrupted};
    }
    std::optional<std::string> envelope;
    if (capture->envelope) envelope = capture->envelope->encode();
    try {
        // The burst is passed as a copy, so a failed send can still keep it for a resend.
        auto sending = self->sink_->send(capture->burst, durationMs, envelope);
        co_await sending;
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        self->pending_ = PendingResend{std::move(capture->burst), durationMs};
        std::rethrow_exception(error);
    }
    co_return PttTransmitted{};
}

async::Future<std::string> PttTransmitter::resend(PttBurst burst, int64_t durationMs) {
    return resending(shared_from_this(), std::move(burst), durationMs);
}

async::Future<std::string> PttTransmitter::resending(std::shared_ptr<PttTransmitter> self,
                                                     PttBurst burst, int64_t durationMs) {
    // Goes out without an envelope, which the pending entry does not store. That entry is cleared
    // only after the send succeeds, so a failure leaves it available.
    auto sending = self->sink_->send(std::move(burst), durationMs, std::nullopt);
    std::string id = co_await sending;
    self->pending_.reset();
    co_return id;
}

async::Future<void> PttTransmitter::dispose() {
    if (lostSubscription_) lostSubscription_->cancel();
    // Emptied as well as cancelled, so a later key down would subscribe anew.
    lostSubscription_.reset();
    return async::Future<void>::ready();
}

}  // namespace velmarin::audio
