// Cells, lines and the ring of lines that holds the screen and its history.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cell_arena.h"
#include "cell_store.h"
#include "palette.h"
#include "pen_table.h"

namespace velmarin::term {

// Pen flag bits. The low four match the snapshot's attribute bits.
enum CellFlag : std::uint16_t {
    kBold = 0x01,
    kItalic = 0x02,
    kUnderline = 0x04,  // any underline style; the style is in kUnderlineStyleMask
    kStrike = 0x08,
    kDim = 0x100,
    kInverse = 0x200,
    kHidden = 0x400,
    kBlink = 0x800,
};
inline constexpr std::uint16_t kUnderlineStyleShift = 13;
inline constexpr std::uint16_t kUnderlineStyleMask = 0x7 << kUnderlineStyleShift;

// Bits of a cell's own, below its pen's index. Shifted left by four, the
// first three are the snapshot's attribute bits 0x10, 0x20 and 0x40.
enum CellBit : std::uint32_t {
    kWide = 0x1,
    kSpacer = 0x2,         // right half of a wide character, or a leading spacer
    kMarks = 0x4,          // zero-width characters are attached
    kLeadingSpacer = 0x8,  // the empty last cell before a wide character that wrapped
};
inline constexpr int kPenShift = 4;
inline constexpr std::uint32_t kCellBits = (1u << kPenShift) - 1;

// Eight bytes, so that a feed moves half the memory it would with the
// colours in the cell: the pen (colours and renditions) is an index into
// the terminal's PenTable. Pen 0 is the default pen, so a default blank is
// a space and zero.
struct Cell {
    char32_t ch = U' ';
    std::uint32_t look = 0;  // pen index << kPenShift | CellBit

    std::uint32_t pen() const { return look >> kPenShift; }
    bool operator==(const Cell&) const = default;
};
static_assert(sizeof(Cell) == 8);

// *out = pen with ch = cp (pen.ch is 0), in one 8-byte store.
inline void storeCell(Cell* out, const Cell& pen, char32_t cp) {
    *out = Cell{cp, pen.look};
}

// storeAsciiCells, with runs of up to seven cells (words, mostly) written
// in place.
inline void storeAscii(Cell* out, const std::uint8_t* s, std::size_t n, const Cell& pen) {
    if (n >= 8) {
        storeAsciiCells(out, s, n, pen);
        return;
    }
    // The pen is read once: the stores could alias it.
    const std::uint32_t look = pen.look;
#if defined(__SSE2__)
    if (n >= 4) {
        // The first four cells and the last four, overlapping, without a
        // loop whose end random lengths mispredict.
        const __m128i looks = _mm_set1_epi32(static_cast<int>(look));
        auto four = [&](Cell* at, const std::uint8_t* from) {
            std::uint32_t bytes;
            __builtin_memcpy(&bytes, from, 4);
            const __m128i zero = _mm_setzero_si128();
            const __m128i chars = _mm_unpacklo_epi16(
                _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(bytes)), zero), zero);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_unpacklo_epi32(chars, looks));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 2), _mm_unpackhi_epi32(chars, looks));
        };
        four(out, s);
        four(out + n - 4, s + n - 4);
        return;
    }
#endif
    for (std::size_t i = 0; i < n; ++i)
        out[i] = Cell{s[i], look};
}

// A zero-width character attached to the cell at col.
struct Mark {
    std::uint16_t col;
    char32_t ch;
};

