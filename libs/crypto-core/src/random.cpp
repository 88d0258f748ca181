/*
 * Fills buffers from OpenSSL's random generator, with wrappers that return a plain vector or a
 * SecureBytes, or nothing on failure.
 */
#include "crypto_core/random.h"

#include <openssl/rand.h>

#include <climits>
#include <cstring>

namespace velmarin::crypto {

bool randomBytes(uint8_t* out, size_t len) {
    uint8_t* const start = out;
    const size_t total = len;
    while (len > 0) {
        // RAND_bytes takes an int, so larger requests are split up.
        size_t chunk = len > INT_MAX ? INT_MAX : len;
        if (RAND_bytes(out, static_cast<int>(chunk)) != 1) {
            // Clears chunks that were already filled too, so a failed call leaves no partly random
            // buffer.
            std::memset(start, 0, total);
            return false;
        }
        out += chunk;
        len -= chunk;
    }
    return true;
}

bool randomBytes(MutableByteSpan out) {
    return randomBytes(out.data(), out.size());
}

std::optional<std::vector<uint8_t>> randomVector(size_t len) {
    std::vector<uint8_t> out(len);
    if (!randomBytes(out.data(), out.size())) return std::nullopt;
    return out;
}

std::optional<SecureBytes> randomSecret(size_t len) {
    SecureBytes out(len);
    if (!randomBytes(out.data(), out.size())) return std::nullopt;
    return out;
}

}  // namespace velmarin::crypto
