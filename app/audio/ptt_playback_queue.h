// The one entry point the bubbles play bursts through: one at a time, only
// on request, with which burst now plays published.
#pragma once

#include <memory>
#include <string>

#include "app/audio/ptt_player.h"
#include "toolkit/async/stream.h"

namespace velmarin::audio {

struct QueuedBurst {
    PttBurst burst;
    std::string messageId;
};
// The queue tells one replay from another by the object.
using QueuedBurstRef = std::shared_ptr<const QueuedBurst>;

class PttPlaybackQueue : public std::enable_shared_from_this<PttPlaybackQueue> {
public:
    static std::shared_ptr<PttPlaybackQueue> create(std::shared_ptr<PttPlayer> player);

    // Completes when that burst has finished, was stopped or failed; throws
    // what the player's play throws.
    async::Future<void> replay(QueuedBurstRef queued);
    async::Future<void> setPaused(bool paused) { return player_->setPaused(paused); }
    bool isPaused() { return player_->isPaused(); }
    async::Duration position() { return player_->position(); }
    async::Duration length() const { return player_->length(); }

    // Broadcast: the burst now playing, null when nothing plays.
    async::Stream<QueuedBurstRef> nowPlaying() const { return nowPlaying_.stream(); }
    const QueuedBurstRef& current() const { return current_; }
    const std::shared_ptr<PttPlayer>& player() const { return player_; }
    async::Future<void> dispose();

private:
    explicit PttPlaybackQueue(std::shared_ptr<PttPlayer> player);
    static async::Future<void> replaying(std::shared_ptr<PttPlaybackQueue> self,
                                         QueuedBurstRef queued);
    void publish(QueuedBurstRef queued);

    std::shared_ptr<PttPlayer> player_;
    QueuedBurstRef current_;
    async::StreamController<QueuedBurstRef> nowPlaying_{true};
};

}  // namespace velmarin::audio