// A line's marks in arrival order, with the few operations of a vector that
// lines need: appending one is a store and a count where the vector's
// push_back took a call.
class MarkList {
public:
    MarkList() = default;
    MarkList(const MarkList& other) { copyFrom(other); }
    MarkList(MarkList&& other) noexcept { take(other); }
    MarkList& operator=(const MarkList& other) {
        if (this != &other) {
            size_ = 0;
            copyFrom(other);
        }
        return *this;
    }
    MarkList& operator=(MarkList&& other) noexcept {
        if (this != &other) {
            std::free(data_);
            take(other);
        }
        return *this;
    }
    ~MarkList() { std::free(data_); }

    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    const Mark* begin() const { return data_; }
    const Mark* end() const { return data_ + size_; }
    Mark* begin() { return data_; }
    Mark* end() { return data_ + size_; }
    void clear() { size_ = 0; }
    void push_back(Mark m) {
        if (size_ == capacity_) grow();
        data_[size_++] = m;
    }
    template <typename Pred>
    void eraseIf(Pred pred) {
        std::uint32_t kept = 0;
        for (std::uint32_t i = 0; i < size_; ++i) {
            if (!pred(data_[i])) data_[kept++] = data_[i];
        }
        size_ = kept;
    }

private:
    void grow() {
        const std::uint32_t next = capacity_ == 0 ? 8 : capacity_ * 2;
        auto* grown = static_cast<Mark*>(std::realloc(data_, next * sizeof(Mark)));
        if (grown == nullptr) throw std::bad_alloc();
        data_ = grown;
        capacity_ = next;
    }
    void copyFrom(const MarkList& other) {
        for (const Mark& m : other)
            push_back(m);
    }
    void take(MarkList& other) {
        data_ = other.data_;
        size_ = other.size_;
        capacity_ = other.capacity_;
        other.data_ = nullptr;
        other.size_ = other.capacity_ = 0;
    }

    Mark* data_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = 0;
};

// Marks per cell beyond this are dropped, so a stream of combining
// characters cannot grow a line without bound.
inline constexpr std::size_t kMaxMarksPerCell = 16;

using CellVector = std::vector<Cell, ArenaAllocator<Cell>>;

struct Line {
    Line() = default;
    explicit Line(CellArena* arena) : cells(ArenaAllocator<Cell>(arena)) {}

    CellVector cells;
    MarkList marks;
    bool wrapped = false;  // the text continues on the next line (soft wrap)
    // Cells from extent on are default blanks, so that clearing a recycled
    // line touches only what was written; every mark lies below it.
    int extent = 0;

    // Records a write of cells below to.
    void touch(int to) {
        if (to > extent) extent = to;
    }

    // keep: cells [0, keep) may be left as they are, since the caller
    // overwrites them next.
    void reset(int cols, const Cell& blank, int keep = 0) {
        if (static_cast<int>(cells.size()) != cols || !(blank == Cell())) {
            resetSlow(cols, blank);
            return;
        }
        // Only what was written needs blanking.
        const int from = keep > 0 ? keep : 0;
        const int to = extent < cols ? extent : cols;
        if (from < to) fillCells(cells.data() + from, static_cast<std::size_t>(to - from), blank);
        extent = 0;
        marks.clear();
        wrapped = false;
    }
    // Blanks [from, to) and drops their marks.
    void erase(int from, int to, const Cell& blank);
    void dropMarks(int from, int to) {
        // Lines hold few marks: look before erasing.
        for (const Mark& m : marks) {
            if (m.col >= from && m.col < to) {
                dropMarksSlow(from, to);
                return;
            }
        }
    }
    // Moves marks at col >= from by delta; drops those that leave [0, cols).
    void shiftMarks(int from, int delta, int cols);
    bool isBlank() const;

private:
    void dropMarksSlow(int from, int to);
    void resetSlow(int cols, const Cell& blank);

public:
};

// A cursor position that reflow maps to the new layout.
struct GridPos {
    int x = 0;
    int y = 0;
};

// Screen rows plus up to maxHistory lines of history, kept in one ring so
// that scrolling a full screen moves no cells: the top line turns into
// history and the oldest history line is recycled as the new bottom line.
class Grid {
public:
    Grid(int cols, int rows, std::size_t maxHistory);
    Grid(const Grid&) = delete;
    Grid& operator=(const Grid&) = delete;

