#include "app/audio/ptt_playback_queue.h"

namespace velmarin::audio {

std::shared_ptr<PttPlaybackQueue> PttPlaybackQueue::create(std::shared_ptr<PttPlayer> player) {
    return std::shared_ptr<PttPlaybackQueue>(new PttPlaybackQueue(std::move(player)));
}

PttPlaybackQueue::PttPlaybackQueue(std::shared_ptr<PttPlayer> player)
    : player_(std::move(player)) {}

void PttPlaybackQueue::publish(QueuedBurstRef queued) {
    current_ = queued;
    if (!nowPlaying_.isClosed()) nowPlaying_.add(std::move(queued));
}

async::Future<void> PttPlaybackQueue::replay(QueuedBurstRef queued) {
    return replaying(shared_from_this(), std::move(queued));
}

async::Future<void> PttPlaybackQueue::replaying(std::shared_ptr<PttPlaybackQueue> self,
                                                QueuedBurstRef queued) {
    // Published before the stop is awaited: the replay it ends wakes first
    // and must already see that it was taken over.
    auto stopping = self->player_->stop();
    self->publish(queued);
    std::exception_ptr error;
    try {
        co_await stopping;
        auto playing = self->player_->play(queued->burst);
        co_await playing;
        // A replay that took over while this one decoded stopped it.
        if (self->current_ == queued) {
            auto finishing = self->player_->finished();
            co_await finishing;
        }
    } catch (...) {
        error = std::current_exception();
    }
    // A replay that took over meanwhile owns what plays now.
    if (self->current_ == queued) self->publish(nullptr);
    if (error) std::rethrow_exception(error);
}

async::Future<void> PttPlaybackQueue::dispose() {
    nowPlaying_.close();
    return player_->dispose();
}

}  // namespace velmarin::audio
