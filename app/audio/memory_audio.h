// The platform recorder in memory: tests and the benchmark feed it chunks
// and faults; nothing touches a sound card.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <map>

#include "app/audio/audio_capture.h"
#include "app/audio/ptt_player.h"

namespace velmarin::audio {

class MemoryPcmRecorder : public PcmRecorder {
public:
    bool permitted = true;
    std::optional<std::string> openError;  // start fails with this text
    int starts = 0, stops = 0;
    std::optional<CaptureConfig> lastConfig;

    async::Future<bool> hasPermission() override;
    async::Future<async::Stream<PcmChunk>> start(CaptureConfig config) override;
    async::Future<void> stop() override;

    bool running() const { return controller_.has_value(); }
    // Delivered in order on the loop while running; dropped otherwise.
    void push(PcmChunk chunk);
    // The device fails: the stream's error.
    void fail(const std::string& error);

    // Samples as little-endian bytes in chunks of `chunkBytes` (the last
    // may be shorter).
    static std::vector<PcmChunk> chunksOf(const std::vector<int16_t>& samples,
                                          std::size_t chunkBytes);

private:
    std::optional<async::StreamController<PcmChunk>> controller_;
};

// The playback engine in memory: sounds are kept, instances play until the
// test ends them; position and pause are set by the test or by the player.
class MemoryPlaybackEngine : public PlaybackEngine {
public:
    struct Loaded {
        std::vector<uint8_t> wav;
        std::string name;
        std::optional<async::Completer<void>> done;
        int playing = 0;
    };
    struct Playing {
        Sound sound = 0;
        bool paused = false;
        async::Duration position{0};
    };

    std::optional<std::string> initError, loadError, playError;
    bool knowsLength = true;
    std::map<Sound, Loaded> sounds;
    std::map<Instance, Playing> instances;
    std::vector<std::string> names;  // every sound ever loaded
    int inits = 0;

    bool initialised() const override { return initialised_; }
    void init() override;
    Sound load(std::vector<uint8_t> wav, std::string name) override;
    Instance play(Sound sound) override;
    // The WAV's samples at 16 kHz mono.
    std::optional<async::Duration> length(Sound sound) override;
    void stop(Instance instance) override;
    void unload(Sound sound) override;
    void setPaused(Instance instance, bool paused) override;
    bool isPaused(Instance instance) override;
    async::Duration position(Instance instance) override;
    bool isValid(Instance instance) override { return instances.count(instance) > 0; }
    async::Future<void> finished(Sound sound) override;

    // The instance plays to its end.
    void finish(Instance instance);
    // The one instance now playing, if any.
    std::optional<Instance> playingNow() const;

private:
    void end(Instance instance);

    bool initialised_ = false;
    uint64_t next_ = 0;
};

}  // namespace velmarin::audio