    int cols() const { return cols_; }
    int rows() const { return rows_; }
    std::size_t history() const { return count_ - static_cast<std::size_t>(rows_); }
    std::size_t maxHistory() const { return maxHistory_; }
    // Where the lines' cells come from; none without history.
    const CellArena* arena() const { return arena_.get(); }

    // Screen row y (0..rows-1).
    Line& row(int y) { return ring_[slot(history() + static_cast<std::size_t>(y))]; }
    const Line& row(int y) const { return ring_[slot(history() + static_cast<std::size_t>(y))]; }
    // Line i in [-history, rows): negative indices are history, -1 the newest.
    const Line& line(long i) const {
        return ring_[slot(static_cast<std::size_t>(static_cast<long>(history()) + i))];
    }

    // Scrolls rows [top, bottom] up by n, blank lines entering at the bottom.
    // With toHistory (the region is the whole screen) the lines leaving the
    // top are kept as history. The first keep cells of the last line
    // entering may be left unblanked: the caller overwrites them next.
    void scrollUp(int top, int bottom, int n, const Cell& blank, bool toHistory, int keep = 0) {
        // Output scrolling with history full, the common case, stays inline.
        if (n == 1 && toHistory && top == 0 && bottom == rows_ - 1 && maxHistory_ > 0 &&
            count_ == static_cast<std::size_t>(rows_) + maxHistory_) {
            recycleOldest(blank, keep);
            return;
        }
        scrollUpSlow(top, bottom, n, blank, toHistory, keep);
    }
    void scrollDown(int top, int bottom, int n, const Cell& blank);
    void clearHistory();

    // Calls f on every cell the grid keeps, in lines shown or not.
    template <typename F>
    void forEachCell(F&& f) {
        for (Line& l : ring_) {
            for (Cell& c : l.cells)
                f(c);
        }
    }

    // New size without re-wrapping (the alternate screen): lines are cut or
    // padded; rows leave at the bottom unless the cursor would fall off.
    void resizeCut(int cols, int rows, const Cell& blank, GridPos& cursor);
    // New size re-wrapping soft-wrapped lines to the new width.
    void reflow(int cols, int rows, const Cell& blank, GridPos& cursor);

private:
    std::size_t slot(std::size_t i) const {
        std::size_t s = start_ + i;
        return s >= ringSize_ ? s - ringSize_ : s;
    }
    void scrollUpSlow(int top, int bottom, int n, const Cell& blank, bool toHistory, int keep);
    // History is full: the oldest line becomes the new bottom line.
    void recycleOldest(const Cell& blank, int keep) {
        ring_[start_].reset(cols_, blank, keep);
        start_ = start_ + 1 == ringSize_ ? 0 : start_ + 1;
        // The lines to recycle next are cold: fetch the cells six lines
        // ahead and the header of the line after those, so that they
        // arrive in time even for short lines.
        constexpr std::size_t kAhead = 6;
        if (ringSize_ <= 2 * kAhead + 1) return;  // small enough to stay cached
        __builtin_prefetch(&ring_[slot(2 * kAhead + 1)], 1);
        const Line& next = ring_[slot(kAhead)];
        const char* cells = reinterpret_cast<const char*>(next.cells.data());
        const std::size_t bytes = static_cast<std::size_t>(next.extent) * sizeof(Cell);
        const char* end = cells + (bytes < 1280 ? bytes : 1280);
        for (; cells < end; cells += 64)
            __builtin_prefetch(cells, 1);
    }
    void grow();
    void rebuild(std::vector<Line>&& lines, int cols, int rows);

    // Before the lines, which free their cells into it. None without
    // history: a screen's few lines would not fill a block.
    std::unique_ptr<CellArena> arena_;
    int cols_;
    int rows_;
    std::size_t maxHistory_;
    std::vector<Line> ring_;
    std::size_t ringSize_ = 0;  // ring_.size(), which costs a division
    std::size_t start_ = 0;     // slot of the oldest line
    std::size_t count_ = 0;     // history + rows
};

}  // namespace velmarin::term
