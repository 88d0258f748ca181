// The C interface of the terminal core.
#include <velmarin_term.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "terminal.h"

using velmarin::term::Event;
using velmarin::term::EventSink;
using velmarin::term::Terminal;

namespace {

constexpr std::uint32_t kVersion = 1;
// A larger request is cut down to this by the constructor, not refused: 250000 lines become
// 100000.
constexpr std::uint32_t kMaxScrollback = 100000;
constexpr int32_t kOk = 0;
constexpr int32_t kBadArgument = 1;
constexpr int32_t kOutOfRange = 2;
// What guarded returns for an exception other than std::bad_alloc.
constexpr int32_t kCaught = 99;
// A host that floods queries while nobody takes the replies must not grow
// memory without bound: replies beyond these limits are dropped whole.
constexpr std::size_t kMaxPendingEvents = 16384;
// Tested before a reply is appended, so the reply that crosses the limit is still kept whole and
// the string can end somewhat above 1 MiB.
constexpr std::size_t kMaxReplyBytes = 1u << 20;

// The sink the core reports to. Shared with the core, so guarded.
class EventQueue final : public EventSink {
public:
    // Queries and write-backs wait here in order of arrival until velmarin_term_feed takes them
    // and turns them into reply bytes. Bells are only counted, and other kinds are ignored.
    void onEvent(Event&& event) override {
        std::lock_guard lock(mutex_);
        // Nothing sets broken_ back to false, so after one failed push the queue stays deaf and
        // bells() reports 0.
        if (broken_) return;
        try {
            switch (event.kind) {
                case Event::Kind::kColorQuery:
                case Event::Kind::kSizeQuery:
                case Event::Kind::kWriteBack:
                    // When the queue is full the newest event is the one lost; those already
                    // waiting keep their place.
                    if (pending_.size() < kMaxPendingEvents) pending_.push_back(std::move(event));
                    break;
                case Event::Kind::kBell:
                    // The count stops at its maximum, where an increment would wrap it to 0 and
                    // look like no bells at all.
                    if (bells_ != std::numeric_limits<std::uint32_t>::max()) ++bells_;
                    break;
                default:
                    break;
            }
        } catch (...) {
            broken_ = true;
            throw;
        }
    }

    // Swapping under the lock hands over the whole batch without copying events and leaves
    // pending_ empty, so the caller can work through it unlocked. The bell count is not touched.
    std::vector<Event> take() {
        std::lock_guard lock(mutex_);
        std::vector<Event> out;
        out.swap(pending_);
        return out;
    }

    std::uint32_t bells() {
        std::lock_guard lock(mutex_);
        return broken_ ? 0 : bells_;
    }

private:
    std::mutex mutex_;
    std::vector<Event> pending_;
    std::uint32_t bells_ = 0;
    bool broken_ = false;
};

// The upper limits also keep size arithmetic small: 1000 x 1000 cells at four words each is
// 4000000 words for a snapshot.
bool validSize(std::uint16_t cols, std::uint16_t rows) {
    return cols >= 1 && cols <= 1000 && rows >= 1 && rows <= 1000;
}

// Null fails too, so callers need no test of their own for it. Address 0x1004 passes for a = 4 and
// fails for a = 8.
template <typename T>
bool aligned(const T* p, std::size_t a) {
    return p != nullptr && reinterpret_cast<std::uintptr_t>(p) % a == 0;
}

// A steady clock, because the core compares times of different feeds to end a synchronized update;
// a change of the wall clock must not stretch or cut that bound.
std::uint64_t monotonicMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Bytes in a buffer of exactly their length; {NULL, 0} when empty.
TermBuf handOver(const std::string& bytes) {
    if (bytes.empty()) return TermBuf{nullptr, 0};
    // malloc, since velmarin_term_buf_free releases the bytes with std::free; memory from new[]
    // could not be freed that way.
    auto* data = static_cast<std::uint8_t*>(std::malloc(bytes.size()));
    if (data == nullptr) std::abort();  // out of memory ends the process
    std::memcpy(data, bytes.data(), bytes.size());
    return TermBuf{data, bytes.size()};
}

// Keeps C++ exceptions from crossing into the C caller by turning them into a status. Running out
// of memory ends the process instead. What f changed before it threw stays changed.
template <typename F>
int32_t guarded(F&& f) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        std::abort();
    } catch (...) {
        return kCaught;
    }
}

}  // namespace

