/*
 * Takes the floor through the transport, renews it on a timer while transmitting and gives it back
 * on unkey(). The requests run as coroutines that hold a shared_ptr to the controller, so it
 * outlives their awaits, and they check it again afterwards because dispose() or another call may
 * have run meanwhile. A failed renewal or the time limit ends in abandon(), which reports the
 * reason on the lost stream.
 */
#include "app/audio/ptt_floor_controller.h"

namespace velmarin::audio {

std::shared_ptr<PttFloorController> PttFloorController::create(
    std::shared_ptr<PttFloorTransport> transport, std::string conversationId,
    std::shared_ptr<async::Clock> clock) {
    return std::shared_ptr<PttFloorController>(
        new PttFloorController(std::move(transport), std::move(conversationId), std::move(clock)));
}

PttFloorController::PttFloorController(std::shared_ptr<PttFloorTransport> transport,
                                       std::string conversationId,
                                       std::shared_ptr<async::Clock> clock)
    : transport_(std::move(transport)),
      conversationId_(std::move(conversationId)),
      clock_(clock ? std::move(clock) : async::Clock::system()) {}

PttFloorController::~PttFloorController() {
    stopTimers();
}

async::Future<bool> PttFloorController::key(PttPriority priority) {
    return keying(shared_from_this(), priority);
}

async::Future<bool> PttFloorController::keying(std::shared_ptr<PttFloorController> self,
                                               PttPriority priority) {
    if (self->disposed_) throw std::logic_error("PttFloorController used after dispose()");
    if (self->state_ == PttFloorState::transmitting) co_return true;
    // A second key during a request gets false at once, though the first may still succeed. A key
    // during a release goes on and requests anew.
    if (self->state_ == PttFloorState::requesting) co_return false;
    self->setState(PttFloorState::requesting);
    FloorGrant grant;
    bool failed = false;
    try {
        auto requesting = self->transport_->requestFloor(self->conversationId_, priority);
        grant = co_await requesting;
    } catch (...) {
        failed = true;
    }
    // Without this return, a grant arriving after dispose() would start timers that nothing stops
    // until the controller is destroyed.
    if (self->disposed_) co_return false;
    if (failed) {
        // State before loss: a listener that reads state() on hearing of the loss finds idle.
        self->setState(PttFloorState::idle);
        self->emitLost(PttFloorLostReason::transportError);
        co_return false;
    }
    if (const auto* denied = std::get_if<FloorDenied>(&grant)) {
        self->setState(PttFloorState::idle);
        self->emitLost(denied->reason);
        co_return false;
    }
    self->transmissionId_ = std::get<FloorGranted>(grant).transmissionId;
    self->setState(PttFloorState::transmitting);
    // The timer callbacks hold the controller weakly; a strong reference would let a running timer
    // keep its own owner alive.
    std::weak_ptr<PttFloorController> weak = self;
    self->keepAlive_ = self->clock_->startPeriodic(kKeepAlive, [weak] {
        if (auto s = weak.lock()) s->tick();
    });
    self->transmitTimer_ = self->clock_->startTimer(kTransmitTimeout, [weak] {
        auto s = weak.lock();
        if (s && s->state_ == PttFloorState::transmitting)
            s->abandon(PttFloorLostReason::transmitTimeout);
    });
    co_return true;
}

void PttFloorController::tick() {
    if (!transmissionId_ || state_ != PttFloorState::transmitting) return;
    // Not awaited, so a slow answer does not delay the next tick and renewals may overlap. The id
    // goes along by value so that each answer can be matched to its transmission.
    async::detach(renewing(shared_from_this(), *transmissionId_), "ptt floor renewal");
}

async::Future<void> PttFloorController::renewing(std::shared_ptr<PttFloorController> self,
                                                 std::string transmissionId) {
    // A thrown error counts as a refusal: one failed renewal is enough to lose the floor.
    bool renewed = false;
    try {
        auto renewing = self->transport_->keepalive(self->conversationId_, transmissionId);
        renewed = co_await renewing;
    } catch (...) {
        renewed = false;
    }
    // A late answer about a transmission that has ended changes nothing.
    if (!renewed && !self->disposed_ && self->state_ == PttFloorState::transmitting &&
        self->transmissionId_ == transmissionId)
        self->abandon(PttFloorLostReason::preempted);
}

// Ends the transmission on this side only; no release is sent to the host from here.
void PttFloorController::abandon(PttFloorLostReason reason) {
    stopTimers();
    transmissionId_.reset();
    setState(PttFloorState::idle);
    emitLost(reason);
}

async::Future<void> PttFloorController::unkey() {
    if (disposed_ || state_ != PttFloorState::transmitting) return async::Future<void>::ready();
    return releasing(shared_from_this());
}

async::Future<void> PttFloorController::releasing(std::shared_ptr<PttFloorController> self) {
    std::optional<std::string> id = self->transmissionId_;
    // Stopped before the await, so neither a renewal nor the time limit fires while the release is
    // under way.
    self->stopTimers();
    self->setState(PttFloorState::releasing);
    if (id) {
        // A failed release is swallowed: the controller still has to get back to idle.
        try {
            auto releasing = self->transport_->releaseFloor(self->conversationId_, *id);
            co_await releasing;
        } catch (...) {
        }
    }
    // A key made while this release was under way owns the state now.
    if (self->state_ != PttFloorState::releasing) co_return;
    self->transmissionId_.reset();
    self->setState(PttFloorState::idle);
}

async::Future<void> PttFloorController::dispose() {
    if (disposed_) return async::Future<void>::ready();
    stopTimers();
    // Set before the streams close, since setState and emitLost test it and so add nothing to a
    // closed stream.
    disposed_ = true;
    states_.close();
    lost_.close();
    return async::Future<void>::ready();
}

void PttFloorController::setState(PttFloorState s) {
    if (s == state_ || disposed_) return;
    state_ = s;
    states_.add(s);
}

void PttFloorController::emitLost(PttFloorLostReason r) {
    if (disposed_) return;
    lost_.add(r);
}

void PttFloorController::stopTimers() {
    keepAlive_.cancel();
    transmitTimer_.cancel();
}

}  // namespace velmarin::audio
