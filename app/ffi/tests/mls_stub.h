// A stand-in for the engine library with scripted answers, for the shapes
// the real engine never returns. The test opens it like the real one and
// reaches its script through mls_stub_script().
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "velmarin_mls.h"

extern "C" {

struct MlsStubScript {
    // Record results fail with this text and code when the text is not empty.
    char error_text[128];
    int32_t error_code;
    // A successful FfiBytes carries a null pointer and length 0.
    int null_data;
    // The list of decrypt_bound_with_sender: item count and third item length.
    int list_items;
    int third_len;
    // Answers of the int32 and int64 functions.
    int32_t status;
    int64_t int64_answer;
    // Commit results.
    int32_t self_removed;
    int welcome_len;
    int null_member_item;

    // Seen by the stub.
    int destroy_calls;
    int live;  // buffers and error strings handed out and not yet freed
    int64_t last_len;
    int last_null;
    uint64_t last_issued_at;

    // Every engine call asks its engine's look-ups about this subject (and
    // device) when it is not empty, and keeps the answers.
    char ask_subject[64];
    char ask_device[64];
    int32_t root_answer;
    uint8_t root_key[32];
    int32_t revocation_answer;
};

// The script, reset to its defaults.
__attribute__((visibility("default"))) MlsStubScript* mls_stub_script(void);
__attribute__((visibility("default"))) void mls_stub_reset(void);
}

#include <dlfcn.h>

// The script of the stub library at `path`, reset to its defaults (the
// binding opens the same library, so both share it).
inline MlsStubScript* openStubScript(const char* path) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    auto reset = reinterpret_cast<void (*)()>(dlsym(handle, "mls_stub_reset"));
    auto get = reinterpret_cast<MlsStubScript* (*)()>(dlsym(handle, "mls_stub_script"));
    if (reset == nullptr || get == nullptr) return nullptr;
    reset();
    return get();
}
