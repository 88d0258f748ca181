#pragma once

#include <cstddef>
#include <cstdint>

namespace velmarin::crypto {

// Fills `out` with bytes from the operating system's random source.
// Returns false when the source fails; the buffer is then zeroed.
bool randomBytes(uint8_t* out, size_t len);

}  // namespace velmarin::crypto
