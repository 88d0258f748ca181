/*
 * Binds the terminal core's C functions to typed pointers and wraps them so that callers see C++
 * results and exceptions. open loads the library, the constructor fills the pointers from
 * symbolNames, and the wrappers call through them. Statuses go through check, and calls that yield
 * bytes or text hand their TermBuf to take. The object holds nothing but those pointers; a
 * terminal belongs to the caller, who pairs create with free.
 */
#include "app/ffi/term_library.h"

#include <glib.h>

#include <memory>
#include <stdexcept>

namespace velmarin::ffi {

const std::vector<std::string>& TermLibrary::symbolNames() {
    // Built on first use and kept until the process ends, so the returned reference stays valid.
    // The constructor reads it by index, so inserting or moving a name shifts the later bindings.
    static const std::vector<std::string> names = {
        "velmarin_term_version",
        "velmarin_term_new",
        "velmarin_term_free",
        "velmarin_term_reset",
        "velmarin_term_set_default_colors",
        "velmarin_term_feed",
        "velmarin_term_take_replies",
        "velmarin_term_resize",
        "velmarin_term_scroll",
        "velmarin_term_scroll_to_bottom",
        "velmarin_term_state",
        "velmarin_term_snapshot",
        "velmarin_term_cell_text",
        "velmarin_term_screen_text",
        "velmarin_term_buf_free",
    };
    return names;
}

std::shared_ptr<TermLibrary> TermLibrary::open() {
    return std::make_shared<TermLibrary>(openLibrary("VELMARIN_TERM_LIB", "libvelmarin_term.so"));
}

TermLibrary::TermLibrary(const SymbolResolver& resolve) {
    const auto& n = symbolNames();
    // Index and member must agree: n[5] is velmarin_term_feed, for feed_. A swapped pair would
    // still resolve, then call one function through another's signature.
    bindSymbol(resolve, n[0].c_str(), version_);
    bindSymbol(resolve, n[1].c_str(), new_);
    bindSymbol(resolve, n[2].c_str(), free_);
    bindSymbol(resolve, n[3].c_str(), reset_);
    bindSymbol(resolve, n[4].c_str(), setDefaultColors_);
    bindSymbol(resolve, n[5].c_str(), feed_);
    bindSymbol(resolve, n[6].c_str(), takeReplies_);
    bindSymbol(resolve, n[7].c_str(), resize_);
    bindSymbol(resolve, n[8].c_str(), scroll_);
    bindSymbol(resolve, n[9].c_str(), scrollToBottom_);
    bindSymbol(resolve, n[10].c_str(), state_);
    bindSymbol(resolve, n[11].c_str(), snapshot_);
    bindSymbol(resolve, n[12].c_str(), cellText_);
    bindSymbol(resolve, n[13].c_str(), screenText_);
    bindSymbol(resolve, n[14].c_str(), bufFree_);
    (void)version_();
}

void TermLibrary::check(int32_t status, const char* operation) {
    if (status != 0) {
        throw std::logic_error(std::string("velmarin_term_") + operation + ": status " +
                               std::to_string(status));
    }
}

Bytes TermLibrary::take(TermBuf& buf) const {
    if (buf.len == 0 || buf.data == nullptr) return {};
    Bytes out(buf.data, buf.data + buf.len);
    // The copy comes first because out is built from the library's memory. Clearing buf then
    // leaves no dangling pointer, and a second take on it returns empty.
    bufFree_(buf);
    buf = {nullptr, 0};
    return out;
}

VelmarinTerm* TermLibrary::create() const {
    return new_(80, 24, 10000);
}

void TermLibrary::free(VelmarinTerm* term) const {
    free_(term);
}

void TermLibrary::reset(VelmarinTerm* term, uint16_t cols, uint16_t rows) const {
    check(reset_(term, cols, rows), "reset");
}

void TermLibrary::resize(VelmarinTerm* term, uint16_t cols, uint16_t rows) const {
    check(resize_(term, cols, rows), "resize");
}

void TermLibrary::scroll(VelmarinTerm* term, int32_t lines) const {
    check(scroll_(term, lines), "scroll");
}

void TermLibrary::scrollToBottom(VelmarinTerm* term) const {
    check(scrollToBottom_(term), "scroll_to_bottom");
}

void TermLibrary::state(VelmarinTerm* term, TermStateC* out) const {
    check(state_(term, out), "state");
}

void TermLibrary::snapshot(VelmarinTerm* term, uint32_t* cells, intptr_t count) const {
    check(snapshot_(term, cells, count), "snapshot");
}

void TermLibrary::feed(VelmarinTerm* term, crypto::ByteSpan bytes) const {
    // An empty span may have a null data(), which this keeps from the library.
    if (bytes.empty()) return;
    // The library reads the bytes in place; a native copy would add nothing.
    check(feed_(term, bytes.data(), static_cast<intptr_t>(bytes.size())), "feed");
}

Bytes TermLibrary::takeReplies(VelmarinTerm* term) const {
    TermBuf out{nullptr, 0};
    check(takeReplies_(term, &out), "take_replies");
    return take(out);
}

std::string TermLibrary::cellText(VelmarinTerm* term, uint16_t row, uint16_t col) const {
    TermBuf out{nullptr, 0};
    check(cellText_(term, row, col, &out), "cell_text");
    const Bytes raw = take(out);
    if (raw.empty()) return {};
    // raw has no terminating NUL, so its length is passed. GLib returns a new string with invalid
    // bytes replaced by U+FFFD; g_free releases it once the return value is copied.
    std::unique_ptr<char, decltype(&g_free)> valid(
        g_utf8_make_valid(reinterpret_cast<const char*>(raw.data()),
                          static_cast<gssize>(raw.size())),
        &g_free);
    return valid.get();
}

}  // namespace velmarin::ffi
