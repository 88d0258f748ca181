#pragma once
// Makes OpenSSL's random numbers a fixed sequence, so that a fuzz target's
// keys, path secrets and nonces are the same in every run and a crash it
// finds reproduces from its input alone. Fuzzers only.
#include <cstdint>
#include <cstring>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/rand.h>

#include "mls/primitives.h"

namespace velmarin::mls::fuzzing {

inline uint64_t& fixedRandomState() {
    static uint64_t state = 0;
    return state;
}

// SplitMix64: plenty for keys nobody needs to keep secret.
inline int fixedRandomBytes(unsigned char* out, int n) {
    uint64_t& s = fixedRandomState();
    for (int i = 0; i < n; i += 8) {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        const int take = n - i < 8 ? n - i : 8;
        std::memcpy(out + i, &z, static_cast<size_t>(take));
    }
    return 1;
}

// Installs the fixed sequence (once) and starts it again at `seed`.
inline void useFixedRandom(uint64_t seed) {
    static RAND_METHOD method = {
        nullptr, fixedRandomBytes, nullptr, nullptr, fixedRandomBytes, [] { return 1; },
    };
    static const bool installed = RAND_set_rand_method(&method) == 1;
    (void)installed;
    fixedRandomState() = seed;
    // Guards drawn before the restart would carry the last input's numbers.
    prim::discardReuseGuards();
}

}  // namespace velmarin::mls::fuzzing
