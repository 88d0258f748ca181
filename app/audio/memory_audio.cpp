#include "app/audio/memory_audio.h"

namespace velmarin::audio {

async::Future<bool> MemoryPcmRecorder::hasPermission() {
    return async::Future<bool>::ready(permitted);
}

async::Future<async::Stream<PcmChunk>> MemoryPcmRecorder::start(CaptureConfig config) {
    ++starts;
    lastConfig = config;
    if (openError)
        return async::Future<async::Stream<PcmChunk>>::failedWith(std::runtime_error(*openError));
    controller_.emplace();
    return async::Future<async::Stream<PcmChunk>>::ready(controller_->stream());
}

async::Future<void> MemoryPcmRecorder::stop() {
    ++stops;
    if (controller_) controller_->close();
    controller_.reset();
    return async::Future<void>::ready();
}

void MemoryPcmRecorder::push(PcmChunk chunk) {
    if (controller_) controller_->add(std::move(chunk));
}

void MemoryPcmRecorder::fail(const std::string& error) {
    if (controller_) controller_->addError(std::make_exception_ptr(std::runtime_error(error)));
}

std::vector<PcmChunk> MemoryPcmRecorder::chunksOf(const std::vector<int16_t>& samples,
                                                  std::size_t chunkBytes) {
    PcmChunk all;
    all.reserve(samples.size() * 2);
    for (int16_t s : samples) {
        all.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) & 0xFF));
        all.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
    std::vector<PcmChunk> out;
    for (std::size_t at = 0; at < all.size(); at += chunkBytes)
        out.emplace_back(
            all.begin() + static_cast<std::ptrdiff_t>(at),
            all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), at + chunkBytes)));
    return out;
}

}  // namespace velmarin::audio
