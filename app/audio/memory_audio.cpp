/*
 * Stands in for the microphone and the speaker without any device, so that a caller can drive both
 * by hand. The recorder passes pushed chunks and faults to the stream of its latest start. The
 * engine keeps sounds and playing instances in two maps whose ids come from one counter, and ends
 * an instance only when told to. Both completion paths, finish() and stop(), go through end(),
 * which settles the sound's future.
 */
#include "app/audio/memory_audio.h"

namespace velmarin::audio {

async::Future<bool> MemoryPcmRecorder::hasPermission() {
    return async::Future<bool>::ready(permitted);
}

async::Future<async::Stream<PcmChunk>> MemoryPcmRecorder::start(CaptureConfig config) {
    // Attempts are counted and their configuration kept even when openError makes them fail.
    ++starts;
    lastConfig = config;
    if (openError)
        return async::Future<async::Stream<PcmChunk>>::failedWith(std::runtime_error(*openError));
    controller_.emplace();
    return async::Future<async::Stream<PcmChunk>>::ready(controller_->stream());
}

async::Future<void> MemoryPcmRecorder::stop() {
    ++stops;
    // Closing comes before the reset so that the listener sees the stream end; the count goes up
    // even when nothing was running.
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

// Samples 1 and -2 with chunkBytes 3 become the bytes 01 00 FE FF, cut as 01 00 FE and FF, so a
// sample may straddle two chunks. chunkBytes must be above zero because the offset advances by it.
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

void MemoryPlaybackEngine::init() {
    ++inits;
    if (initError) throw std::runtime_error(*initError);
    initialised_ = true;
}

PlaybackEngine::Sound MemoryPlaybackEngine::load(std::vector<uint8_t> wav, std::string name) {
    if (loadError) throw std::runtime_error(*loadError);
    Sound s = ++next_;
    // Copied here before the next line moves the name away.
    names.push_back(name);
    sounds[s] = Loaded{std::move(wav), std::move(name), async::Completer<void>(), 0};
    return s;
}

PlaybackEngine::Instance MemoryPlaybackEngine::play(Sound sound) {
    if (playError) throw std::runtime_error(*playError);
    auto it = sounds.find(sound);
    if (it == sounds.end()) throw std::runtime_error("no such sound");
    Instance i = ++next_;
    instances[i] = Playing{sound};
    // Counts the instances of this sound, as one sound may be played several times at once.
    ++it->second.playing;
    return i;
}

std::optional<async::Duration> MemoryPlaybackEngine::length(Sound sound) {
    auto it = sounds.find(sound);
    if (!knowsLength || it == sounds.end() || it->second.wav.size() < 44) return std::nullopt;
    // Takes off the 44-byte header and counts two bytes a sample: 32044 bytes are 16000 samples,
    // or 1000000 microseconds. Multiplying before dividing keeps the fraction of a second.
    return std::chrono::microseconds((it->second.wav.size() - 44) / 2 * 1000000 / 16000);
}

void MemoryPlaybackEngine::end(Instance instance) {
    auto it = instances.find(instance);
    if (it == instances.end()) return;
    Sound sound = it->second.sound;
    instances.erase(it);
    auto s = sounds.find(sound);
    // Only the last instance to end completes the future; the reset then keeps it from being
    // completed twice.
    if (s != sounds.end() && --s->second.playing == 0 && s->second.done) {
        s->second.done->complete();
        s->second.done.reset();
    }
}

void MemoryPlaybackEngine::stop(Instance instance) {
    end(instance);
}
void MemoryPlaybackEngine::finish(Instance instance) {
    end(instance);
}

void MemoryPlaybackEngine::unload(Sound sound) {
    for (auto it = instances.begin(); it != instances.end();) {
        // The next position is taken first because end() erases the current entry.
        auto next = std::next(it);
        if (it->second.sound == sound) end(it->first);
        it = next;
    }
    auto s = sounds.find(sound);
    if (s == sounds.end()) return;
    // Still set only if no playing of the sound has run to its end, since end() clears it.
    if (s->second.done) s->second.done->complete();
    sounds.erase(s);
}

void MemoryPlaybackEngine::setPaused(Instance instance, bool paused) {
    if (auto it = instances.find(instance); it != instances.end()) it->second.paused = paused;
}

bool MemoryPlaybackEngine::isPaused(Instance instance) {
    auto it = instances.find(instance);
    // An unknown or ended instance throws here and in position(), whereas the GStreamer engine
    // answers false and zero.
    if (it == instances.end()) throw std::runtime_error("no such instance");
    return it->second.paused;
}

async::Duration MemoryPlaybackEngine::position(Instance instance) {
    auto it = instances.find(instance);
    if (it == instances.end()) throw std::runtime_error("no such instance");
    return it->second.position;
}

async::Future<void> MemoryPlaybackEngine::finished(Sound sound) {
    auto s = sounds.find(sound);
    // A sound that is not playing counts as finished, so ask after play().
    if (s == sounds.end() || s->second.playing == 0 || !s->second.done)
        return async::Future<void>::ready();
    return s->second.done->future();
}

std::optional<PlaybackEngine::Instance> MemoryPlaybackEngine::playingNow() const {
    if (instances.empty()) return std::nullopt;
    // Ids only grow, so the last key in the map is the instance started most recently.
    return instances.rbegin()->first;
}

}  // namespace velmarin::audio
