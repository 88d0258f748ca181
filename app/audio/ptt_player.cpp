/*
 * Decodes a burst to WAV on a worker, loads it into the engine and starts it, holding at most one
 * sound and one instance. Both play() and stop() raise a generation counter, and a decode that
 * returns to a changed counter loads nothing, so the latest call wins. The queries use the held
 * instance and fall back to false or zero when there is none or the engine throws.
 */
#include "app/audio/ptt_player.h"

#include "toolkit/async/worker.h"
#include "toolkit/log/logger.h"

namespace velmarin::audio {

std::shared_ptr<PttPlayer> PttPlayer::create(std::shared_ptr<PlaybackEngine> engine,
                                             std::shared_ptr<async::Clock> clock) {
    return std::shared_ptr<PttPlayer>(new PttPlayer(std::move(engine), std::move(clock)));
}

PttPlayer::PttPlayer(std::shared_ptr<PlaybackEngine> engine, std::shared_ptr<async::Clock> clock)
    : engine_(std::move(engine)), clock_(clock ? std::move(clock) : async::Clock::system()) {}

async::Future<void> PttPlayer::init() {
    if (engine_->initialised()) return async::Future<void>::ready();
    try {
        engine_->init();
    } catch (...) {
        return async::Future<void>::failedWith(PttPlaybackException(
            "audio output unavailable: " + log::describeException(std::current_exception())));
    }
    return async::Future<void>::ready();
}

async::Future<void> PttPlayer::play(PttBurst burst) {
    return playing(shared_from_this(), std::move(burst));
}

async::Future<void> PttPlayer::playing(std::shared_ptr<PttPlayer> self, PttBurst burst) {
    co_await self->init();
    co_await self->stop();
    // stop() has just raised the counter; this raise gives the play its own number. If it holds 6,
    // a second play moves the counter to 8, and the first finds 6 outdated after its decode.
    const uint64_t generation = ++self->generation_;
    const int64_t durationMs = burst.durationMs();
    // Two minutes of speech take longer to decode than a frame of the loop
    // may; the worker has a decoder of its own.
    auto decode = [burst] { return toWav(burst); };
    auto decoding = async::runOnWorker(std::move(decode));
    // A decoding error leaves through this await, before anything is loaded. It is not held back
    // when the play has been overtaken.
    std::vector<uint8_t> wav = co_await decoding;
    if (generation != self->generation_) co_return;
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            self->clock_->now().time_since_epoch())
                            .count();
    try {
        self->sound_ =
            self->engine_->load(std::move(wav), "ptt-burst-" + std::to_string(micros) + ".wav");
        self->instance_ = self->engine_->play(*self->sound_);
    } catch (...) {
        std::string error = log::describeException(std::current_exception());
        // Needed when load succeeded but play threw: the sound is already held and would otherwise
        // stay loaded.
        self->unloadAll();
        throw PttPlaybackException("could not play a " + std::to_string(durationMs) +
                                   "ms burst: " + error);
    }
    // The sound is already playing, so a failed length query falls back to frame count times
    // frameMs instead of failing the play.
    std::optional<async::Duration> length;
    try {
        length = self->engine_->length(*self->sound_);
    } catch (...) {
    }
    self->length_ = length ? *length : std::chrono::milliseconds(durationMs);
}

// Stops the instance before unloading its sound. Engine errors are swallowed and the handles
// cleared regardless, so no stale handle remains.
void PttPlayer::unloadAll() {
    if (instance_) {
        try {
            engine_->stop(*instance_);
        } catch (...) {
        }
    }
    instance_.reset();
    if (sound_) {
        try {
            engine_->unload(*sound_);
        } catch (...) {
        }
    }
    sound_.reset();
    length_ = async::Duration{0};
}

async::Future<void> PttPlayer::stop() {
    // Raised even with nothing loaded, as this is what cancels a decode still under way.
    ++generation_;
    unloadAll();
    return async::Future<void>::ready();
}

async::Future<void> PttPlayer::finished() {
    // While a play is still decoding there is no sound yet, so this completes at once.
    if (!sound_) return async::Future<void>::ready();
    return engine_->finished(*sound_);
}

async::Future<void> PttPlayer::setPaused(bool paused) {
    if (instance_) {
        try {
            engine_->setPaused(*instance_, paused);
        } catch (...) {
        }
    }
    return async::Future<void>::ready();
}

bool PttPlayer::isPaused() {
    if (!instance_) return false;
    try {
        return engine_->isPaused(*instance_);
    } catch (...) {
        return false;
    }
}

async::Duration PttPlayer::position() {
    if (!instance_) return async::Duration{0};
    try {
        if (!engine_->isValid(*instance_)) return async::Duration{0};
        return engine_->position(*instance_);
    } catch (...) {
        return async::Duration{0};
    }
}

}  // namespace velmarin::audio
