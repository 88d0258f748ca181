/*
 * Wraps one library terminal handle and keeps a plain copy of its state for readers. Calls that
 * may alter the screen go to the library and then through changed(), which reads the state again
 * before listeners run, so a listener sees the new values. takeReplies, cells and cellText skip
 * that step and notify nobody.
 */
#include "app/features/shells/terminal/terminal_model.h"

#include <stdexcept>

namespace velmarin::shells {

FfiTerminalModel::FfiTerminalModel(std::shared_ptr<const ffi::TermLibrary> library)
    : library_(std::move(library)), raw_(std::make_unique<TermStateC>()) {
    term_ = library_->create();
    if (term_ == nullptr) throw std::invalid_argument("size out of range: 80×24");
    library_->state(term_, raw_.get());
    state_ = {raw_->cols,  raw_->rows,           raw_->cursor_row, raw_->cursor_shape,
              raw_->modes, raw_->display_offset, raw_->default_bg};
}

FfiTerminalModel::~FfiTerminalModel() {
    // dispose() has already freed the handle when disposed_ is set, so it must not be freed again
    // here.
    if (!disposed_ && term_ != nullptr) library_->free(term_);
}

void FfiTerminalModel::changed() {
    library_->state(term_, raw_.get());
    state_ = {raw_->cols,  raw_->rows,           raw_->cursor_row, raw_->cursor_shape,
              raw_->modes, raw_->display_offset, raw_->default_bg};
    notifyListeners();
}

void FfiTerminalModel::feed(crypto::ByteSpan bytes) {
    if (bytes.empty()) return;
    library_->feed(term_, bytes);
    changed();
}

void FfiTerminalModel::reset(uint16_t cols, uint16_t rows) {
    library_->reset(term_, cols, rows);
    changed();
}

void FfiTerminalModel::resize(uint16_t cols, uint16_t rows) {
    // Compared with the cached state, so repeating the present size causes neither a library call
    // nor a notification.
    if (cols == state_.cols && rows == state_.rows) return;
    library_->resize(term_, cols, rows);
    changed();
}

void FfiTerminalModel::scroll(int32_t lines) {
    if (lines == 0) return;
    library_->scroll(term_, lines);
    changed();
}

void FfiTerminalModel::scrollToBottom() {
    if (state_.displayOffset == 0) return;
    library_->scrollToBottom(term_);
    changed();
}

ffi::Bytes FfiTerminalModel::takeReplies() {
    return library_->takeReplies(term_);
}

std::span<const uint32_t> FfiTerminalModel::cells() {
    const std::size_t need = std::size_t{state_.cols} * state_.rows * VELMARIN_TERM_CELL_WORDS;
    // A screen of 80 x 24 needs 7680 words. After a shrink the larger buffer stays, so the library
    // is told capacity_ while the returned span covers only need.
    if (capacity_ < need) {
        cells_ = std::make_unique<uint32_t[]>(need);
        capacity_ = need;
    }
    library_->snapshot(term_, cells_.get(), static_cast<intptr_t>(capacity_));
    return {cells_.get(), need};
}

std::string FfiTerminalModel::cellText(uint16_t row, uint16_t col) {
    return library_->cellText(term_, row, col);
}

void FfiTerminalModel::dispose() {
    if (!disposed_) {
        disposed_ = true;
        library_->free(term_);
        term_ = nullptr;
        raw_.reset();
        cells_.reset();
        capacity_ = 0;
    }
    TerminalModel::dispose();
}

}  // namespace velmarin::shells