// What the host's opaque pointer refers to: the terminal, the queue it reports to, and the
// settings that must survive a reset.
struct VelmarinTerm {
    // The body runs after the member initialisers, so defaultFg and defaultBg already hold their
    // values when they are passed on.
    VelmarinTerm(std::uint16_t cols, std::uint16_t rows, std::uint32_t scrollbackLines)
        : scrollback(std::min(scrollbackLines, kMaxScrollback)) {
        term = std::make_unique<Terminal>(cols, rows, scrollback, &events);
        term->setDefaultColors(defaultFg, defaultBg);
    }

    EventQueue events;  // outlives the terminal that reports to it
    std::unique_ptr<Terminal> term;
    std::string replies;
    // Kept after clamping so that velmarin_term_reset can build the new terminal with the same
    // history limit.
    std::uint64_t scrollback;
    // Reported by velmarin_term_state so that a host can tell whether to redraw. It counts calls,
    // not visible differences: a scroll that moves nothing still adds one.
    std::uint64_t changes = 0;
    std::uint32_t defaultFg = 0xE5E5E5;
    std::uint32_t defaultBg = 0x1E1E1E;
};

extern "C" {

// The visibility attribute keeps the symbol exported even when the library is built with hidden
// symbols by default.
__attribute__((visibility("default"))) uint32_t velmarin_term_version(void) {
    return kVersion;
}

// The caller owns the result and gives it back through velmarin_term_free. Null means a size
// outside 1 to 1000 or an exception other than lack of memory.
__attribute__((visibility("default"))) VelmarinTerm* velmarin_term_new(uint16_t cols, uint16_t rows,
                                                                       uint32_t scrollback) {
    if (!validSize(cols, rows)) return nullptr;
    try {
        return new VelmarinTerm(cols, rows, scrollback);
    } catch (const std::bad_alloc&) {
        std::abort();
    } catch (...) {
        return nullptr;
    }
}

__attribute__((visibility("default"))) void velmarin_term_free(VelmarinTerm* t) {
    // Deleting null does nothing, so a failed velmarin_term_new needs no special case in the host.
    delete t;
}

__attribute__((visibility("default"))) int32_t velmarin_term_reset(VelmarinTerm* t, uint16_t cols,
                                                                   uint16_t rows) {
    if (t == nullptr || !validSize(cols, rows)) return kBadArgument;
    return guarded([&] {
        // Built completely before the old terminal is replaced: if this throws, the handle still
        // holds a working terminal.
        auto fresh = std::make_unique<Terminal>(cols, rows, t->scrollback, &t->events);
        fresh->setDefaultColors(t->defaultFg, t->defaultBg);
        t->term = std::move(fresh);
        t->events.take();  // events of the old terminal die with it
        t->replies.clear();
        // The counter goes on from its old value; starting again at 0 could match a number the
        // host has already seen.
        ++t->changes;
        return kOk;
    });
}

__attribute__((visibility("default"))) int32_t velmarin_term_set_default_colors(VelmarinTerm* t,
                                                                                uint32_t fg,
                                                                                uint32_t bg) {
    if (t == nullptr) return kBadArgument;
    // Drops the top byte, so a colour passed with alpha, such as 0xFF102030, is stored as
    // 0x102030.
    t->defaultFg = fg & 0xFFFFFF;
    t->defaultBg = bg & 0xFFFFFF;
    t->term->setDefaultColors(t->defaultFg, t->defaultBg);
    ++t->changes;
    return kOk;
}

__attribute__((visibility("default"))) int32_t velmarin_term_feed(VelmarinTerm* t,
                                                                  const uint8_t* data,
                                                                  intptr_t len) {
    // A null pointer is accepted only together with a length of 0.
    if (t == nullptr || len < 0 || (data == nullptr && len != 0)) return kBadArgument;
    if (len == 0) return kOk;
    return guarded([&] {
        t->term->feed(data, static_cast<std::size_t>(len), monotonicMs());
        // Counted before the replies are formatted, so the change is recorded even if formatting
        // throws.
        ++t->changes;
        // The batch is taken after the core has consumed the input, and replies are appended in
        // the order the queries came. Events left over when the size limit stops the loop go away
        // with the batch.
        for (const Event& e : t->events.take()) {
            if (t->replies.size() >= kMaxReplyBytes) break;
            switch (e.kind) {
                case Event::Kind::kColorQuery:
                    t->replies +=
                        velmarin::term::formatColorReply(e, t->term->paletteColor(e.index));
                    break;
                case Event::Kind::kWriteBack:
                    t->replies += e.bytes;
                    break;
                case Event::Kind::kSizeQuery:
                    t->replies +=
                        velmarin::term::formatSizeReply(e, t->term->rows(), t->term->cols(), 0, 0);
                    break;
                default:
                    break;
            }
        }
        return kOk;
    });
}

__attribute__((visibility("default"))) int32_t velmarin_term_take_replies(VelmarinTerm* t,
                                                                          TermBuf* out) {
    if (t == nullptr || !aligned(out, 8)) return kBadArgument;
    return guarded([&] {
        *out = handOver(t->replies);
        // Cleared only after the bytes have been copied out. A second call with no feed between
        // gives {NULL, 0}.
        t->replies.clear();
        // Returns the storage as well, so one burst of replies does not hold up to a megabyte for
        // the rest of the session.
        t->replies.shrink_to_fit();
        return kOk;
    });
}

__attribute__((visibility("default"))) int32_t velmarin_term_resize(VelmarinTerm* t, uint16_t cols,
                                                                    uint16_t rows) {
    if (t == nullptr || !validSize(cols, rows)) return kBadArgument;
    return guarded([&] {
        t->term->resize(cols, rows);
        ++t->changes;
        return kOk;
    });
}

__attribute__((visibility("default"))) int32_t velmarin_term_scroll(VelmarinTerm* t,
                                                                    int32_t delta) {
    if (t == nullptr) return kBadArgument;
    return guarded([&] {
        // A positive delta moves the view back into history, a negative one towards the newest
        // lines.
        t->term->scroll(delta);
        ++t->changes;
        return kOk;
    });
}

__attribute__((visibility("default"))) int32_t velmarin_term_scroll_to_bottom(VelmarinTerm* t) {
    if (t == nullptr) return kBadArgument;
    return guarded([&] {
        t->term->scrollToBottom();
        ++t->changes;
        return kOk;
    });
}

__attribute__((visibility("default"))) int32_t velmarin_term_state(VelmarinTerm* t,
                                                                   TermStateC* out) {
    if (t == nullptr || !aligned(out, 8)) return kBadArgument;
    return guarded([&] {
        const Terminal& term = *t->term;
        const auto& m = term.modes();
        std::uint32_t modes = 0;
        if (m.appCursor) modes |= VELMARIN_TERM_MODE_APP_CURSOR;
        if (m.appKeypad) modes |= VELMARIN_TERM_MODE_APP_KEYPAD;
        if (m.bracketedPaste) modes |= VELMARIN_TERM_MODE_BRACKETED_PASTE;
        if (term.altScreen()) modes |= VELMARIN_TERM_MODE_ALT_SCREEN;
        // The four tracking modes share one bit: the host learns that the program wants mouse
        // reports, not which kind.
        if (m.mouseX10 || m.mouseClick || m.mouseDrag || m.mouseMotion) {
            modes |= VELMARIN_TERM_MODE_MOUSE;
        }
        if (m.sgrMouse) modes |= VELMARIN_TERM_MODE_SGR_MOUSE;
        if (m.focus) modes |= VELMARIN_TERM_MODE_FOCUS;
        if (m.cursorShown) modes |= VELMARIN_TERM_MODE_CURSOR_SHOWN;

        const long viewRow =
            static_cast<long>(term.cursorLine()) + static_cast<long>(term.displayOffset());
        const std::uint32_t bells = t->events.bells();
        // Padding is left as the caller had it.
        out->cols = static_cast<std::uint16_t>(term.cols());
        out->rows = static_cast<std::uint16_t>(term.rows());
        out->cursor_col = static_cast<std::uint16_t>(term.cursorCol());
        out->cursor_row = viewRow < term.rows() ? static_cast<int32_t>(viewRow) : -1;
        // A cursor hidden by its mode overrides whatever shape is set.
        out->cursor_shape = m.cursorShown ? static_cast<std::uint8_t>(term.cursorShape())
                                          : static_cast<std::uint8_t>(VELMARIN_TERM_CURSOR_HIDDEN);
        out->modes = modes;
        out->display_offset = static_cast<std::uint32_t>(term.displayOffset());
        out->history_lines = static_cast<std::uint32_t>(term.historyLines());
        out->bell_count = bells;
        out->change_counter = t->changes;
        // The stored colour has no alpha, so an opaque one is added: 0x1E1E1E goes out as
        // 0xFF1E1E1E.
        out->default_bg = 0xFF000000u | t->defaultBg;
        return kOk;
    });
}

__attribute__((visibility("default"))) int32_t velmarin_term_snapshot(VelmarinTerm* t,
                                                                      uint32_t* cells,
                                                                      intptr_t count) {
    // The largest count whose size in bytes still fits a signed 64-bit number: (2^61 - 1) * 4 =
    // 2^63 - 4.
    constexpr std::int64_t kMaxCount = (std::int64_t{1} << 61) - 1;
    if (t == nullptr || count < 0 || static_cast<std::int64_t>(count) > kMaxCount ||
        !aligned(cells, 4)) {
        return kBadArgument;
    }
    return guarded([&] {
        // Done before the size test, so a buffer that is too small comes back zeroed along with
        // kOutOfRange, not with stale cells.
        std::memset(cells, 0, static_cast<std::size_t>(count) * sizeof(std::uint32_t));
        // Four words per cell: an 80 x 24 screen needs 7680. Widened first so the product is
        // computed in 64 bits.
        const auto needed = static_cast<std::int64_t>(t->term->cols()) * t->term->rows() * 4;
        if (count < needed) return kOutOfRange;
        t->term->snapshot(cells);
        return kOk;
    });
}

__attribute__((visibility("default"))) int32_t velmarin_term_cell_text(VelmarinTerm* t,
                                                                       uint16_t row, uint16_t col,
                                                                       TermBuf* out) {
    // Row and column are unsigned, so only the upper bounds need a test.
    if (t == nullptr || row >= t->term->rows() || col >= t->term->cols()) return kBadArgument;
    return guarded([&] {
        const std::string text = t->term->cellText(row, col);
        if (!aligned(out, 8)) return kBadArgument;
        *out = handOver(text);
        return kOk;
    });
}

__attribute__((visibility("default"))) int32_t velmarin_term_screen_text(VelmarinTerm* t,
                                                                         TermBuf* out) {
    if (t == nullptr || !aligned(out, 8)) return kBadArgument;
    return guarded([&] {
        *out = handOver(t->term->screenText());
        return kOk;
    });
}

__attribute__((visibility("default"))) void velmarin_term_buf_free(TermBuf buf) {
    // The empty buffer made by handOver owns no memory. Others must be passed here exactly once.
    if (buf.data == nullptr || buf.len == 0) return;
    std::free(buf.data);
}

}  // extern "C"
