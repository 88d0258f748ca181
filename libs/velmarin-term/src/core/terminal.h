// The terminal: screens, cursor, modes and palette driven by the parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "grid.h"
#include "palette.h"
#include "parser.h"

namespace velmarin::term {

// What the terminal reports to its owner while it consumes output.
struct Event {
    enum class Kind : std::uint8_t {
        kColorQuery,  // index: palette entry; prefix: "4;n" or "10".."12"
        kSizeQuery,   // pixels: CSI 14 t, else CSI 18 t
        kWriteBack,   // bytes: a reply to send as it is
        kBell,
        kTitle,        // ignored by the library
        kClipboard,    // ignored by the library
        kCursorBlink,  // ignored by the library
    };
    Kind kind = Kind::kBell;
    int index = 0;
    bool belTerminated = false;
    bool pixels = false;
    std::string bytes;  // write-back bytes, or the colour query's prefix
};

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void onEvent(Event&& event) = 0;
};

// The reply to a colour query, given the entry's colour.
std::string formatColorReply(const Event& query, std::uint32_t rgb);
// The reply to a text-area-size query for a window of rows x cols cells.
std::string formatSizeReply(const Event& query, int rows, int cols, int cellWidth, int cellHeight);

enum class CursorShape : std::uint8_t { kBlock = 0, kUnderline = 1, kBeam = 2 };

struct Modes {
    bool appCursor = false;       // DECCKM
    bool appKeypad = false;       // DECKPAM / DECNKM
    bool bracketedPaste = false;  // 2004
    bool mouseClick = false;      // 1000
    bool mouseDrag = false;       // 1002
    bool mouseMotion = false;     // 1003
    bool mouseX10 = false;        // 9
    bool sgrMouse = false;        // 1006
    bool utf8Mouse = false;       // 1005
    bool urxvtMouse = false;      // 1015
    bool focus = false;           // 1004
    bool cursorShown = true;      // DECTCEM
    bool cursorBlink = false;     // 12
    bool autowrap = true;         // DECAWM
    bool origin = false;          // DECOM
    bool insert = false;          // IRM
    bool newline = false;         // LNM
};

struct Cursor {
    int x = 0;
    int y = 0;
    // The last column was written. Without autowrap the next character
    // overwrites it; the flag still places a combining mark there.
    bool wrapPending = false;
    Pen pen;
};

struct SavedCursor {
    Cursor cursor;
    char charsets[4] = {'B', 'B', 'B', 'B'};
    int gl = 0;
    bool origin = false;
};

// The longest a synchronized update may hold output back, and the most it
// may hold.
inline constexpr std::uint64_t kSyncTimeoutMs = 150;
inline constexpr std::size_t kSyncBufferSize = 2 * 1024 * 1024;

class Terminal {
public:
    Terminal(int cols, int rows, std::size_t scrollback, EventSink* sink);

    // Consumes host output. nowMs is a monotonic clock reading, used only to
    // bound how long a synchronized update holds output back.
    void feed(const std::uint8_t* data, std::size_t len, std::uint64_t nowMs);

    void resize(int cols, int rows);
    // Moves the display offset; positive shows older lines.
    void scroll(long delta);
    void scrollToBottom() { displayOffset_ = 0; }

    void setDefaultColors(std::uint32_t fg, std::uint32_t bg) {
        defaultFg_ = fg & 0xFFFFFF;
        defaultBg_ = bg & 0xFFFFFF;
    }
    std::uint32_t defaultFg() const { return defaultFg_; }
    std::uint32_t defaultBg() const { return defaultBg_; }
    std::uint32_t paletteColor(int index) const {
        return paletteLookup(index, overrides_, defaultFg_, defaultBg_);
    }

    int cols() const { return grid().cols(); }
    int rows() const { return grid().rows(); }
    std::size_t historyLines() const { return grid().history(); }
    std::size_t displayOffset() const { return displayOffset_; }
    bool altScreen() const { return alt_; }
    const Modes& modes() const { return modes_; }
    CursorShape cursorShape() const { return cursorShape_; }
    bool synchronizing() const { return syncActive_; }

    // Cursor on the screen; the column is the left half of a wide character.
    int cursorCol() const;
    int cursorLine() const { return cursor_.y; }

    // The line shown at view row r (0..rows-1).
    const Line& viewLine(int r) const {
        return grid().line(static_cast<long>(r) - static_cast<long>(displayOffset_));
    }

    // Writes rows x cols cells of four words into out (which holds at least
    // that many words).
    void snapshot(std::uint32_t* out) const;
    // Character and attached zero-width characters of a view cell, UTF-8.
    std::string cellText(int row, int col) const;
    // The view as text, rows joined by line feeds.
    std::string screenText() const;

    // The pen of a cell's look.
    const Pen& penOf(const Cell& c) const { return pens_[c.pen()]; }
    const PenTable& pens() const { return pens_; }

    // Off: text and sequences take the general path byte by byte, the
    // reference the shortcuts are tested against.
    void setShortcuts(bool on) {
        shortcuts_ = on;
        parser_.setShortcuts(on);
    }

