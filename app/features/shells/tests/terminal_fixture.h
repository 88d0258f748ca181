// The real terminal library for painter and view tests, and one whose
// snapshot always fails with status 99.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "app/features/shells/terminal/terminal_model.h"
#include "app/ffi/library_loader.h"
#include "app/ffi/term_library.h"

namespace velmarin::shells::test {

// The library is opened at the first call and then shared by the whole process. The path goes into
// the environment before open() runs.
inline std::shared_ptr<ffi::TermLibrary> termLibrary() {
    static std::shared_ptr<ffi::TermLibrary> library = [] {
        setenv("VELMARIN_TERM_LIB", TERM_LIBRARY, 1);
        return ffi::TermLibrary::open();
    }();
    return library;
}

inline int32_t failingSnapshot(VelmarinTerm*, uint32_t*, intptr_t) {
    return 99;
}

inline std::shared_ptr<ffi::TermLibrary> failingSnapshotLibrary() {
    static std::shared_ptr<ffi::TermLibrary> library = [] {
        setenv("VELMARIN_TERM_LIB", TERM_LIBRARY, 1);
        ffi::SymbolResolver real = ffi::openLibrary("VELMARIN_TERM_LIB", "libvelmarin_term.so");
        // Just the snapshot symbol is swapped; other names go to the real resolver, so creating,
        // resizing and feeding a model still run real code. The resolver is captured by value
        // because the local one ends with this initializer.
        return std::make_shared<ffi::TermLibrary>([real](const char* name) -> void* {
            if (std::string_view(name) == "velmarin_term_snapshot")
                return reinterpret_cast<void*>(&failingSnapshot);
            return real(name);
        });
    }();
    return library;
}

inline std::shared_ptr<FfiTerminalModel> newModel(uint16_t cols, uint16_t rows,
                                                  std::shared_ptr<ffi::TermLibrary> lib = nullptr) {
    // Without a library the model runs on the shared real one.
    auto model = std::make_shared<FfiTerminalModel>(lib ? lib : termLibrary());
    model->resize(cols, rows);
    return model;
}

inline void feed(TerminalModel& model, std::string_view text) {
    // The length comes from the view, so a NUL byte in the text is fed like any other.
    model.feed(crypto::ByteSpan(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace velmarin::shells::test
