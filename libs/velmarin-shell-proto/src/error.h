// The library's internal error and the statuses it maps to at the C boundary.
#pragma once

#include <cstdint>
#include <stdexcept>

namespace velmarin::shell {

enum class Kind : uint8_t {
    Handshake = 0,
    WrongDeviceKey = 1,
    RecordAuth = 2,
    RecordReplay = 3,
    RecordBounds = 4,
    SendExhausted = 5,
    Presence = 6,
    DeviceKeys = 7,
    ResumeExpired = 8,
    Message = 9,
    Recording = 10,
    InvalidInput = 11,
    Rng = 12,
};

inline constexpr uint8_t kStatusOfKind[13] = {2, 2, 5, 5, 5, 5, 3, 3, 4, 6, 7, 1, 8};

inline int32_t statusOf(Kind k) {
    return kStatusOfKind[static_cast<uint8_t>(k)];
}

// Carried by exception inside the library; the exports turn it into a status.
// The text stays inside the library.
struct ShellError {
    Kind kind;
    const char* text = nullptr;
};

[[noreturn]] inline void fail(Kind k, const char* text = nullptr) {
    throw ShellError{k, text};
}

// A broken internal invariant; the exports report it as status 99.
struct InternalFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace velmarin::shell
