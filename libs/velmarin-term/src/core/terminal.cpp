/*
 * Turns a host's output bytes into two screens of cells, a normal one with history and an
 * alternate one without. feed() hands the bytes to the parser together with the terminal, and the
 * methods here for text, controls, escape, CSI and OSC sequences move one shared cursor and write
 * to the grid that is active. Cells name their pen by an index into one table, so a changed cursor
 * pen must go through penChanged() before text is printed, and a compaction must rewrite the
 * indices in both grids. During a synchronized update bytes are held unparsed until the end
 * sequence, a timeout or a full buffer. Replies and notices leave as events, while snapshot(),
 * cellText() and screenText() read the lines in view.
 */
#include "terminal.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "cell_store.h"
#include "unicode.h"

namespace velmarin::term {

namespace {

// Held output is compared with these exact bytes, without the parser, so this is the one spelling
// that ends an update at once; an update closed in another way lasts until the timeout or the
// buffer limit in feed().
constexpr char kSyncEnd[] = "\x1b[?2026l";
// sizeof counts the terminating null, which the host does not send, so 8 bytes remain.
constexpr std::size_t kSyncEndLen = sizeof(kSyncEnd) - 1;

// DEC special graphics for 0x5F..0x7E.
constexpr char32_t kDecGraphics[32] = {
    U' ',      U'\u25C6', U'\u2592', U'\u2409', U'\u240C', U'\u240D', U'\u240A', U'\u00B0',
    U'\u00B1', U'\u2424', U'\u240B', U'\u2518', U'\u2510', U'\u250C', U'\u2514', U'\u253C',
    U'\u23BA', U'\u23BB', U'\u2500', U'\u23BC', U'\u23BD', U'\u251C', U'\u2524', U'\u2534',
    U'\u252C', U'\u2502', U'\u2264', U'\u2265', U'\u03C0', U'\u2260', U'\u00A3', U'\u00B7',
};

// A leading spacer carries kSpacer as well, but it is the blank that putCell() leaves in the last
// column when a wide character wraps, and it has no left half beside it. Both bits are therefore
// tested.
bool isRightHalf(const Cell& c) {
    return (c.look & (kSpacer | kLeadingSpacer)) == kSpacer;
}

// A zero-width character joins the cell before the cursor at x (the cursor's
// own under a pending wrap), the left half when that is a wide character.
inline void markCell(Line& line, int x, bool wrapPending, char32_t cp) {
    if (!wrapPending) {
        if (x == 0) return;  // nothing to attach to
        --x;
    }
    // The mark is stored under the left half's column, where cellText() looks for it.
    if (x > 0 && isRightHalf(line.cells[static_cast<std::size_t>(x)])) --x;
    const auto col = static_cast<std::uint16_t>(x);
    if (line.marks.size() >= kMaxMarksPerCell) {
        // Only a line with that many marks can have a cell that is full.
        std::size_t n = 0;
        for (const Mark& m : line.marks)
            n += m.col == col;
        // Marks past the limit are dropped, which bounds what a long stream of combining
        // characters can store for one cell.
        if (n >= kMaxMarksPerCell) return;
    }
    line.marks.push_back(Mark{col, cp});
    // The cell may lie past the extent, for instance after a cursor move over untouched blanks.
    // The extent has to cover it from now on, because the printing paths drop old marks only left
    // of the extent.
    line.touch(x + 1);
    line.cells[static_cast<std::size_t>(x)].look |= kMarks;
}

// Widens an 8-bit component to 16 bits by writing its two digits twice, which equals multiplying
// by 257: 0xAB gives "abab" and 0xFF gives "ffff", so full intensity stays full intensity.
void appendHex4(std::string& out, std::uint32_t component) {
    static constexpr char kHex[] = "0123456789abcdef";
    const char hi = kHex[(component >> 4) & 0xF];
    const char lo = kHex[component & 0xF];
    out.push_back(hi);
    out.push_back(lo);
    out.push_back(hi);
    out.push_back(lo);
}

// Parses a decimal number of at most 5 digits; -1 when s is not one.
int parseNumber(std::string_view s) {
    // Five digits keep v at 99999 or less, so the int cannot overflow; whether the number is in
    // range is left to the caller. An empty field gives -1 rather than 0, so a missing number is
    // not taken for index or code 0.
    if (s.empty() || s.size() > 5) return -1;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

// Cuts the first field off rest. Without a semicolon the field is all that is left and rest
// becomes empty; a trailing semicolon leaves rest empty too, so "a;" yields "a" and a loop on
// !rest.empty() does not see a last empty field.
std::string_view nextField(std::string_view& rest) {
    const std::size_t semi = rest.find(';');
    std::string_view field = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    return field;
}

}  // namespace

// Builds the answer to a colour query. query.bytes is the prefix stored with the event, such as
// "11" or "4;17", so that white for code 11 becomes ESC ] 11;rgb:ffff/ffff/ffff. The reply ends as
// the query did, with BEL or with ESC \.
std::string formatColorReply(const Event& query, std::uint32_t rgb) {
    std::string out = "\x1b]";
    out += query.bytes;
    out += ";rgb:";
    appendHex4(out, (rgb >> 16) & 0xFF);
    out.push_back('/');
    appendHex4(out, (rgb >> 8) & 0xFF);
    out.push_back('/');
    appendHex4(out, rgb & 0xFF);
    out += query.belTerminated ? "\x07" : "\x1b\\";
    return out;
}

// Both forms put the height before the width. With 24 rows of 16 pixels and 80 columns of 8, a
// pixel query is answered with ESC [ 4;384;640 t and the other kind with ESC [ 8;24;80 t.
std::string formatSizeReply(const Event& query, int rows, int cols, int cellWidth, int cellHeight) {
    if (query.pixels) {
        return "\x1b[4;" + std::to_string(rows * cellHeight) + ";" +
               std::to_string(cols * cellWidth) + "t";
    }
    return "\x1b[8;" + std::to_string(rows) + ";" + std::to_string(cols) + "t";
}

// The alternate grid is given no history, so scrolling back concerns the normal screen alone.
// penChanged() comes last to give penCell_ a valid look before the first byte is printed.
Terminal::Terminal(int cols, int rows, std::size_t scrollback, EventSink* sink)
    : sink_(sink), normalGrid_(cols, rows, scrollback), altGrid_(cols, rows, 0) {
    bottom_ = rows - 1;
    resetTabs();
    syncBuffer_.reserve(kSyncBufferSize);
    penChanged();
}

// Must run after a change to cursor_.pen: the printing paths copy penCell_ and do not look at the
// pen itself. Room is made before the pen is added, so that the index stored below belongs to the
// table as it is after a compaction.
void Terminal::penChanged() {
    // Room for the pen and a blank.
    if (!pens_.hasRoom(2)) makePenRoom();
    // Assigning the whole word also leaves the bits below the index, such as wide, spacer and
    // marks, at zero; the printing code sets those for each cell as needed.
    penCell_.look = pens_.add(cursor_.pen) << kPenShift;
}

// With 80 columns, 24 rows and 1000 lines of history, the normal grid has 81920 cells and the
// alternate one 1920. With the two extra that makes 83842, and the bound is 125763.
std::size_t Terminal::penBound() const {
    // Half as many pens again as the grids have cells, so that a compaction
    // frees at least a third of the table.
    const auto cells = [](const Grid& g) {
        // The factors are widened before they are multiplied, since columns times a long history
        // may not fit an int.
        return static_cast<std::size_t>(g.cols()) *
               (static_cast<std::size_t>(g.rows()) + g.maxHistory());
    };
    // The two extra are penCell_ and blankCell_, which hold pens outside the grids.
    const std::size_t all = cells(normalGrid_) + cells(altGrid_) + 2;
    return all + all / 2;
}

// Growing leaves the indices as they are, but a compaction renumbers them. A Cell copied into a
// local before this call may name another pen afterwards, so it must not be called in the middle
// of printing.
void Terminal::makePenRoom() {
    // A table small beside the cells grows without a look at them, so that
    // a terminal with a long history does not scan it while the table is
    // young; past that it is compacted.
    const std::size_t bound = penBound();
    // For a bound of 125763 the limit is 31440: a table of 4096 doubles to 8192, 16384 and 32768,
    // and from then on it is compacted.
    if (pens_.capacity() < bound / 4)
        pens_.grow();
    else
        compactPens(bound);
}

// Erased cells take the pen's background but not its foreground or renditions, so that an erase
// under an underlined pen leaves no underlines. The pen is added without asking for room here; the
// check for two in penChanged() counts it.
void Terminal::blankChanged() {
    blankBg_ = cursor_.pen.bg;
    blankCell_.look = pens_.add(Pen{kDefaultFg, blankBg_, 0}) << kPenShift;
}

// Gives the pens still in use new indices and rewrites each place that holds one. A place left out
// would silently show some other pen's colours afterwards.
void Terminal::compactPens(std::size_t bound) {
    pens_.beginCompaction();
    // Neighbouring cells mostly share their pen.
    std::uint32_t lastOld = 0, lastNew = 0;
    // Starting from 0 mapped to 0 is right because the table keeps the default pen at index 0.
    // With cells of pens 7, 7, 7, 0 the table is asked once for 7 and once for 0. The low bits of
    // look pass through unchanged.
    auto keep = [&](Cell& c) {
        const std::uint32_t old = c.pen();
        if (old != lastOld) {
            lastOld = old;
            lastNew = pens_.keep(old);
        }
        c.look = (lastNew << kPenShift) | (c.look & kCellBits);
    };
    normalGrid_.forEachCell(keep);
    altGrid_.forEachCell(keep);
    // These two may hold pens that no cell of a grid uses yet, such as a colour set just before
    // the next character, so they are kept like the cells.
    keep(penCell_);
    keep(blankCell_);
    // Comes after the last keep(), which still reads the old pens that this call frees.
    pens_.endCompaction(bound);
}

// ---- feeding and synchronized output ----

void Terminal::feed(const std::uint8_t* data, std::size_t len, std::uint64_t nowMs) {
    // Kept because a begin sequence inside this data takes it as the start time of its update.
    nowMs_ = nowMs;
    // A host that begins an update and never ends it must not freeze the
    // screen: an update that has lasted too long ends with the next output.
    if (syncActive_ && nowMs - syncStartMs_ >= kSyncTimeoutMs) flushSync();
    while (len > 0) {
        if (!syncActive_) {
            // The parser may stop before the end of the data, as it does at the start of a
            // synchronized update. The loop then looks at the rest again with syncActive_ set.
            const std::size_t used = parser_.advance(data, len, *this);
            data += used;
            len -= used;
            continue;
        }
        // Holding: look for the end sequence, which may straddle feeds.
        std::size_t end = 0;
        const std::size_t held = syncBuffer_.size();
        // k is how many bytes of the end sequence the buffer already ends with, the longest tried
        // first. If it ends with ESC [ ? 2 0 and the data begins with "26l", then k is 5 and end
        // is 3. When the data is too short to complete the sequence it is appended below, so a
        // sequence split over three feeds is found as well.
        for (std::size_t k = std::min(kSyncEndLen - 1, held); k > 0 && end == 0; --k) {
            if (len >= kSyncEndLen - k &&
                std::memcmp(syncBuffer_.data() + held - k, kSyncEnd, k) == 0 &&
                std::memcmp(data, kSyncEnd + k, kSyncEndLen - k) == 0) {
                end = kSyncEndLen - k;
            }
        }
        // An end that straddles the border comes before whatever stands in the data, so the search
        // within the data runs only without one.
        if (end == 0) {
            const std::string_view hay(reinterpret_cast<const char*>(data), len);
            const std::size_t at = hay.find(std::string_view(kSyncEnd, kSyncEndLen));
            if (at != std::string_view::npos) end = at + kSyncEndLen;
        }
        if (end > 0) {
            // The held bytes are applied first, then the data up to and including the end
            // sequence. The buffer may stop in the middle of that sequence; the parser keeps its
            // state between the two calls and sees it whole. What follows the end is parsed as
            // ordinary output in the next round.
            flushSync();
            parse(data, end, false);
            data += end;
            len -= end;
            continue;
        }
        // Nothing is consumed on this path: flushSync() has ended the update, so the next round
        // parses the same data directly. A single feed of that size is thus not copied into the
        // buffer.
        if (held + len >= kSyncBufferSize - 1) {
            // Too much held back: the update ends and everything is applied.
            flushSync();
            continue;
        }
        syncBuffer_.insert(syncBuffer_.end(), data, data + len);
        len = 0;
    }
    // Blanks of split wide characters add pens past the table's bound.
    if (!pens_.hasRoom(0)) makePenRoom();
}

// Runs the bytes through the parser to the last one, calling it again when it stops early. Without
// honourSync the flag is held at true, so the test for a new update in csiDispatchSlow() fails,
// and then put back.
void Terminal::parse(const std::uint8_t* data, std::size_t len, bool honourSync) {
    const bool before = syncActive_;
    if (!honourSync) syncActive_ = true;  // a begin inside held output changes nothing
    std::size_t done = 0;
    while (done < len)
        done += parser_.advance(data + done, len - done, *this);
    if (!honourSync) syncActive_ = before;
}

// Ends the update and applies what was held. The flag is cleared even when the buffer is empty, as
// when the end sequence directly follows the begin.
void Terminal::flushSync() {
    syncActive_ = false;
    if (syncBuffer_.empty()) return;
    // Swap out so that nothing applied here can append to what is applied.
    std::vector<std::uint8_t> held;
    held.swap(syncBuffer_);
    parse(held.data(), held.size(), false);
    held.clear();
    // Gives the emptied vector back with its memory, so that the next update does not have to
    // allocate again.
    syncBuffer_.swap(held);
    syncActive_ = false;
}

// ---- printing ----

void Terminal::printAsciiSlow(const std::uint8_t* s, std::size_t n) {
    if (n == 0) return;
    // The slow way through print() applies the character set and insert mode to each byte.
    if (!asciiDirect()) {
        for (std::size_t i = 0; i < n; ++i)
            print(s[i]);
        return;
    }
    Grid& g = grid();
    const int cols = g.cols();
    const Cell penCell = penCell_;
    // A REP that follows the run repeats its last byte.
    lastChar_ = s[n - 1];
    // Each round writes the part that fits on the line. With 80 columns, the cursor at 70 and 25
    // bytes, the first round writes 10 and leaves a pending wrap; the second wraps and writes 15,
    // so the cursor ends in column 15.
    while (n > 0) {
        // The wrap is carried out when the next character arrives, not when the line becomes full,
        // so text that exactly fills the bottom line does not scroll the screen.
        if (cursor_.wrapPending) {
            if (modes_.autowrap) {
                // The run fills the new line from its start.
                wrapLine(static_cast<int>(std::min(n, static_cast<std::size_t>(cols))));
            } else {
                cursor_.wrapPending = false;
            }
        }
        Line& line = g.row(cursor_.y);
        const int x = cursor_.x;
        const std::size_t k = std::min(n, static_cast<std::size_t>(cols - x));
        const int to = x + static_cast<int>(k);
        // From the extent on the line holds plain blanks without marks, so there is no wide
        // character to split and nothing to drop.
        if (x < line.extent) {
            fixWideOverlapSlow(line, x, to);
            line.dropMarks(x, to);
        }
        storeAsciiCells(line.cells.data() + x, s, k, penCell);
        line.touch(to);
        s += k;
        n -= k;
        if (to >= cols) {
            // The cursor rests on the last column with a flag instead of standing at cols, so that
            // cursor_.x still names a cell.
            cursor_.x = cols - 1;
            cursor_.wrapPending = true;
            if (!modes_.autowrap && n > 0) {
                // Without autowrap the rest lands on the last column.
                line.cells[static_cast<std::size_t>(cols - 1)] = Cell{s[n - 1], penCell.look};
                n = 0;
            }
        } else {
            cursor_.x = to;
        }
    }
}

// Takes printable ASCII, CR and LF and returns how many bytes it used. It stops at the first other
// byte, which stays with the caller; the result is 0 when that is the first one.
std::size_t Terminal::printText(const std::uint8_t* s, std::size_t n) {
    // Neither the pen nor the screen changes in here.
    Grid& g = grid();
    const int cols = g.cols();
    const bool direct = asciiDirect();
    const Cell penCell = penCell_;
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t c = s[i];
        if (c >= 0x20 && c < 0x7F) {
            const std::size_t end = printableRun(s, i + 1, n);
            const std::size_t len = end - i;
            const int x = cursor_.x;
            // The comparison is strict because filling the last column needs a pending wrap, which
            // the slow path sets. With 80 columns and the cursor at 70, 9 bytes are stored here
            // and 10 go to printAsciiSlow().
            if (direct && !cursor_.wrapPending && static_cast<std::size_t>(cols - x) > len) {
                // printAscii's short path, with what it looks up held.
                Line& line = g.row(cursor_.y);
                const int to = x + static_cast<int>(len);
                if (x < line.extent) {
                    fixWideOverlapSlow(line, x, to);
                    line.dropMarks(x, to);
                }
                storeAscii(line.cells.data() + x, s + i, len, penCell);
                line.touch(to);
                cursor_.x = to;
                lastChar_ = s[end - 1];
            } else {
                printAsciiSlow(s + i, len);
            }
            i = end;
        } else if (c == '\r') {
            // As in execute(), a control character ends what REP may repeat.
            lastChar_ = 0;
            carriageReturn();
            ++i;
        } else if (c == '\n') {
            lastChar_ = 0;
            ++i;
            // Text that follows from the first column overwrites the start
            // of the new line, so a recycled line need not be blanked there.
            int overwritten = 0;
            if (direct) {
                std::size_t t = i;
                if (t < n && s[t] == '\r') ++t;
                // The hint holds only if the text will start in column 0: after a CR, with the
                // cursor there already, or when LF implies CR. For "\nabc" with the cursor in
                // column 5 it stays 0, and the new line is blanked in full.
                if (t < n && (t > i || cursor_.x == 0 || modes_.newline)) {
                    const std::size_t end = printableRun(s, t, n);
                    overwritten =
                        static_cast<int>(std::min(end - t, static_cast<std::size_t>(cols)));
                }
            }
            // The hint must not exceed what is really written next, or old text of a recycled line
            // would show through.
            lineFeed(overwritten);
            if (modes_.newline) carriageReturn();
        } else {
            break;
        }
    }
    return i;
}

// Prints one code point with the current character set. A zero-width character returns before
// lastChar_ is set, so that a REP after a base and its accent repeats the base.
void Terminal::print(char32_t cp) {
    if (cp < 0x80) {
        if (cp < 0x20 || cp == 0x7F) return;
        // Translation applies to codes below 0x80 alone. In the graphics set 'q', 0x71, gives
        // index 18 and so the horizontal line U+2500. The test above has removed 0x7F, which keeps
        // the index at 31 or less.
        const char cs = charsets_[gl_];
        if (cs == '0' && cp >= 0x5F) {
            cp = kDecGraphics[cp - 0x5F];
        } else if (cs == 'A' && cp == '#') {
            cp = U'\u00A3';
        }
    }
    switch (cellWidth(cp)) {
        case Width::kNonPrint:
            return;
        case Width::kZero:
            attachMark(cp);
            return;
        case Width::kOne:
            putCell(cp, 1);
            break;
        case Width::kTwo:
            putCell(cp, 2);
            break;
    }
    lastChar_ = cp;
}

#if defined(__SSE2__)
namespace {

// Past a line's extent, where every cell is a plain blank, a narrow
// character writes a blank after it and a wide one its spacer: both are
// the same store of two cells, without a branch on the width, which
// random text mispredicts.
struct FreshCells {
    // By width - 1: both cells, the first without its character.
    __m128i both[2];

