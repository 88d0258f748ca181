// The real shell library with two of its functions under the test's
// control: the next decoded message list can be replaced (as a host that
// sends ill-typed fields would make it), and message 1 can be made to fail.
#pragma once

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>

#include "app/ffi/shell_proto.h"

namespace velmarin::shells::testing {

// One process-wide instance carries the test's orders to the replaced functions and brings counts
// back. faultyProto() resets it, so set faults only after that call.
struct Faults {
    std::optional<std::string> nextDecode;  // returned by the next decode
    bool failStart = false;                 // initiator_start answers 99
    int starts = 0;
    // Buffers allocated by faultyDecode and not yet released; each must go back to the allocator
    // it came from.
    std::set<uint8_t*> ours;
    ffi::ShellProto::Table real;
};
inline Faults& faults() {
    static Faults f;
    return f;
}

inline int32_t faultyDecode(const uint8_t* frames, int64_t len, ShellBuf* out) {
    auto& f = faults();
    // The real decoder runs first, so frames it rejects keep their own status and the replacement
    // stays pending for a later decode.
    const int32_t status = f.real.messagesDecode(frames, len, out);
    if (status != 0 || !f.nextDecode) return status;
    // The real result is released here because `out` is about to point at the replacement, and the
    // caller frees only what `out` holds.
    f.real.bufFree(out->data, out->len);
    const std::string text = *f.nextDecode;
    f.nextDecode.reset();
    auto* data = static_cast<uint8_t*>(std::malloc(text.size()));
    std::memcpy(data, text.data(), text.size());
    f.ours.insert(data);
    *out = {data, text.size()};
    return 0;
}

inline void faultyBufFree(uint8_t* data, uint64_t len) {
    auto& f = faults();
    // erase() returns 1 for a buffer made by faultyDecode and 0 for one from the library, which
    // picks the matching free.
    if (f.ours.erase(data) != 0) {
        std::free(data);
        return;
    }
    f.real.bufFree(data, len);
}

inline int32_t faultyStart(const uint8_t* a, const uint8_t* b, const uint8_t* c, int64_t d,
                           const uint8_t* e, int64_t g, void** h, ShellBuf* i) {
    auto& f = faults();
    // Counted before the failure check, so failed starts count too.
    ++f.starts;
    if (f.failStart) return 99;
    return f.real.initiatorStart(a, b, c, d, e, g, h, i);
}

inline std::shared_ptr<ffi::ShellProto> faultyProto() {
    static void* handle = dlopen(SHELL_PROTO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    auto& f = faults();
    f = Faults{};
    f.real.messagesDecode = reinterpret_cast<decltype(f.real.messagesDecode)>(
        dlsym(handle, "velmarin_shell_messages_decode"));
    f.real.bufFree =
        reinterpret_cast<decltype(f.real.bufFree)>(dlsym(handle, "velmarin_shell_buf_free"));
    f.real.initiatorStart = reinterpret_cast<decltype(f.real.initiatorStart)>(
        dlsym(handle, "velmarin_shell_initiator_start"));
    // Three names resolve to the wrappers; the rest come straight from the same library handle.
    return ffi::ShellProto::bind([](const char* name) -> void* {
        const std::string n = name;
        if (n == "velmarin_shell_messages_decode") return reinterpret_cast<void*>(&faultyDecode);
        if (n == "velmarin_shell_buf_free") return reinterpret_cast<void*>(&faultyBufFree);
        if (n == "velmarin_shell_initiator_start") return reinterpret_cast<void*>(&faultyStart);
        return dlsym(handle, name);
    });
}

}  // namespace velmarin::shells::testing
