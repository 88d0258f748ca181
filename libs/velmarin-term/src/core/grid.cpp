/*
 * Keeps history and screen as one ring of lines, oldest first, in which the last rows_ of the
 * count_ lines in use are the screen. Scrolling the whole screen moves the ring's start or its
 * count, while scrolling a region swaps whole lines, so cells are not copied one by one. Both
 * kinds of resize, and clearing the history, collect the surviving lines in a new vector and pass
 * it to rebuild, which starts the ring afresh. Each line also carries marks tied to columns and an
 * extent beyond which its cells are default ones, and both must follow every change to the cells.
 */
#include "grid.h"

#include <algorithm>
#include <utility>

#include "cell_store.h"

namespace velmarin::term {

// Extent bounds the cells that may differ from a default Cell. A coloured blank differs
// everywhere, so the whole width counts.
void Line::resetSlow(int cols, const Cell& blank) {
    cells.assign(static_cast<std::size_t>(cols), blank);
    extent = blank == Cell() ? 0 : cols;
    marks.clear();
    wrapped = false;
}

// Clears columns from up to but not including to, clipped to the line. Erasing with a default
// blank leaves extent as it was, so extent is an upper bound and not the exact end of the text.
void Line::erase(int from, int to, const Cell& blank) {
    from = std::max(from, 0);
    to = std::min(to, static_cast<int>(cells.size()));
    if (from >= to) return;
    std::fill(cells.begin() + from, cells.begin() + to, blank);
    if (!(blank == Cell())) touch(to);
    dropMarks(from, to);
}

void Line::dropMarksSlow(int from, int to) {
    marks.eraseIf([&](const Mark& m) { return m.col >= from && m.col < to; });
}

// Marks that would leave the line go first, so the narrowing to 16 bits below cannot wrap. With 80
// columns and delta 2, a mark at 77 moves to 79 and one at 78 is dropped.
void Line::shiftMarks(int from, int delta, int cols) {
    if (marks.empty()) return;
    marks.eraseIf([&](const Mark& m) {
        if (m.col < from) return false;
        const int c = m.col + delta;
        return c < 0 || c >= cols;
    });
    for (auto& m : marks) {
        if (m.col >= from) m.col = static_cast<std::uint16_t>(m.col + delta);
    }
}

// Cells past extent are known to be default and are not read. A mark makes the line count as text
// even if its cells are blank.
bool Line::isBlank() const {
    if (!marks.empty()) return false;
    const Cell blank;
    const auto end = cells.begin() + std::min(extent, static_cast<int>(cells.size()));
    return std::all_of(cells.begin(), end, [&](const Cell& c) { return c == blank; });
}

Grid::Grid(int cols, int rows, std::size_t maxHistory)
    : arena_(maxHistory > 0 ? std::make_unique<CellArena>() : nullptr),
      cols_(cols),
      rows_(rows),
      maxHistory_(maxHistory) {
    // Only the screen's lines exist at first; room for history is added by grow as output scrolls.
    ring_.reserve(static_cast<std::size_t>(rows));
    for (int y = 0; y < rows; ++y)
        ring_.emplace_back(arena_.get());
    ringSize_ = ring_.size();
    const Cell blank;
    for (auto& l : ring_)
        l.reset(cols, blank);
    count_ = static_cast<std::size_t>(rows);
}

// Doubles the ring, from at least 64 lines up to the screen plus the full history. With 24 rows
// and 10000 lines of history it goes from 24 to 64, 128 and so on to 8192, then 10024. Lines are
// moved in logical order, which is why start_ returns to 0.
void Grid::grow() {
    const std::size_t limit = static_cast<std::size_t>(rows_) + maxHistory_;
    const std::size_t cap = std::min(limit, std::max<std::size_t>(ring_.size() * 2, 64));
    std::vector<Line> next;
    next.reserve(cap);
    for (std::size_t i = 0; i < count_; ++i)
        next.push_back(std::move(ring_[slot(i)]));
    while (next.size() < cap)
        next.emplace_back(arena_.get());
    ring_ = std::move(next);
    ringSize_ = ring_.size();
    start_ = 0;
}

void Grid::scrollUpSlow(int top, int bottom, int n, const Cell& blank, bool toHistory, int keep) {
    n = std::min(n, bottom - top + 1);
    if (n <= 0) return;
    if (toHistory && maxHistory_ > 0 && top == 0 && bottom == rows_ - 1) {
        const std::size_t limit = static_cast<std::size_t>(rows_) + maxHistory_;
        for (int k = 0; k < n; ++k) {
            // Only the line that ends up at the bottom gets keep; the ones scrolled past it are
            // reset with 0.
            const int kept = k == n - 1 ? keep : 0;
            if (count_ < limit) {
                // The ring may still hold spare lines from the last growth, so it grows only when
                // all are in use.
                if (count_ == ring_.size()) grow();
                ring_[slot(count_)].reset(cols_, blank, kept);
                ++count_;
            } else {
                recycleOldest(blank, kept);
            }
        }
        return;
    }
    // The ring must hold exactly the screen: with spare lines in it, stepping start_ would bring
    // one of those into view.
    if (top == 0 && bottom == rows_ - 1 && count_ == static_cast<std::size_t>(rows_) &&
        ring_.size() == count_) {
        // A whole screen without history turns like a wheel.
        for (int k = 0; k < n; ++k) {
            ring_[start_].reset(cols_, blank, k == n - 1 ? keep : 0);
            start_ = start_ + 1 == ring_.size() ? 0 : start_ + 1;
        }
        return;
    }
    // Going down the region carries the old top lines to the bottom, where they are cleared. For
    // rows 2 to 5 and n = 1 the swaps are 2-3, 3-4 and 4-5, which leaves the old row 2 in row 5.
    for (int y = top; y + n <= bottom; ++y)
        std::swap(row(y), row(y + n));
    for (int y = bottom - n + 1; y <= bottom; ++y)
        row(y).reset(cols_, blank, y == bottom ? keep : 0);
}

void Grid::scrollDown(int top, int bottom, int n, const Cell& blank) {
    n = std::min(n, bottom - top + 1);
    if (n <= 0) return;
    if (top == 0 && bottom == rows_ - 1 && count_ == static_cast<std::size_t>(rows_) &&
        ring_.size() == count_) {
        for (int k = 0; k < n; ++k) {
            // Stepping back first makes the old bottom line the new top one, which is then
            // cleared.
            start_ = start_ == 0 ? ring_.size() - 1 : start_ - 1;
            ring_[start_].reset(cols_, blank);
        }
        return;
    }
    for (int y = bottom; y - n >= top; --y)
        std::swap(row(y), row(y - n));
    for (int y = top; y < top + n; ++y)
        row(y).reset(cols_, blank);
}

// The history lines stay behind in the old ring and are freed when rebuild replaces it.
void Grid::clearHistory() {
    std::vector<Line> screen;
    screen.reserve(static_cast<std::size_t>(rows_));
    for (int y = 0; y < rows_; ++y)
        screen.push_back(std::move(row(y)));
    rebuild(std::move(screen), cols_, rows_);
}

// Takes lines oldest first, each cols wide and at least rows of them; the last rows become the
// screen. The history limit is not applied here, so callers trim beforehand.
void Grid::rebuild(std::vector<Line>&& lines, int cols, int rows) {
    cols_ = cols;
    rows_ = rows;
    ring_ = std::move(lines);
    ringSize_ = ring_.size();
    start_ = 0;
    count_ = ring_.size();
}

// Cuts or pads each row without re-wrapping. Only screen rows are carried over.
void Grid::resizeCut(int cols, int rows, const Cell& blank, GridPos& cursor) {
    std::vector<Line> lines;
    lines.reserve(static_cast<std::size_t>(rows));
    // Rows leave at the top only as far as needed to keep the cursor.
    const int dropTop = std::max(0, cursor.y - (rows - 1));
    // Going from 24 rows to 10 with the cursor on row 15, dropTop is 6, rows 6 to 15 stay and the
    // cursor lands on row 9. With the cursor on row 3 nothing leaves at the top and rows 10 to 23
    // are lost.
    for (int y = dropTop; y < rows_ && y - dropTop < rows; ++y) {
        Line l = std::move(row(y));
        l.cells.resize(static_cast<std::size_t>(cols), blank);
        l.extent = std::min(l.extent, cols);
        if (!(blank == Cell())) l.touch(cols);
        // The upper bound lies beyond any 16-bit column, so every mark from cols on goes.
        l.dropMarks(cols, 1 << 16);
        // A wide character cut in half loses its left half too.
        if (!l.cells.empty() && (l.cells.back().look & kWide)) l.erase(cols - 1, cols, blank);
        l.wrapped = false;
        lines.push_back(std::move(l));
    }
    while (static_cast<int>(lines.size()) < rows) {
        lines.emplace_back(arena_.get());
        lines.back().reset(cols, blank);
    }
    cursor.y = std::clamp(cursor.y - dropTop, 0, rows - 1);
    cursor.x = std::clamp(cursor.x, 0, cols - 1);
    rebuild(std::move(lines), cols, rows);
}

// Joins soft-wrapped lines into logical ones and wraps those again at the new width, following the
// cursor by its offset within its logical line.
void Grid::reflow(int cols, int rows, const Cell& blank, GridPos& cursor) {
    const Cell plain;
    const long cursorLine = static_cast<long>(history()) + cursor.y;
    std::vector<Line> out;
    out.reserve(count_ + static_cast<std::size_t>(rows));
    long newCursorRow = 0;
    int newCursorCol = 0;

    std::vector<Cell> cells;
    std::vector<std::pair<std::size_t, char32_t>> marks;
    long i = 0;
    const long total = static_cast<long>(count_);
    if (cols == cols_) {
        // Same width: every line keeps its cells; only the split between
        // history and screen moves.
        for (long k = 0; k < total; ++k)
            out.push_back(std::move(ring_[slot(static_cast<std::size_t>(k))]));
        newCursorRow = cursorLine;
        newCursorCol = cursor.x;
        i = total;
    }
    while (i < total) {
        // Gather one logical line: a run of soft-wrapped lines.
        cells.clear();
        marks.clear();
        long cursorOffset = -1;
        for (;;) {
            Line& l = ring_[slot(static_cast<std::size_t>(i))];
            const std::size_t base = cells.size();
            std::size_t len = l.cells.size();
            // This spacer only filled the last column because a wide character did not fit there.
            // Kept, it would turn up in the middle of the joined text.
            if (l.wrapped && len > 0 && (l.cells[len - 1].look & kLeadingSpacer)) --len;
            if (i == cursorLine) cursorOffset = static_cast<long>(base) + cursor.x;
            cells.insert(cells.end(), l.cells.begin(), l.cells.begin() + static_cast<long>(len));
            for (const Mark& m : l.marks) {
                if (m.col < len) marks.emplace_back(base + m.col, m.ch);
            }
            const bool more = l.wrapped && i + 1 < total;
            l = Line();  // release memory as we go
            ++i;
            if (!more) break;
        }
        // Trailing cells that look like a fresh screen carry nothing, except
        // up to the cursor, which must land on a cell.
        std::size_t used = cells.size();
        while (used > 0 && cells[used - 1] == plain)
            --used;
        for (const auto& m : marks)
            used = std::max(used, m.first + 1);
        if (cursorOffset >= 0) used = std::max(used, static_cast<std::size_t>(cursorOffset) + 1);
        cells.resize(used, plain);

        // Re-wrap into lines of the new width.
        std::size_t pos = 0;
        std::size_t mi = 0;
        // The body runs at least once, so an empty logical line still gives one row.
        do {
            Line l(arena_.get());
            l.reset(cols, plain);
            int x = 0;
            while (pos < cells.size() && x < cols) {
                const Cell& c = cells[pos];
                // At width 5, a wide character reached at x = 4 leaves a leading spacer in column
                // 4 and starts the next row, as pos has not moved.
                if ((c.look & kWide) && x == cols - 1) {
                    if (cols < 2) {  // a one-column screen cannot hold it
                        ++pos;
                        if (pos < cells.size() && (cells[pos].look & kSpacer)) ++pos;
                        continue;
                    }
                    l.cells[static_cast<std::size_t>(x)].look = kSpacer | kLeadingSpacer;
                    ++x;
                    break;
                }
                if (static_cast<long>(pos) == cursorOffset) {
                    newCursorRow = static_cast<long>(out.size());
                    newCursorCol = x;
                }
                l.cells[static_cast<std::size_t>(x)] = c;
                while (mi < marks.size() && marks[mi].first == pos) {
                    l.marks.push_back(Mark{static_cast<std::uint16_t>(x), marks[mi].second});
                    ++mi;
                }
                ++pos;
                ++x;
            }
            l.touch(x);
            l.wrapped = pos < cells.size();
            out.push_back(std::move(l));
        } while (pos < cells.size());
    }

    // Blank lines below the cursor are dropped so that the text stays in view.
    while (static_cast<long>(out.size()) - 1 > newCursorRow && out.back().isBlank())
        out.pop_back();
    while (static_cast<int>(out.size()) < rows) {
        out.emplace_back(arena_.get());
        out.back().reset(cols, blank);
    }
    // With 1100 lines, 24 rows and a history limit of 1000, screenTop is 1076 and first is 76, so
    // the oldest 76 lines are dropped and 1024 kept.
    const std::size_t screenTop = out.size() - static_cast<std::size_t>(rows);
    const std::size_t first = screenTop > maxHistory_ ? screenTop - maxHistory_ : 0;
    std::vector<Line> kept;
    kept.reserve(out.size() - first);
    for (std::size_t k = first; k < out.size(); ++k)
        kept.push_back(std::move(out[k]));
    cursor.y = static_cast<int>(
        std::clamp<long>(newCursorRow - static_cast<long>(screenTop), 0, rows - 1));
    cursor.x = std::clamp(newCursorCol, 0, cols - 1);
    rebuild(std::move(kept), cols, rows);
}

}  // namespace velmarin::term
