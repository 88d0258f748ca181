// Playing a received burst: decoded to a WAV file in memory and handed to
// the platform's playback engine. One sound at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/audio/ptt_burst.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"

namespace velmarin::audio {

// Text: "PttPlaybackException: <message>".
class PttPlaybackException : public std::runtime_error {
public:
    explicit PttPlaybackException(const std::string& message)
        : std::runtime_error("PttPlaybackException: " + message) {}
};

// What the platform offers: GStreamer in the application, memory in tests.
// Queries may throw; the player turns that into its fallbacks.
class PlaybackEngine {
public:
    using Sound = uint64_t;
    using Instance = uint64_t;

    virtual ~PlaybackEngine() = default;
    virtual bool initialised() const = 0;
    virtual void init() = 0;
    virtual Sound load(std::vector<uint8_t> wav, std::string name) = 0;
    virtual Instance play(Sound sound) = 0;
    // None when the engine cannot tell.
    virtual std::optional<async::Duration> length(Sound sound) = 0;
    virtual void stop(Instance instance) = 0;
    virtual void unload(Sound sound) = 0;
    virtual void setPaused(Instance instance, bool paused) = 0;
    virtual bool isPaused(Instance instance) = 0;
    virtual async::Duration position(Instance instance) = 0;
    virtual bool isValid(Instance instance) = 0;
    // Completes once every instance of `sound` has finished, stopped
    // included (at once for a sound it does not know).
    virtual async::Future<void> finished(Sound sound) = 0;
};

class PttPlayer : public std::enable_shared_from_this<PttPlayer> {
public:
    static std::shared_ptr<PttPlayer> create(std::shared_ptr<PlaybackEngine> engine,
                                             std::shared_ptr<async::Clock> clock = nullptr);

    // Throws PttPlaybackException "audio output unavailable: <error>".
    async::Future<void> init();
    // Completes once the burst plays. Throws PttPlaybackException or the
    // burst's decoding error; nothing is loaded then.
    async::Future<void> play(PttBurst burst);
    async::Future<void> stop();
    // When the loaded sound has finished (at once when none is).
    async::Future<void> finished();
    async::Future<void> setPaused(bool paused);
    bool isPaused();
    async::Duration position();
    async::Duration length() const { return length_; }
    async::Future<void> dispose() { return stop(); }

private:
    PttPlayer(std::shared_ptr<PlaybackEngine> engine, std::shared_ptr<async::Clock> clock);
    static async::Future<void> playing(std::shared_ptr<PttPlayer> self, PttBurst burst);
    void unloadAll();

    std::shared_ptr<PlaybackEngine> engine_;
    std::shared_ptr<async::Clock> clock_;
    std::optional<PlaybackEngine::Sound> sound_;
    std::optional<PlaybackEngine::Instance> instance_;
    async::Duration length_{0};
    uint64_t generation_ = 0;  // each play and stop; a decode outrun by one loads nothing
};

}  // namespace velmarin::audio
