// The platform recorder in memory: tests and the benchmark feed it chunks
// and faults; nothing touches a sound card.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/audio/audio_capture.h"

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

}  // namespace velmarin::audio
