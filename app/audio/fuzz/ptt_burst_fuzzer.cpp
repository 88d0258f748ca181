// Peers' bursts: the byte form read, written back, decoded to PCM and WAV
// with the real libopus, and the envelope text decoded and sampled.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "app/audio/ptt_burst.h"

using velmarin::audio::BurstEnvelope;
using velmarin::audio::PttBurst;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        PttBurst burst = PttBurst::fromBytes(data, size);
        if (PttBurst::fromBytes(burst.toBytes()) != burst) __builtin_trap();
        if (burst.frames.size() > PttBurst::kMaxFrames) __builtin_trap();
        // Every burst the reader lets through decodes within its bound: at
        // most one 20 ms frame of samples per packet.
        try {
            const auto pcm = burst.toPcm();
            if (pcm.size() != burst.frames.size()) __builtin_trap();
            std::size_t samples = 0;
            for (const auto& frame : pcm) {
                if (frame.size() > 320) __builtin_trap();
                samples += frame.size();
            }
            const auto wav = velmarin::audio::wavOf(pcm);
            if (wav.size() != 44 + 2 * samples) __builtin_trap();
        } catch (const std::exception&) {
        }
    } catch (const velmarin::audio::PttBurstFormatException&) {
    }
    std::string text(reinterpret_cast<const char*>(data), size);
    if (auto e = BurstEnvelope::decode(text)) {
        for (double v : e->sample(size % 97))
            if (!(v >= 0 && v <= 1)) __builtin_trap();
        if (BurstEnvelope::decode(e->encode())->bytes != e->bytes) __builtin_trap();
    }
    return 0;
}