    // _mm_set_epi32 takes the highest word first, so in memory the order is character, look,
    // second character, second look, matching two cells side by side. The first word stays 0 for
    // put() to fill in. After a narrow character comes a blank of pen 0, which is what the cell
    // past the extent already held.
    explicit FreshCells(const Cell& pen) {
        const auto look = static_cast<int>(pen.look);
        both[0] = _mm_set_epi32(0, U' ', look, 0);
        both[1] = _mm_set_epi32(look | kSpacer, U' ', look | kWide, 0);
    }

    // Writes one character of width 1 or 2 at x, which the caller found past
    // the extent with room for two cells; moves x and the pending wrap.
    void put(Line& line, int& x, bool& pending, int cols, char32_t cp, int width) const {
        // Width 1 selects the pair with a blank, width 2 the pair with a spacer.
        const auto k = static_cast<unsigned>(width - 1);
        auto* out = reinterpret_cast<__m128i*>(line.cells.data() + x);
        _mm_storeu_si128(out, _mm_or_si128(both[k], _mm_cvtsi32_si128(static_cast<int>(cp))));
        x += width;
        // Set directly rather than through touch(): x was at or past the extent before the step,
        // so the new value is larger.
        line.extent = x;
        pending = x >= cols;
        x = pending ? cols - 1 : x;
    }
};
}  // namespace
#endif

void Terminal::printCodes(const char32_t* cps, std::size_t n) {
    Grid& g = grid();
    const int cols = g.cols();
    // The loop below translates no characters, shifts no cells and stores pairs of cells, so other
    // character sets, insert mode and one-column grids go through print().
    if (charsets_[gl_] != 'B' || modes_.insert || !shortcuts_ || cols < 2) {
        for (std::size_t i = 0; i < n; ++i)
            print(cps[i]);
        return;
    }
    // print() and putCell() for one pen and line at a time, the cursor
    // kept in registers and stored back before anything else reads it.
    // Cells from a line's extent on hold no wide character and no mark.
    const Cell narrow = penCell_;
    // The character is left at 0 and is supplied with each store.
    const Cell wide{0, narrow.look | kWide};
    const Cell spacer{U' ', narrow.look | kSpacer};
    Line* line = &g.row(cursor_.y);
    int x = cursor_.x;
    bool pending = cursor_.wrapPending;
    auto store = [&] {
        cursor_.x = x;
        cursor_.wrapPending = pending;
    };
    // Calls that read or move the cursor must stand between store() and load(). The line is
    // fetched again as well, since a wrap moves to another row or scrolls a different line into
    // the same one. markCell() works on the locals and needs neither.
    auto load = [&] {
        x = cursor_.x;
        pending = cursor_.wrapPending;
        line = &g.row(cursor_.y);
    };
#if defined(__SSE2__)
    const FreshCells fresh(narrow);
#endif
    for (std::size_t i = 0; i < n; ++i) {
        const char32_t cp = cps[i];
        const Width w = cellWidth(cp);
        // Only widths 1 and 2 pass: subtracting one turns 0 into the largest unsigned value, so a
        // single comparison rejects what lies on either side.
        if (static_cast<unsigned>(w) - 1 >= 2) {
            // Zero width joins the cell before; controls never print.
            if (w == Width::kZero) markCell(*line, x, pending, cp);  // moves nothing
            continue;
        }
        lastChar_ = cp;
#if defined(__SSE2__)
        // Two columns must be free even for a narrow character, because put() writes a pair of
        // cells. A narrow character for the last column therefore takes the longer way below.
        if (!pending && x >= line->extent && x + 2 <= cols) {
            fresh.put(*line, x, pending, cols, cp, static_cast<int>(w));
            continue;
        }
#endif
        // Tested before the pending wrap is dealt with, so that a dropped character leaves the
        // flag set, as putCell() does.
        if (w == Width::kTwo && x == cols - 1 && !modes_.autowrap) continue;  // dropped
        if (pending) {
            store();
            endPendingWrap();
            load();
        }
        if (w == Width::kTwo) {
            if (x == cols - 1) {
                store();
                putCell(cp, 2);  // does not fit: dropped, or wrapped after a spacer
                load();
                continue;
            }
            // Left of the extent old text may be in the way: a wide character cut by either edge
            // is blanked and the marks of both cells go before the new halves are stored.
            if (x < line->extent) {
                fixWideOverlapSlow(*line, x, x + 2);
                line->dropMarks(x, x + 2);
            }
            line->touch(x + 2);
            storeCell(line->cells.data() + x, wide, cp);
            line->cells[static_cast<std::size_t>(x + 1)] = spacer;
            x += 2;
        } else {
            if (x < line->extent) {
                fixWideOverlapSlow(*line, x, x + 1);
                line->dropMarks(x, x + 1);
            }
            line->touch(x + 1);
            storeCell(line->cells.data() + x, narrow, cp);
            ++x;
        }
        if (x >= cols) {
            x = cols - 1;
            pending = true;
        }
    }
    // Until here the members are out of date; the caller and the next sequence read them, not the
    // locals.
    store();
}

// Returns the number of bytes printed and leaves the rest to the caller. It stops at what it
// cannot decode or should not print, and returns 0 where the shortcuts do not apply or SSE2 is
// missing.
std::size_t Terminal::printUtf8(const std::uint8_t* s, std::size_t n) {
#if defined(__SSE2__)
    Grid& g = grid();
    const int cols = g.cols();
    if (charsets_[gl_] != 'B' || modes_.insert || !shortcuts_ || cols < 2) return 0;
    // printCodes' loop with the decoding in it: the code points are not
    // stored and read back, and what stays in registers stays longer.
    const Cell penCell = penCell_;
    const FreshCells fresh(penCell);
    Line* line = &g.row(cursor_.y);
    int x = cursor_.x;
    bool pending = cursor_.wrapPending;
    char32_t last = lastChar_;
    std::size_t j = 0;
    // Sixteen bytes must be readable because the test for a printable run looks that far ahead; a
    // shorter tail is left over.
    while (j + 16 <= n) {
        // One branch for where the loop stops, one for what is printed and
        // one for where: each of the tests is random.
        const std::uint32_t len = utf8::kLeadLength[s[j]];
        std::uint32_t cp;
        const bool valid = utf8::decodeShape(s + j, len, cp);
        // Eight printable bytes begin with one: no test of the length.
        const bool run = utf8::printable8(s + j);
        // Both rare outcomes, bytes that do not decode and a run of ASCII, share one branch and
        // are told apart inside it.
        if (static_cast<int>(!valid) | static_cast<int>(run)) {
            if (!run) break;
            // Printable ASCII of up to 16 bytes, written here as printAscii
            // would when it lands past the extent and before the margin:
            // leaving for it and coming back cost more than the writes.
            const auto r = static_cast<int>(utf8::printable16(s + j));
            // A run that would reach the margin is refused with >=, since here no pending wrap is
            // set. Leaving without moving j hands the same bytes to the caller.
            if (pending || x < line->extent || x + r >= cols) break;
            // Eight bytes or more: the vector writer, without the short forms.
            storeAsciiCells(line->cells.data() + x, s + j, static_cast<std::size_t>(r), penCell);
            x += r;
            line->extent = x;
            j += static_cast<std::size_t>(r);
            // Read after j has moved, so this is the run's last byte.
            last = s[j - 1];
            continue;
        }
        const Width w = decodedWidth(cp);  // below 0x140000 from four bytes
        if (static_cast<unsigned>(w) - 1 >= 2) {
            // Controls, surrogates and numbers past U+10FFFF are left to the
            // parser, which drops or replaces them.
            if (w != Width::kZero) break;
            // last stays as it is, so that REP repeats the base character and not the mark.
            j += len;
            markCell(*line, x, pending, cp);
            continue;
        }
        j += len;
        last = cp;
        // Joined with | instead of || to make one branch of three tests, and that one is rarely
        // left.
        if ((static_cast<int>(pending) | (x < line->extent) | (x + 2 > cols)) == 0) [[likely]] {
            fresh.put(*line, x, pending, cols, cp, static_cast<int>(w));
            continue;
        }
        // Wrapping, overwriting, the last column: printCodes knows how.
        cursor_.x = x;
        cursor_.wrapPending = pending;
        const char32_t one = cp;
        printCodes(&one, 1);
        x = cursor_.x;
        pending = cursor_.wrapPending;
        line = &g.row(cursor_.y);
    }
    // However the loop ended, the members take over from the locals here, for the parser and for a
    // REP that follows.
    cursor_.x = x;
    cursor_.wrapPending = pending;
    lastChar_ = last;
    return j;
#else
    (void)s;
    (void)n;
    return 0;
#endif
}

// The general way to write one character of width 1 or 2, in whatever mode. printCodes() and
// printUtf8() must give the same cells and cursor as this where they take their shortcuts.
void Terminal::putCell(char32_t cp, int width) {
    Grid& g = grid();
    const int cols = g.cols();
    if (width == 2 && cols < 2) return;
    // Without autowrap a wide character that does not fit is dropped, and
    // the cursor stays as it was: a mark that follows joins the character
    // last written.
    if (width == 2 && cursor_.x == cols - 1 && !modes_.autowrap) return;
    if (cursor_.wrapPending) endPendingWrap();
    const std::uint32_t look = penCell_.look;
    // With autowrap a wide character does not start in the last column. At column 79 of 80 that
    // cell becomes a blank marked as a leading spacer, and the character lands in columns 0 and 1
    // of the next line.
    if (width == 2 && cursor_.x == cols - 1) {
        Line& l = g.row(cursor_.y);
        fixWideOverlap(l, cols - 1, cols);
        l.dropMarks(cols - 1, cols);
        l.cells[static_cast<std::size_t>(cols - 1)] =
            Cell{U' ', blank().look | kSpacer | kLeadingSpacer};
        l.touch(cols);
        wrapLine();
    }
    // Fetched only now, because the wraps above may have moved the cursor or scrolled the grid.
    Line& line = g.row(cursor_.y);
    const int x = cursor_.x;
    // Insert mode first shifts the rest of the line right by the character's width; the code below
    // then writes over the blanks this opens.
    if (modes_.insert) insertChars(width);
    fixWideOverlap(line, x, x + width);
    line.dropMarks(x, x + width);
    line.touch(x + width);
    if (width == 2) {
        line.cells[static_cast<std::size_t>(x)] = Cell{cp, look | kWide};
        line.cells[static_cast<std::size_t>(x + 1)] = Cell{U' ', look | kSpacer};
    } else {
        line.cells[static_cast<std::size_t>(x)] = Cell{cp, look};
    }
    if (x + width >= cols) {
        cursor_.x = cols - 1;
        cursor_.wrapPending = true;
    } else {
        cursor_.x = x + width;
    }
}

void Terminal::repeat(char32_t cp, int n) {
    // The count saturates at 65535, so the work stays bounded; the whole
    // count matters for where the cursor ends and what scrolls into history.
    if (cp < 0x80) {
        // One filled block is printed again and again. A count of 600 gives runs of 256, 256 and
        // 88 bytes; n then drops to -168, which ends the loop.
        std::array<std::uint8_t, 256> run;
        run.fill(static_cast<std::uint8_t>(cp));
        for (; n > 0; n -= static_cast<int>(run.size()))
            printAscii(run.data(), std::min<std::size_t>(static_cast<std::size_t>(n), run.size()));
        return;
    }
    for (int k = 0; k < n; ++k)
        print(cp);
}

void Terminal::attachMark(char32_t cp) {
    markCell(grid().row(cursor_.y), cursor_.x, cursor_.wrapPending, cp);
}

// Prepares cells [from, to) for being overwritten by blanking each wide character that an edge
// would cut in half. With one in columns 4 and 5, writing column 5 finds its right half at from,
// and writing column 4 finds it at to; both cells are cleared either way. It must run before the
// write, since it goes by the spacer bits, and from may equal to to split at one place.
void Terminal::fixWideOverlapSlow(Line& line, int from, int to) {
    // Cells from the line's extent on are plain blanks: nothing to split.
    const int cols = std::min(static_cast<int>(line.cells.size()), line.extent);
    auto clear = [&](int k) {
        // A blank in the cell's colours, without renditions. The pen is
        // added without a compaction: the caller may hold pens' cells.
        Cell& c = line.cells[static_cast<std::size_t>(k)];
        // was refers into the table, which add() may move. The new Pen is built from it before
        // add() starts, so the reference is not used after that.
        const Pen& was = pens_[c.pen()];
        c = Cell{U' ', pens_.add(Pen{was.fg, was.bg, 0}) << kPenShift};
        // Marks are kept in a list beside the cells, so replacing the cell does not remove them.
        line.dropMarks(k, k + 1);
    };
    if (from > 0 && from < cols && isRightHalf(line.cells[static_cast<std::size_t>(from)])) {
        clear(from - 1);
        clear(from);
    }
    if (to > 0 && to < cols && isRightHalf(line.cells[static_cast<std::size_t>(to)])) {
        clear(to - 1);
        clear(to);
    }
}

// ---- cursor and scrolling ----

void Terminal::endPendingWrap() {
    // Without autowrap the flag only kept the last column as the cell that
    // a combining mark joins.
    if (modes_.autowrap) {
        wrapLine();
    } else {
        cursor_.wrapPending = false;
    }
}

void Terminal::wrapLine(int overwritten) {
    // Set before the line feed, while cursor_.y still names the line that is continued.
    grid().row(cursor_.y).wrapped = true;
    cursor_.x = 0;
    cursor_.wrapPending = false;
    lineFeed(overwritten);
}

// Scrolls only when the cursor stands on the bottom margin. With margins 0 to 9 on 24 rows, a feed
// in row 9 scrolls the region, one in row 15 moves down, and one in row 23 does nothing. The hint
// matters to the scroll alone, since moving down brings in no new line.
void Terminal::lineFeed(int overwritten) {
    cursor_.wrapPending = false;
    if (cursor_.y == bottom_) {
        scrollUp(1, overwritten);
    } else if (cursor_.y < rows() - 1) {
        ++cursor_.y;
    }
}

// The mirror of lineFeed(): it scrolls down at the top margin, and above that margin it moves up
// as far as row 0.
void Terminal::reverseIndex() {
    cursor_.wrapPending = false;
    if (cursor_.y == top_) {
        scrollDown(1);
    } else if (cursor_.y > 0) {
        --cursor_.y;
    }
}

void Terminal::carriageReturn() {
    cursor_.x = 0;
    cursor_.wrapPending = false;
}

void Terminal::scrollUp(int n, int overwritten) {
    Grid& g = grid();
    // Lines go into the history only when the whole normal screen scrolls; what leaves a smaller
    // region or the alternate screen is lost.
    const bool full = top_ == 0 && bottom_ == g.rows() - 1 && !alt_;
    g.scrollUp(top_, bottom_, n, blank(), full, overwritten);
    // A view scrolled back stays on the lines it shows.
    if (full && displayOffset_ > 0) {
        // The offset counts lines back from the live screen, so the same text is now n lines
        // further back: 5 becomes 6 after one line. The limit applies once the view has reached
        // the oldest line that is kept.
        displayOffset_ = std::min(displayOffset_ + static_cast<std::size_t>(n), g.history());
    }
}

void Terminal::scrollDown(int n) {
    grid().scrollDown(top_, bottom_, n, blank());
}

// Clamps both coordinates, so callers may pass sums that run off the screen, and gives up a
// pending wrap even if the position stays the same.
void Terminal::moveTo(int x, int y) {
    cursor_.x = std::clamp(x, 0, cols() - 1);
    cursor_.y = std::clamp(y, 0, rows() - 1);
    cursor_.wrapPending = false;
}

// Under origin mode y counts from the top margin and cannot leave the region: with margins 5 and
// 10, y of 2 gives row 7 and y of 20 gives row 10.
void Terminal::moveToOrigin(int x, int y) {
    if (modes_.origin) {
        moveTo(x, std::clamp(top_ + y, top_, bottom_));
    } else {
        moveTo(x, y);
    }
}

void Terminal::resetTabs() {
    tabs_.assign(static_cast<std::size_t>(cols()), false);
    for (int x = 8; x < cols(); x += 8)
        tabs_[static_cast<std::size_t>(x)] = true;
}

// The last column acts as a stop when none is set before it, and a large count ends there early.
void Terminal::tab(int n) {
    // A pending wrap survives: the cursor cannot move past the last column.
    for (int k = 0; k < n && cursor_.x < cols() - 1; ++k) {
        int x = cursor_.x + 1;
        while (x < cols() - 1 && !tabs_[static_cast<std::size_t>(x)])
            ++x;
        cursor_.x = x;
    }
}

// Searches left from the column before the cursor; column 0 acts as a stop even though resetTabs()
// sets none there.
void Terminal::backTab(int n) {
    cursor_.wrapPending = false;
    for (int k = 0; k < n && cursor_.x > 0; ++k) {
        int x = cursor_.x - 1;
        while (x > 0 && !tabs_[static_cast<std::size_t>(x)])
            --x;
        cursor_.x = x;
    }
}

// Gives the column to draw the cursor in. On the right half of a wide character that is the left
// half; cursor_.x itself is not changed.
int Terminal::cursorCol() const {
    const Line& l = grid().row(cursor_.y);
    const int x = cursor_.x;
    if (x > 0 && x < static_cast<int>(l.cells.size()) &&
        isRightHalf(l.cells[static_cast<std::size_t>(x)])) {
        return x - 1;
    }
    return x;
}

// ---- erasing and editing ----

void Terminal::eraseLine(int mode) {
    Line& l = grid().row(cursor_.y);
    const int x = cursor_.x;
    const int cols = this->cols();
    const Cell b = blank();
    cursor_.wrapPending = false;
    switch (mode) {
        case 0:
            // Comes before the erase, so that a wide character with its right half at x loses the
            // left half as well.
            fixWideOverlap(l, x, cols);
            l.erase(x, cols, b);
            // Once its end is erased, the line no longer runs on into the next one.
            l.wrapped = false;
            break;
        case 1:
            fixWideOverlap(l, 0, x + 1);
            l.erase(0, x + 1, b);
            break;
        case 2:
            l.reset(cols, b);
            break;
        default:
            break;
    }
}

void Terminal::eraseDisplay(int mode) {
    Grid& g = grid();
    const Cell b = blank();
    switch (mode) {
        case 0:
            // The cursor's own row is erased in part through eraseLine(), which also takes care of
            // a wide character at the edge; the rows after it are blanked whole.
            eraseLine(0);
            for (int y = cursor_.y + 1; y < g.rows(); ++y)
                g.row(y).reset(g.cols(), b);
            break;
        case 1:
            for (int y = 0; y < cursor_.y; ++y)
                g.row(y).reset(g.cols(), b);
            eraseLine(1);
            break;
        case 2:
            for (int y = 0; y < g.rows(); ++y)
                g.row(y).reset(g.cols(), b);
            cursor_.wrapPending = false;
            break;
        case 3:
            if (!alt_) {
                normalGrid_.clearHistory();
                displayOffset_ = 0;
            }
            break;
        default:
            break;
    }
}

void Terminal::insertChars(int n) {
    Line& l = grid().row(cursor_.y);
    const int cols = this->cols();
    const int x = cursor_.x;
    // At least one cell and no more than remain on the line: in column 78 of 80, a count of 10
    // becomes 2. The iterator sums below depend on this.
    n = std::clamp(n, 1, cols - x);
    cursor_.wrapPending = false;
    // The empty range splits a wide character whose halves lie on either side of x, because the
    // right half is about to move away.
    fixWideOverlap(l, x, x);
    auto& c = l.cells;
    // The ranges overlap and move right, so the copy runs from the back.
    std::move_backward(c.begin() + x, c.end() - n, c.end());
    l.extent = std::min(cols, l.extent + n);
    l.shiftMarks(x, n, cols);
    const Cell b = blank();
    std::fill(c.begin() + x, c.begin() + x + n, b);
    // A blank with a background colour is not a plain cell, so it has to lie inside the extent;
    // plain blanks may stay past it.
    if (!(b == Cell())) l.touch(x + n);
    // A wide character pushed half off the line goes entirely.
    if (c[static_cast<std::size_t>(cols - 1)].look & kWide) l.erase(cols - 1, cols, b);
}

void Terminal::deleteChars(int n) {
    Line& l = grid().row(cursor_.y);
    const int cols = this->cols();
    const int x = cursor_.x;
    n = std::clamp(n, 1, cols - x);
    cursor_.wrapPending = false;
    fixWideOverlap(l, x, x + n);
    // The marks of the deleted cells must go before the others move left. With two cells deleted
    // at column 3, a mark in column 5 moves to 3 and would otherwise share it with marks of the
    // deleted cell.
    l.dropMarks(x, x + n);
    auto& c = l.cells;
    std::move(c.begin() + x + n, c.end(), c.begin() + x);
    l.shiftMarks(x + n, -n, cols);
    const Cell b = blank();
    std::fill(c.end() - n, c.end(), b);
    // As in insertChars(), coloured blanks have to lie inside the extent, here up to the end of
    // the line.
    if (!(b == Cell())) l.touch(cols);
}

void Terminal::eraseChars(int n) {
    Line& l = grid().row(cursor_.y);
    const int x = cursor_.x;
    n = std::clamp(n, 1, cols() - x);
    cursor_.wrapPending = false;
    fixWideOverlap(l, x, x + n);
    l.erase(x, x + n, blank());
}

void Terminal::insertLines(int n) {
    // Outside the margins the sequence does nothing. Inside, the cursor's row serves as the top of
    // the region that is scrolled.
    if (cursor_.y < top_ || cursor_.y > bottom_) return;
    grid().scrollDown(cursor_.y, bottom_, n, blank());
    carriageReturn();
}

void Terminal::deleteLines(int n) {
    if (cursor_.y < top_ || cursor_.y > bottom_) return;
    // The last argument keeps deleted lines out of the history, even with the cursor in the top
    // row of the whole screen.
    grid().scrollUp(cursor_.y, bottom_, n, blank(), false);
    carriageReturn();
}

// ---- saved cursor, screens, resets ----

void Terminal::saveCursor() {
    // Each screen has its own slot, so a save on the alternate screen does not overwrite the
    // position saved on the normal one. The cursor's pen and pending wrap are saved with it.
    SavedCursor& s = alt_ ? savedAlt_ : savedNormal_;
    s.cursor = cursor_;
    std::memcpy(s.charsets, charsets_, sizeof charsets_);
    s.gl = gl_;
    s.origin = modes_.origin;
}

void Terminal::restoreCursor() {
    const SavedCursor& s = alt_ ? savedAlt_ : savedNormal_;
    cursor_ = s.cursor;
    std::memcpy(charsets_, s.charsets, sizeof charsets_);
    gl_ = s.gl;
    modes_.origin = s.origin;
    // The saved cursor holds the pen's colours and flags, not an index, so compactPens() need not
    // visit the slots, but the index has to be found again here.
    penChanged();
    cursor_.x = std::clamp(cursor_.x, 0, cols() - 1);
    cursor_.y = std::clamp(cursor_.y, 0, rows() - 1);
}

// Switches the grid and nothing else: the cursor keeps its position and the alternate screen its
// old contents, which setMode() erases where the mode asks for it. The view returns to the live
// lines because this screen has no history.
void Terminal::enterAlt() {
    if (alt_) return;
    alt_ = true;
    displayOffset_ = 0;
}

void Terminal::leaveAlt() {
    if (!alt_) return;
    alt_ = false;
    // The flag belonged to a line of the screen just left; kept, it would wrap a line of the
    // normal screen.
    cursor_.wrapPending = false;
}

// Leaves the text, the tab stops, the cursor's position and the modes not named here as they are.
void Terminal::softReset() {
    modes_.insert = false;
    modes_.origin = false;
    modes_.autowrap = true;
    modes_.cursorShown = true;
    modes_.appKeypad = false;
    modes_.appCursor = false;
    top_ = 0;
    bottom_ = rows() - 1;
    std::fill(std::begin(charsets_), std::end(charsets_), 'B');
    gl_ = 0;
    cursor_.pen = Pen();
    penChanged();
    cursor_.wrapPending = false;
    savedNormal_ = SavedCursor();
    savedAlt_ = SavedCursor();
}

void Terminal::fullReset() {
    // Comes first, so that what follows acts with the normal screen active.
    leaveAlt();
    softReset();
    modes_ = Modes();
    cursorShape_ = CursorShape::kBlock;
    overrides_.clearAll();
    resetTabs();
    cursor_ = Cursor();
    // softReset() has already done this for the default pen, but the cursor was replaced after
    // that, and penCell_ has to follow it.
    penChanged();
    lastChar_ = 0;
    displayOffset_ = 0;
    // A default cell instead of blank(), which makes the result independent of colours set before.
    const Cell b;
    for (int y = 0; y < normalGrid_.rows(); ++y)
        normalGrid_.row(y).reset(cols(), b);
    for (int y = 0; y < altGrid_.rows(); ++y)
        altGrid_.row(y).reset(cols(), b);
}

// The normal grid reflows, wrapping its lines anew, while the alternate one is cut or extended.
// The live cursor travels with the active grid and comes back as the position of the same text;
// the hidden grid is given a saved position instead.
void Terminal::resize(int cols, int rows) {
    const bool wasPending = cursor_.wrapPending && modes_.autowrap;
    GridPos c{cursor_.x, cursor_.y};
    const Cell plain;
    if (!alt_) {
        normalGrid_.reflow(cols, rows, plain, c);
        GridPos a{savedAlt_.cursor.x, savedAlt_.cursor.y};
        altGrid_.resizeCut(cols, rows, plain, a);
    } else {
        altGrid_.resizeCut(cols, rows, plain, c);
        GridPos n{savedNormal_.cursor.x, savedNormal_.cursor.y};
        normalGrid_.reflow(cols, rows, plain, n);
        // Leaving the alternate screen through mode 1049 restores this cursor, so it has to follow
        // its text through the reflow.
        savedNormal_.cursor.x = n.x;
        savedNormal_.cursor.y = n.y;
        savedNormal_.cursor.wrapPending = false;
    }
    cursor_.x = c.x;
    cursor_.y = c.y;
    cursor_.wrapPending = false;
    if (wasPending) {
        // The cursor was past the last character: keep it there.
        if (cursor_.x < cols - 1) {
            // When 80 columns become 100, a cursor waiting in column 79 stood after the character
            // there, so it now belongs in column 80. If its character ends up in the last column
            // again, the flag is set once more instead.
            ++cursor_.x;
        } else {
            cursor_.wrapPending = modes_.autowrap;
        }
    }
    for (SavedCursor* s : {&savedNormal_, &savedAlt_}) {
        s->cursor.x = std::clamp(s->cursor.x, 0, cols - 1);
        s->cursor.y = std::clamp(s->cursor.y, 0, rows - 1);
    }
    top_ = 0;
    bottom_ = rows - 1;
    const std::size_t oldCols = tabs_.size();
    // Stops in columns that remain are kept, including those the host has set, and only new
    // columns get the usual ones: going from 80 to 100 adds 80, 88 and 96.
    tabs_.resize(static_cast<std::size_t>(cols), false);
    for (std::size_t x = oldCols; x < tabs_.size(); ++x)
        tabs_[x] = x % 8 == 0 && x > 0;
    // The history may be shorter after the resize, and an offset past its end would name lines
    // that do not exist.
    displayOffset_ = std::min(displayOffset_, grid().history());
}

// A positive delta goes back into the history. The sum is formed in signed numbers so that a large
// negative delta ends at 0 instead of wrapping round. On the alternate screen the result is 0.
void Terminal::scroll(long delta) {
    const long history = static_cast<long>(grid().history());
    const long next = static_cast<long>(displayOffset_) + delta;
    displayOffset_ = static_cast<std::size_t>(std::min(history, std::max(0L, next)));
}

// ---- controls and sequences ----

void Terminal::writeBack(std::string bytes) {
    Event e;
    e.kind = Event::Kind::kWriteBack;
    e.bytes = std::move(bytes);
    emit(std::move(e));
}

void Terminal::execute(std::uint8_t c) {
    // Any control character comes between a printed character and a REP, which then has nothing to
    // repeat.
    lastChar_ = 0;
    switch (c) {
        case 0x07: {
            Event e;
            e.kind = Event::Kind::kBell;
            emit(std::move(e));
            break;
        }
        case 0x08:
            // With a wrap pending the cursor is already on the last column, so backspace moves to
            // the one before it. It does not go back to the previous line.
            cursor_.wrapPending = false;
            if (cursor_.x > 0) --cursor_.x;
            break;
        case 0x09:
            tab(1);
            break;
        case 0x0A:
        case 0x0B:
        case 0x0C:
            lineFeed();
            if (modes_.newline) carriageReturn();
            break;
        case 0x0D:
            carriageReturn();
            break;
        case 0x0E:
            gl_ = 1;
            break;
        case 0x0F:
            gl_ = 0;
            break;
        default:
            break;
    }
}

void Terminal::escDispatch(const Sequence& s) {
    lastChar_ = 0;
    const char i = s.intermediate();
    if (s.intermediateCount == 0) {
        switch (s.final) {
            case '7':
                saveCursor();
                break;
            case '8':
                restoreCursor();
                break;
            case 'D':
                lineFeed();
                break;
            case 'E':
                lineFeed();
                carriageReturn();
                break;
            case 'H':
                // tabs_ has one entry per column and the cursor is kept within them, so the index
                // fits.
                tabs_[static_cast<std::size_t>(cursor_.x)] = true;
                break;
            case 'M':
                reverseIndex();
                break;
            case 'c':
                fullReset();
                break;
            case '=':
                modes_.appKeypad = true;
                break;
            case '>':
                modes_.appKeypad = false;
                break;
            case 'n':
                gl_ = 2;
                break;
            case 'o':
                gl_ = 3;
                break;
            default:
                break;
        }
        return;
    }
    if (i == '#' && s.final == '8') {
        // DECALN: fill the screen with E.
        Grid& g = grid();
        for (int y = 0; y < g.rows(); ++y) {
            Line& l = g.row(y);
            // The reset gives the cells pen 0 and removes flags and marks, so that afterwards only
            // the character has to be set.
            l.reset(g.cols(), Cell());
            for (auto& c : l.cells)
                c.ch = U'E';
            // The cells were written directly, so the extent must be raised by hand; otherwise the
            // line would count as blank.
            l.touch(g.cols());
        }
        top_ = 0;
        bottom_ = g.rows() - 1;
        moveTo(0, 0);
        return;
    }
    if (i == '(' || i == ')' || i == '*' || i == '+') {
        const int slot = i == '(' ? 0 : i == ')' ? 1 : i == '*' ? 2 : 3;
        const char f = s.final;
        // A designation other than the two translated sets falls back to 'B', for which print()
        // changes nothing.
        charsets_[slot] = (f == '0' || f == 'A') ? f : 'B';
    }
}

// The number for a mode report: 1 for set, 2 for reset, 0 for a mode not known here. The same
// number can mean different things with and without the '?' prefix, so the two are looked up
// apart.
int Terminal::modeState(const Sequence& s, int mode) const {
    auto st = [](bool on) { return on ? 1 : 2; };
    if (s.prefix == '?') {
        switch (mode) {
            case 1:
                return st(modes_.appCursor);
            case 6:
                return st(modes_.origin);
            case 7:
                return st(modes_.autowrap);
            case 9:
                return st(modes_.mouseX10);
            case 12:
                return st(modes_.cursorBlink);
            case 25:
                return st(modes_.cursorShown);
            case 47:
            case 1047:
            case 1049:
                return st(alt_);
            case 66:
                return st(modes_.appKeypad);
            case 1000:
                return st(modes_.mouseClick);
            case 1002:
                return st(modes_.mouseDrag);
            case 1003:
                return st(modes_.mouseMotion);
            case 1004:
                return st(modes_.focus);
            case 1005:
                return st(modes_.utf8Mouse);
            case 1006:
                return st(modes_.sgrMouse);
            case 1015:
                return st(modes_.urxvtMouse);
            case 2004:
                return st(modes_.bracketedPaste);
            case 2026:
                // While held output is applied, parse() keeps the flag true, so a query inside an
                // update is answered with 1.
                return st(syncActive_);
            default:
                return 0;
        }
    }
    switch (mode) {
        case 4:
            return st(modes_.insert);
        case 20:
            return st(modes_.newline);
        default:
            return 0;
    }
}

// One sequence may name several modes, which are applied in order.
void Terminal::setMode(const Sequence& s, bool on) {
    for (int k = 0; k < s.params.count; ++k) {
        const int mode = s.params.raw(k);
        if (s.prefix != '?') {
            if (mode == 4) modes_.insert = on;
            if (mode == 20) modes_.newline = on;
            continue;
        }
        switch (mode) {
            case 1:
                modes_.appCursor = on;
                break;
            case 6:
                modes_.origin = on;
                // A change of origin mode sends the cursor home, which is the top margin when the
                // mode is now on and row 0 when it is off.
                moveToOrigin(0, 0);
                break;
            case 7:
                modes_.autowrap = on;
                break;
            case 9:
                modes_.mouseX10 = on;
                break;
            case 12: {
                modes_.cursorBlink = on;
                Event e;
                e.kind = Event::Kind::kCursorBlink;
                emit(std::move(e));
                break;
            }
            case 25:
                modes_.cursorShown = on;
                break;
            case 47:
                if (on)
                    enterAlt();
                else
                    leaveAlt();
                break;
            case 1047:
                if (on) {
                    enterAlt();
                } else if (alt_) {
                    // Erased before leaving, because eraseDisplay() works on the active grid and
                    // would otherwise blank the normal screen.
                    eraseDisplay(2);
                    leaveAlt();
                }
                break;
            case 1048:
                if (on)
                    saveCursor();
                else
                    restoreCursor();
                break;
            case 1049:
                // Both halves act on either screen, as xterm's do.
                if (on) {
                    // The order matters in both halves. The cursor is saved before the switch, so
                    // it goes into the normal screen's slot, and the erase comes after it, so it
                    // hits the alternate screen. On the way back the screen is left first, so that
                    // the normal slot is the one restored.
                    saveCursor();
                    enterAlt();
                    eraseDisplay(2);
                } else {
                    leaveAlt();
                    restoreCursor();
                }
                break;
            case 66:
                modes_.appKeypad = on;
                break;
            case 1000:
                modes_.mouseClick = on;
                break;
            case 1002:
                modes_.mouseDrag = on;
                break;
            case 1003:
                modes_.mouseMotion = on;
                break;
            case 1004:
                modes_.focus = on;
                break;
            case 1005:
                modes_.utf8Mouse = on;
                break;
            case 1006:
                modes_.sgrMouse = on;
                break;
            case 1015:
                modes_.urxvtMouse = on;
                break;
            case 2004:
                modes_.bracketedPaste = on;
                break;
            // 2026 also ends here: its begin is handled in csiDispatchSlow() and its end in
            // feed().
            default:
                break;
        }
    }
}

namespace {

// Reads an extended colour (38, 48, 58) starting at parameter i; returns
// the index of the next parameter and sets out when the colour is valid.
int extendedColor(const Params& p, int i, std::optional<Color>& out) {
    if (p.isSub(i + 1)) {
        // Colon form: 38:5:n, 38:2:r:g:b or 38:2:cs:r:g:b.
        int j = i + 1;
        int end = j;
        while (end < p.count && p.isSub(end))
            ++end;
        // Counts the sub-parameters with the kind among them. 38:2:255:0:0 gives 4 and red is the
        // next one; 38:2::255:0:0 gives 5 and the colour-space field is skipped.
        const int n = end - j;
        const int kind = p.raw(j);
        if (kind == 5 && n >= 2) {
            out = static_cast<Color>(std::min(p.raw(j + 1), 255));
        } else if (kind == 2 && n >= 4) {
            const int base = n >= 5 ? j + 2 : j + 1;
            out = rgbColor((static_cast<std::uint32_t>(std::min(p.raw(base), 255)) << 16) |
                           (static_cast<std::uint32_t>(std::min(p.raw(base + 1), 255)) << 8) |
                           static_cast<std::uint32_t>(std::min(p.raw(base + 2), 255)));
        }
        // The whole group is used up even when it holds no valid colour, so its numbers are not
        // taken for renditions.
        return end;
    }
    const int kind = p.raw(i + 1);
    if (kind == 5) {
        if (i + 2 < p.count) out = static_cast<Color>(std::min(p.raw(i + 2), 255));
        // May point past the last parameter when the sequence is cut short; the caller's loop ends
        // there.
        return i + 3;
    }
    if (kind == 2) {
        if (i + 4 < p.count) {
            out = rgbColor((static_cast<std::uint32_t>(std::min(p.raw(i + 2), 255)) << 16) |
                           (static_cast<std::uint32_t>(std::min(p.raw(i + 3), 255)) << 8) |
                           static_cast<std::uint32_t>(std::min(p.raw(i + 4), 255)));
        }
        return i + 5;
    }
    // For an unknown kind only the kind is skipped: in 38;9;1 the 1 is then read as bold.
    return i + 2;
}

// What one SGR parameter without sub-parameters does to the pen: flags
// become (flags & keep) | set, and each colour (colour & keep) | set, the
// masks made ahead so that a step is six operations. 38, 48 and 58 read
// the parameters after them and are left to the code; the last entry,
// which changes nothing, stands for every parameter past the table.
struct SgrStep {
    // The defaults keep all bits and set none, so an entry that is not filled in changes nothing.
    std::uint16_t keep = 0xFFFF;
    std::uint16_t set = 0;
    bool extended = false;
    Color keepFg = ~0u;
    Color setFg = 0;
    Color keepBg = ~0u;
    Color setBg = 0;
};

// One more than 107, the highest parameter with a meaning here; entry 108 is the one that changes
// nothing.
constexpr int kSgrSteps = 108;

constexpr std::array<SgrStep, kSgrSteps + 1> makeSgrSteps() {
    std::array<SgrStep, kSgrSteps + 1> t{};
    auto flagsOn = [&](int v, std::uint16_t f) { t[v].set = f; };
    auto flagsOff = [&](int v, std::uint16_t f) { t[v].keep = static_cast<std::uint16_t>(~f); };
    // Both the flag and the style are cleared first, so that going from one style to another does
    // not mix their bits. Style 0 sets nothing and so turns underlining off.
    auto underline = [&](int v, int style) {
        t[v].keep = static_cast<std::uint16_t>(~(kUnderline | kUnderlineStyleMask));
        if (style > 0)
            t[v].set = static_cast<std::uint16_t>(kUnderline | (style << kUnderlineStyleShift));
    };
    auto fg = [&](int v, Color c) {
        t[v].keepFg = 0;
        t[v].setFg = c;
    };
    auto bg = [&](int v, Color c) {
        t[v].keepBg = 0;
        t[v].setBg = c;
    };
    // Parameter 0 keeps no flag and replaces both colours, which makes it equal to a fresh Pen.
    t[0].keep = 0;
    fg(0, kDefaultFg);
    bg(0, kDefaultBg);
    flagsOn(1, kBold);
    flagsOn(2, kDim);
    flagsOn(3, kItalic);
    underline(4, 1);
    flagsOn(5, kBlink);
    flagsOn(6, kBlink);
    flagsOn(7, kInverse);
    flagsOn(8, kHidden);
    flagsOn(9, kStrike);
    underline(21, 2);
    flagsOff(22, kBold | kDim);
    flagsOff(23, kItalic);
    underline(24, 0);
    flagsOff(25, kBlink);
    flagsOff(27, kInverse);
    flagsOff(28, kHidden);
    flagsOff(29, kStrike);
    for (int k = 0; k < 8; ++k) {
        fg(30 + k, static_cast<Color>(k));
        bg(40 + k, static_cast<Color>(k));
        // The bright colours follow the first eight in the palette: 90 to 97 give 8 to 15.
        fg(90 + k, static_cast<Color>(k + 8));
        bg(100 + k, static_cast<Color>(k + 8));
    }
    t[38].extended = t[48].extended = t[58].extended = true;
    fg(39, kDefaultFg);
    bg(49, kDefaultBg);
    return t;
}

constexpr std::array<SgrStep, kSgrSteps + 1> kSgrTable = makeSgrSteps();

// SGR with sub-parameters, or without the shortcuts: a switch over each
// parameter. Apart, so that the table's loop keeps few registers to save.
[[gnu::noinline]] void applySgrSwitch(Pen& pen, const Params& p) {
    auto underline = [&](int style) {
        pen.flags &= static_cast<std::uint16_t>(~(kUnderline | kUnderlineStyleMask));
        if (style > 0) {
            pen.flags |= static_cast<std::uint16_t>(kUnderline |
                                                    (std::min(style, 5) << kUnderlineStyleShift));
        }
    };
    auto on = [&](std::uint16_t f) { pen.flags |= f; };
    auto off = [&](std::uint16_t f) { pen.flags &= static_cast<std::uint16_t>(~f); };
    int i = 0;
    while (i < p.count) {
        const int v = p.raw(i);
        // An extended colour moves this further on; the loop at the end then steps over
        // sub-parameters that are left.
        int next = i + 1;
        // The most frequent parameters first, without the jump table.
        if (static_cast<unsigned>(v - 30) < 8 && !p.isSub(next)) {
            pen.fg = static_cast<Color>(v - 30);
            i = next;
            continue;
        }
        if (v == 1 && !p.isSub(next)) {
            pen.flags |= kBold;
            i = next;
            continue;
        }
        switch (v) {
            case 0:
                pen = Pen();
                break;
            case 1:
                on(kBold);
                break;
            case 2:
                on(kDim);
                break;
            case 3:
                on(kItalic);
                break;
            case 4:
                if (p.isSub(i + 1)) {
                    const int style = p.raw(i + 1);
                    // 4:0 turns underlining off, 4:3 selects style 3, and a style above 5 becomes
                    // the plain one.
                    underline(style <= 5 ? style : 1);
                } else {
                    underline(1);
                }
                break;
            case 5:
            case 6:
                on(kBlink);
                break;
            case 7:
                on(kInverse);
                break;
            case 8:
                on(kHidden);
                break;
            case 9:
                on(kStrike);
                break;
            case 21:
                underline(2);
                break;
            case 22:
                off(kBold | kDim);
                break;
            case 23:
                off(kItalic);
                break;
            case 24:
                underline(0);
                break;
            case 25:
                off(kBlink);
                break;
            case 27:
                off(kInverse);
                break;
            case 28:
                off(kHidden);
                break;
            case 29:
                off(kStrike);
                break;
            case 38:
            case 48:
            case 58: {
                std::optional<Color> c;
                // For 58 the colour is read and not stored, so that its numbers are not taken for
                // renditions.
                next = extendedColor(p, i, c);
                if (c && v == 38) pen.fg = *c;
                if (c && v == 48) pen.bg = *c;
                break;
            }
            case 39:
                pen.fg = kDefaultFg;
                break;
            case 49:
                pen.bg = kDefaultBg;
                break;
            default:
                if (v >= 30 && v <= 37)
                    pen.fg = static_cast<Color>(v - 30);
                else if (v >= 40 && v <= 47)
                    pen.bg = static_cast<Color>(v - 40);
                else if (v >= 90 && v <= 97)
                    pen.fg = static_cast<Color>(v - 90 + 8);
                else if (v >= 100 && v <= 107)
                    pen.bg = static_cast<Color>(v - 100 + 8);
                break;
        }
        // Sub-parameters belong to the parameter before them.
        while (next < p.count && p.isSub(next))
            ++next;
        i = next;
    }
}

}  // namespace

// Changes the cursor's pen and nothing else; the caller has to run penChanged() before more text
// is printed. An empty list counts as a single 0.
void Terminal::applySgr(const Params& p) {
    Pen& pen = cursor_.pen;
    if (p.count == 0) {
        pen = Pen();
        return;
    }
    // A table entry covers one plain number and cannot express a group such as 4:3.
    if (p.subMask != 0 || !shortcuts_) {
        applySgrSwitch(pen, p);
        return;
    }
    // Each parameter through the table, without a branch per kind: random
    // attributes mispredict a switch.
    std::uint16_t flags = pen.flags;
    Color fg = pen.fg, bg = pen.bg;
    for (int i = 0; i < p.count;) {
        const unsigned v = p.value[static_cast<std::size_t>(i)];
        // Numbers from 108 up share the last entry. For 22 the entry keeps the flags except bold
        // and dim, sets none, and leaves both colours alone.
        const SgrStep& step = kSgrTable[v < kSgrSteps ? v : kSgrSteps];
        ++i;
        if (step.extended) [[unlikely]] {
            // 38;5;n or 38;2;r;g;b (48, 58 alike) read both ways and chosen
            // by masks: the kind of colour is random. A parameter past the
            // last reads as 0, as raw() gives.
            auto at = [&](int k) -> Color {
                // The index is held within the array before the count is tested, so that the load
                // can be done in either case without a branch.
                const Color x = p.value[static_cast<std::size_t>(
                    k < Params::kMaxParams - 1 ? k : Params::kMaxParams - 1)];
                return k < p.count ? x : 0;
            };
            auto channel = [&](int k) { return std::min<Color>(at(k), 255); };
            // i stands on the kind here. For 38;5;196;1 the kind is 5 and one is 196, the
            // foreground becomes 196, and i moves on by 2 to the 1, which turns on bold.
            const Color kind = at(i);
            const bool indexed = kind == 5, rgb = kind == 2;
            const Color one = channel(i + 1);
            const Color mix = rgbColor(one << 16 | channel(i + 2) << 8 | channel(i + 3));
            const Color got = indexed ? one : mix;
            // A sequence cut short sets no colour, though i still moves past its end.
            const bool ok = (indexed & (i + 1 < p.count)) | (rgb & (i + 3 < p.count));
            // Each mask is all ones when the colour goes there and zero otherwise, so the lines
            // below either replace a colour or keep it. For 58 both are zero.
            const Color toFg = 0u - static_cast<Color>(ok & (v == 38));
            const Color toBg = 0u - static_cast<Color>(ok & (v == 48));
            fg = (fg & ~toFg) | (got & toFg);
            bg = (bg & ~toBg) | (got & toBg);
            // Skips the kind alone, the kind and one number, or the kind and three, as
            // extendedColor() does.
            i += 1 + static_cast<int>(indexed) + 3 * static_cast<int>(rgb);
            continue;
        }
        flags = static_cast<std::uint16_t>((flags & step.keep) | step.set);
        fg = (fg & step.keepFg) | step.setFg;
        bg = (bg & step.keepBg) | step.setBg;
    }
    pen.flags = flags;
    pen.fg = fg;
    pen.bg = bg;
}

// Handles one CSI sequence. The result is true just when a synchronized update begins, which makes
// the parser stop so that feed() can hold what follows; otherwise it is false.
bool Terminal::csiDispatchSlow(const Sequence& s) {
    // REP repeats only a character that came right before it.
    const char32_t repeated = lastChar_;
    lastChar_ = 0;
    const Params& p = s.params;
    const char inter = s.intermediate();
    const int cols = this->cols();
    const int rows = this->rows();
    if (s.intermediateCount > 1) return false;

    // A mode query is answered in the form it was asked in: for ?25 with the cursor shown the
    // reply is ESC [ ? 25;1 $ y.
    if (inter == '$' && s.final == 'p') {
        const int mode = p.raw(0);
        std::string r = "\x1b[";
        if (s.prefix == '?') r += '?';
        r += std::to_string(mode) + ";" + std::to_string(modeState(s, mode)) + "$y";
        writeBack(std::move(r));
        return false;
    }
    if (inter == ' ' && s.final == 'q' && s.prefix == 0) {
        const int style = p.raw(0);
        // 0 to 2 give the block, 3 and 4 the underline, 5 and 6 the beam; a higher number leaves
        // the shape as it is.
        if (style <= 2)
            cursorShape_ = CursorShape::kBlock;
        else if (style <= 4)
            cursorShape_ = CursorShape::kUnderline;
        else if (style <= 6)
            cursorShape_ = CursorShape::kBeam;
        return false;
    }
    if (inter == '!' && s.final == 'p') {
        softReset();
        return false;
    }
    if (inter != 0) return false;

    if (s.prefix == '?') {
        switch (s.final) {
            case 'h':
                for (int k = 0; k < p.count; ++k) {
                    if (p.raw(k) == 2026 && !syncActive_) {
                        syncActive_ = true;
                        // The time of the feed in progress, against which later feeds measure the
                        // timeout.
                        syncStartMs_ = nowMs_;
                        // Other modes in the same sequence still take effect: in ?25;2026h the
                        // copy's second number becomes 0, which setMode() ignores, and the cursor
                        // is shown before the hold begins.
                        Sequence rest = s;
                        rest.params.value[static_cast<std::size_t>(k)] = 0;
                        setMode(rest, true);
                        return true;  // hold what follows
                    }
                }
                setMode(s, true);
                return false;
            case 'l':
                setMode(s, false);
                return false;
            case 'J':
                eraseDisplay(p.raw(0));
                return false;
            case 'K':
                eraseLine(p.raw(0));
                return false;
            default:
                return false;  // includes the keyboard-protocol query CSI ? u
        }
    }
    if (s.prefix == '>') {
        if (s.final == 'c' && p.raw(0) == 0) writeBack("\x1b[>0;2600;1c");
        return false;
    }
    if (s.prefix != 0) return false;

    switch (s.final) {
        case '@':
            insertChars(p.get(0, 1));
            break;
        case 'A': {
            // The margin stops the cursor only if it starts inside or below the region. With the
            // top margin at 5, moving up 10 from row 8 ends in row 5, and from row 3 it ends in
            // row 0.
            const int limit = cursor_.y >= top_ ? top_ : 0;
            moveTo(cursor_.x, std::max(limit, cursor_.y - p.get(0, 1)));
            break;
        }
        case 'e':
            // Counted as VPA counts: the screen bounds it, the margins only
            // under origin mode.
            moveToOrigin(cursor_.x, (modes_.origin ? cursor_.y - top_ : cursor_.y) + p.get(0, 1));
            break;
        case 'B': {
            // The same rule downwards: a cursor already below the bottom margin may go on to the
            // last row.
            const int limit = cursor_.y <= bottom_ ? bottom_ : rows - 1;
            moveTo(cursor_.x, std::min(limit, cursor_.y + p.get(0, 1)));
            break;
        }
        case 'C':
        case 'a':
            moveTo(cursor_.x + p.get(0, 1), cursor_.y);
            break;
        case 'D':
            moveTo(cursor_.x - p.get(0, 1), cursor_.y);
            break;
        case 'E': {
            const int limit = cursor_.y <= bottom_ ? bottom_ : rows - 1;
            moveTo(0, std::min(limit, cursor_.y + p.get(0, 1)));
            break;
        }
        case 'F': {
            const int limit = cursor_.y >= top_ ? top_ : 0;
            moveTo(0, std::max(limit, cursor_.y - p.get(0, 1)));
            break;
        }
        case 'G':
        case '`':
            moveTo(p.get(0, 1) - 1, cursor_.y);
            break;
        case 'H':
        case 'f':
            // The host counts from 1 and names the row first, so 5;10 becomes x 9 and y 4; missing
            // numbers count as 1.
            moveToOrigin(p.get(1, 1) - 1, p.get(0, 1) - 1);
            break;
        case 'I':
            tab(std::min(p.get(0, 1), cols));
            break;
        case 'J':
            eraseDisplay(p.raw(0));
            break;
        case 'K':
            eraseLine(p.raw(0));
            break;
        case 'L':
            insertLines(p.get(0, 1));
            break;
        case 'M':
            deleteLines(p.get(0, 1));
            break;
        case 'P':
            deleteChars(p.get(0, 1));
            break;
        case 'S':
            // The cap keeps a huge count from scrolling more lines than the screen has.
            scrollUp(std::min(p.get(0, 1), rows));
            break;
        case 'T':
            scrollDown(std::min(p.get(0, 1), rows));
            break;
        case 'X':
            eraseChars(p.get(0, 1));
            break;
        case 'Z':
            backTab(std::min(p.get(0, 1), cols));
            break;
        case 'b':
            // 0 means that something other than a printed character came last, and then nothing is
            // repeated.
            if (repeated != 0) repeat(repeated, p.get(0, 1));
            break;
        case 'c':
            if (p.raw(0) == 0) writeBack("\x1b[?6c");
            break;
        case 'd':
            moveToOrigin(cursor_.x, p.get(0, 1) - 1);
            break;
        case 'g':
            if (p.raw(0) == 0)
                tabs_[static_cast<std::size_t>(cursor_.x)] = false;
            else if (p.raw(0) == 3)
                std::fill(tabs_.begin(), tabs_.end(), false);
            break;
        case 'h':
            setMode(s, true);
            break;
        case 'l':
            setMode(s, false);
            break;
        case 'm':
            sgr(p);
            break;
        case 'n':
            if (p.raw(0) == 5) {
                writeBack("\x1b[0n");
            } else if (p.raw(0) == 6) {
                // The reported row counts from 1, and under origin mode from the top margin: with
                // the margin at 5, row 7 is reported as 3. This matches what CSI H accepts.
                const int line = modes_.origin ? cursor_.y - top_ + 1 : cursor_.y + 1;
                writeBack("\x1b[" + std::to_string(line) + ";" + std::to_string(cursor_.x + 1) +
                          "R");
            }
            break;
        case 'r': {
            const int top = p.get(0, 1) - 1;
            const int bottom = std::min(p.get(1, rows), rows) - 1;
            // A region needs at least two lines; otherwise the request is ignored and the old
            // margins stay. 5;10 gives rows 4 to 9, and without numbers the region is the whole
            // screen.
            if (top < bottom) {
                top_ = top;
                bottom_ = bottom;
                moveToOrigin(0, 0);
            }
            break;
        }
        case 's':
            saveCursor();
            break;
        case 'u':
            restoreCursor();
            break;
        case 't':
            if (p.raw(0) == 14 || p.raw(0) == 18) {
                Event e;
                e.kind = Event::Kind::kSizeQuery;
                // 14 asks for pixels and 18 for characters. The terminal does not hold a cell's
                // size in pixels, so the query goes out as an event, and formatSizeReply() builds
                // the answer from it.
                e.pixels = p.raw(0) == 14;
                emit(std::move(e));
            }
            break;
        default:
            break;
    }
    return false;
}

void Terminal::setColorsFromOsc(int first, std::string_view rest, bool bel) {
    // OSC 10 ; a ; b sets 10 to a and 11 to b, and so on up to 12.
    for (int code = first; code <= 12 && !rest.empty(); ++code) {
        const std::string_view value = nextField(rest);
        // These colours come after the 256 of the palette: 10 is stored at 256, 11 at 257 and 12
        // at 258.
        const int index = 256 + (code - 10);
        if (value == "?") {
            Event e;
            e.kind = Event::Kind::kColorQuery;
            e.index = index;
            e.belTerminated = bel;
            // The way the query ended and its code travel with the event, since formatColorReply()
            // repeats both.
            e.bytes = std::to_string(code);
            emit(std::move(e));
        } else if (auto rgb = parseX11Color(value)) {
            overrides_.set(index, *rgb);
        }
    }
}

void Terminal::oscDispatch(std::string_view data, bool bel) {
    lastChar_ = 0;
    std::string_view rest = data;
    const int code = parseNumber(nextField(rest));
    switch (code) {
        case 0:
        case 1:
        case 2: {
            // The event reports that a title came, without its text.
            Event e;
            e.kind = Event::Kind::kTitle;
            emit(std::move(e));
            break;
        }
        case 4:
            while (!rest.empty()) {
                const int index = parseNumber(nextField(rest));
                // With a bad index the pairing of numbers and values can no longer be relied on,
                // so the rest is ignored; the pairs before it stay applied.
                if (index < 0 || index > 255) break;
                const std::string_view value = nextField(rest);
                if (value == "?") {
                    Event e;
                    e.kind = Event::Kind::kColorQuery;
                    e.index = index;
                    e.belTerminated = bel;
                    // Becomes the start of the reply, so it must name the entry as the query did,
                    // such as "4;17".
                    e.bytes = "4;" + std::to_string(index);
                    emit(std::move(e));
                } else if (auto rgb = parseX11Color(value)) {
                    overrides_.set(index, *rgb);
                }
            }
            break;
        case 10:
        case 11:
        case 12:
            setColorsFromOsc(code, rest, bel);
            break;
        case 52: {
            // As for the title, just the fact is reported; the data is neither decoded nor
            // answered here.
            Event e;
            e.kind = Event::Kind::kClipboard;
            emit(std::move(e));
            break;
        }
        case 104:
            if (rest.empty()) {
                // Without a list the 256 palette entries are cleared; the overrides set through 10
                // to 12 have their own resets below.
                for (int k = 0; k < 256; ++k)
                    overrides_.clear(k);
            }
            while (!rest.empty()) {
                const int index = parseNumber(nextField(rest));
                if (index >= 0 && index <= 255) overrides_.clear(index);
            }
            break;
        case 110:
        case 111:
        case 112:
            overrides_.clear(256 + (code - 110));
            break;
        default:
            break;
    }
}

// ---- reading ----

void Terminal::snapshot(std::uint32_t* out) const {
    // snapshot() writes four words for each cell, row by row: character, foreground, background
    // and attributes, so out must have room for rows * cols * 4. The palette is resolved once
    // beforehand, with the overrides taken into account.
    std::array<std::uint32_t, kPaletteSize> pal;
    for (int k = 0; k < kPaletteSize; ++k)
        pal[static_cast<std::size_t>(k)] = paletteColor(k);
    auto resolve = [&](Color c) {
        // A colour with the flag holds its RGB value itself; another is an index, limited to the
        // last entry so that the read stays inside pal.
        return (c & kRgbFlag) ? (c & 0xFFFFFF) : pal[std::min<std::size_t>(c, kPaletteSize - 1)];
    };
    const int rows = this->rows();
    const int cols = this->cols();
    // The cursor's row as seen in the view: scrolled back by 3 lines, a cursor in row 2 appears in
    // row 5. Past the last row no cell matches and no cursor is marked.
    const long cursorRow = static_cast<long>(cursor_.y) + static_cast<long>(displayOffset_);
    const int cursorColumn = cursorCol();
    const Cell plain;
    for (int r = 0; r < rows; ++r) {
        const Line& line = viewLine(r);
        // A line may have fewer cells than the screen has columns; the missing ones are read as
        // plain blanks.
        const int n = std::min(cols, static_cast<int>(line.cells.size()));
        std::uint32_t* w = out + static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) * 4;
        // One cached resolution for runs of cells that share their pen.
        std::uint32_t lastPen = ~0u;
        // lastPen starts at a value that no 28-bit index can have, so the first cell of each row
        // resolves its pen.
        std::uint32_t fgOut = 0, bgOut = 0, penAttrs = 0;
        for (int c = 0; c < cols; ++c, w += 4) {
            const Cell& cell = c < n ? line.cells[static_cast<std::size_t>(c)] : plain;
            if (cell.pen() != lastPen) {
                const Pen& pen = pens_[cell.pen()];
                Color fgc = pen.fg;
                // Bold brightens the first eight palette colours, so red 1 becomes 9; true colours
                // and the other entries are left alone.
                if ((pen.flags & kBold) && !(fgc & kRgbFlag) && fgc < 8) fgc += 8;
                std::uint32_t fg = resolve(fgc);
                std::uint32_t bg = resolve(pen.bg);
                // The order counts: dimming applies to the text colour before a swap may make it
                // the background, and hidden text takes the background as it is after the swap.
                if (pen.flags & kDim) fg = dimRgb(fg);
                if (pen.flags & kInverse) std::swap(fg, bg);
                if (pen.flags & kHidden) fg = bg;
                fgOut = 0xFF000000u | fg;
                bgOut = 0xFF000000u | bg;
                // Dim, inverse and hidden are already contained in the two colours and are not
                // passed on.
                penAttrs = pen.flags & (kBold | kItalic | kUnderline | kStrike);
                lastPen = cell.pen();
            }
            w[0] = (cell.look & kSpacer) || cell.ch == U' ' ? 0 : cell.ch;
            w[1] = fgOut;
            w[2] = bgOut;
            // Wide, spacer and marks are the attributes 0x10, 0x20 and 0x40.
            std::uint32_t attrs = penAttrs | ((cell.look & (kWide | kSpacer | kMarks)) << 4);
            if (r == cursorRow && c == cursorColumn) attrs |= 0x80;
            w[3] = attrs;
        }
    }
}

