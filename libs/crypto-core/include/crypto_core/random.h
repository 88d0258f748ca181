#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "crypto_core/secure_bytes.h"

namespace velmarin::crypto {

// Fills `out` with bytes from the operating system's random source.
// Returns false when the source fails; the buffer is then zeroed.
bool randomBytes(uint8_t* out, size_t len);
bool randomBytes(MutableByteSpan out);

// `len` fresh random bytes, or nothing when the source fails.
std::optional<std::vector<uint8_t>> randomVector(size_t len);
std::optional<SecureBytes> randomSecret(size_t len);

}  // namespace velmarin::crypto
