// Peers' bursts: the byte form read, written back, decoded to WAV with the
// real libopus, and the envelope text decoded and sampled.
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
        // Decoding is the costly part; keep each input quick.
        if (burst.frames.size() <= 64) {
            try {
                auto wav = velmarin::audio::toWav(burst);
                if (wav.size() < 44) __builtin_trap();
            } catch (const std::exception&) {
            }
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