    // Used by the parser. Inlined: the call costs as much as a word's
    // cells, and the compiler's own choice changes with unrelated code.
    [[gnu::always_inline]] void printAscii(const std::uint8_t* s, std::size_t n) {
        if (n > 0 && asciiDirect() && !cursor_.wrapPending &&
            static_cast<std::size_t>(cols() - cursor_.x) > n) {
            // The run ends before the margin, as most do.
            Line& line = grid().row(cursor_.y);
            const int x = cursor_.x;
            const int to = x + static_cast<int>(n);
            if (x < line.extent) {
                fixWideOverlapSlow(line, x, to);
                line.dropMarks(x, to);
            }
            storeAscii(line.cells.data() + x, s, n, penCell_);
            line.touch(to);
            cursor_.x = to;
            lastChar_ = s[n - 1];
            return;
        }
        printAsciiSlow(s, n);
    }
    void print(char32_t cp);
    void printCodes(const char32_t* cps, std::size_t n);
    // Decodes and prints UTF-8 text from s up to a control, a byte the
    // parser must see, or a run of printable ASCII; returns how many bytes
    // it took (none when the modes need the general path).
    std::size_t printUtf8(const std::uint8_t* s, std::size_t n);
    // Printable ASCII, CR and LF up to the first other byte, as printAscii
    // and execute would take them; returns how many bytes it took.
    std::size_t printText(const std::uint8_t* s, std::size_t n);
    void execute(std::uint8_t c);
    void escDispatch(const Sequence& s);
    bool csiDispatch(const Sequence& s) {
        if (s.final == 'm' && s.prefix == 0 && s.intermediateCount == 0) {
            lastChar_ = 0;  // REP repeats only a character right before it
            sgr(s.params);  // the most frequent sequence, without the rest
            return false;
        }
        return csiDispatchSlow(s);
    }
    void oscDispatch(std::string_view data, bool belTerminated);

private:
    Grid& grid() { return alt_ ? altGrid_ : normalGrid_; }
    // ASCII prints as itself, one cell each, without moving what follows.
    bool asciiDirect() const { return charsets_[gl_] == 'B' && !modes_.insert && shortcuts_; }
    void printAsciiSlow(const std::uint8_t* s, std::size_t n);
    const Grid& grid() const { return alt_ ? altGrid_ : normalGrid_; }
    // Erasing fills with the pen's background and no renditions.
    Cell blank() {
        if (cursor_.pen.bg != blankBg_) [[unlikely]]
            blankChanged();
        return blankCell_;
    }
    void blankChanged();
    // After any change of cursor_.pen: the cell that printing writes. Never
    // called while a loop holds a pen's cell, since it may compact the table
    // and renumber the pens. The blank follows at its first use (text mostly
    // scrolls after its attributes are reset), without a compaction.
    void penChanged();
    // Grows or compacts the pen table, which may renumber every pen.
    void makePenRoom();
    std::size_t penBound() const;
    void compactPens(std::size_t bound);
    void emit(Event&& e) {
        if (sink_) sink_->onEvent(std::move(e));
    }
    void writeBack(std::string bytes);

    void parse(const std::uint8_t* data, std::size_t len, bool honourSync);
    void flushSync();

    void putCell(char32_t cp, int width);
    void repeat(char32_t cp, int n);
    void attachMark(char32_t cp);
    // Clears wide characters that a write of [from, to) splits.
    void fixWideOverlap(Line& line, int from, int to) {
        // Only cells below the extent can hold one.
        if ((from < to ? from : to) < line.extent) fixWideOverlapSlow(line, from, to);
    }
    void fixWideOverlapSlow(Line& line, int from, int to);
    void endPendingWrap();
    // overwritten: the caller writes cells [0, overwritten) of the next
    // line right away, so a line recycled for it need not blank them.
    void wrapLine(int overwritten = 0);
    void lineFeed(int overwritten = 0);
    void reverseIndex();
    void carriageReturn();
    void scrollUp(int n, int overwritten = 0);
    void scrollDown(int n);
    void moveTo(int x, int y);
    void moveToOrigin(int x, int y);
    void tab(int n);
    void backTab(int n);
    void eraseDisplay(int mode);
    void eraseLine(int mode);
    void insertChars(int n);
    void deleteChars(int n);
    void eraseChars(int n);
    void insertLines(int n);
    void deleteLines(int n);
    void setMode(const Sequence& s, bool on);
    int modeState(const Sequence& s, int mode) const;
    void sgr(const Params& p) {
        applySgr(p);
        penChanged();
    }
    void applySgr(const Params& p);
    bool csiDispatchSlow(const Sequence& s);
    void saveCursor();
    void restoreCursor();
    void enterAlt();
    void leaveAlt();
    void softReset();
    void fullReset();
    void resetTabs();
    void setColorsFromOsc(int first, std::string_view rest, bool bel);

    EventSink* sink_;
    bool shortcuts_ = true;
    Parser parser_;
    Grid normalGrid_;
    Grid altGrid_;
    bool alt_ = false;
    Cursor cursor_;
    PenTable pens_;
    Cell penCell_{0, 0};       // cursor_.pen's look, no character
    Cell blankCell_{U' ', 0};  // a blank in the background blankBg_
    Color blankBg_ = kDefaultBg;
    SavedCursor savedNormal_;
    SavedCursor savedAlt_;
    Modes modes_;
    CursorShape cursorShape_ = CursorShape::kBlock;
    int top_ = 0;
    int bottom_ = 0;
    std::vector<bool> tabs_;
    char charsets_[4] = {'B', 'B', 'B', 'B'};
    int gl_ = 0;
    char32_t lastChar_ = 0;
    std::size_t displayOffset_ = 0;
    PaletteOverrides overrides_;
    std::uint32_t defaultFg_ = 0xE5E5E5;
    std::uint32_t defaultBg_ = 0x1E1E1E;

    // Synchronized output (mode 2026).
    std::vector<std::uint8_t> syncBuffer_;
    bool syncActive_ = false;
    std::uint64_t syncStartMs_ = 0;
    std::uint64_t nowMs_ = 0;
};

}  // namespace velmarin::term