std::string Terminal::cellText(int row, int col) const {
    const Line& line = viewLine(row);
    std::string out;
    // The row counts from the top of the view, which may be scrolled back. Columns past the line's
    // cells, and both kinds of spacer, read as a space.
    if (col >= static_cast<int>(line.cells.size())) return " ";
    const Cell& cell = line.cells[static_cast<std::size_t>(col)];
    if (cell.look & kSpacer) return " ";
    appendUtf8(out, cell.ch);
    // The list covers the whole line, so it is filtered by column; marks come out in the order in
    // which they were added.
    for (const Mark& m : line.marks) {
        if (m.col == col) appendUtf8(out, m.ch);
    }
    return out;
}

std::string Terminal::screenText() const {
    std::string out;
    const int rows = this->rows();
    for (int r = 0; r < rows; ++r) {
        if (r > 0) out.push_back('\n');
        const Line& line = viewLine(r);
        // keep is the length of the text up to the last character that is not white space. "ab"
        // followed by blanks is cut back to "ab", and a blank row becomes an empty line, its line
        // break having been added before.
        std::size_t keep = out.size();
        for (const Cell& cell : line.cells) {
            // The right half of a wide character adds nothing, so such a character appears once
            // and without a space after it.
            if (cell.look & kSpacer) continue;
            appendUtf8(out, cell.ch);
            if (!isWhiteSpace(cell.ch)) keep = out.size();
        }
        out.resize(keep);
    }
    return out;
}

}  // namespace velmarin::term
