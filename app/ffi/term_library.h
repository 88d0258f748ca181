// The binding of the terminal core library: every export looked up by name
// when the binding is built, each call checked, every result buffer copied
// out and handed back. The application never links the library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/ffi/library_loader.h"
#include "crypto_core/secure_bytes.h"
#include "velmarin_term.h"

namespace velmarin::ffi {

using Bytes = std::vector<uint8_t>;

class TermLibrary {
public:
    // $VELMARIN_TERM_LIB, else "libvelmarin_term.so"; LibraryLoadError when
    // the library or any of the 15 names is missing.
    static std::shared_ptr<TermLibrary> open();
    // All 15 names through `resolve`, in the header's order; calls
    // velmarin_term_version once.
    explicit TermLibrary(const SymbolResolver& resolve);

    // 80 x 24 with 10000 lines of scrollback; may be null.
    VelmarinTerm* create() const;
    void free(VelmarinTerm* term) const;
    // Every one of these throws std::logic_error
    // "velmarin_term_<operation>: status <n>" for a non-zero status.
    void reset(VelmarinTerm* term, uint16_t cols, uint16_t rows) const;
    void resize(VelmarinTerm* term, uint16_t cols, uint16_t rows) const;
    void scroll(VelmarinTerm* term, int32_t lines) const;
    void scrollToBottom(VelmarinTerm* term) const;
    void state(VelmarinTerm* term, TermStateC* out) const;
    void snapshot(VelmarinTerm* term, uint32_t* cells, intptr_t count) const;
    // Nothing for empty bytes.
    void feed(VelmarinTerm* term, crypto::ByteSpan bytes) const;
    Bytes takeReplies(VelmarinTerm* term) const;
    // Malformed UTF-8 is replaced, not refused.
    std::string cellText(VelmarinTerm* term, uint16_t row, uint16_t col) const;

    static const std::vector<std::string>& symbolNames();
    static void check(int32_t status, const char* operation);

private:
    Bytes take(TermBuf& buf) const;

    decltype(&velmarin_term_version) version_ = nullptr;
    decltype(&velmarin_term_new) new_ = nullptr;
    decltype(&velmarin_term_free) free_ = nullptr;
    decltype(&velmarin_term_reset) reset_ = nullptr;
    decltype(&velmarin_term_set_default_colors) setDefaultColors_ = nullptr;
    decltype(&velmarin_term_feed) feed_ = nullptr;
    decltype(&velmarin_term_take_replies) takeReplies_ = nullptr;
    decltype(&velmarin_term_resize) resize_ = nullptr;
    decltype(&velmarin_term_scroll) scroll_ = nullptr;
    decltype(&velmarin_term_scroll_to_bottom) scrollToBottom_ = nullptr;
    decltype(&velmarin_term_state) state_ = nullptr;
    decltype(&velmarin_term_snapshot) snapshot_ = nullptr;
    decltype(&velmarin_term_cell_text) cellText_ = nullptr;
    decltype(&velmarin_term_screen_text) screenText_ = nullptr;
    decltype(&velmarin_term_buf_free) bufFree_ = nullptr;
};

}  // namespace velmarin::ffi
