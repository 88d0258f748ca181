// Screen contents after standard sequences, worked out by hand from xterm's
// documented behaviour, on a 10 x 4 terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core_test_support.h"

namespace velmarin::term {
namespace {

using testing::feed;
using testing::RecordingSink;
using testing::render;
using Screen = std::vector<std::string>;

// One input for a fresh 10 x 4 terminal and what it must leave behind. In the rows '.' is a blank
// cell, '_' the right half of a wide character, and '>' the last column left empty because a wide
// character did not fit.
struct ScreenCase {
    const char* name;
    std::string input;
    Screen screen;
    // Both cursor values count from 0, unlike the parameters in the input. With a wrap pending,
    // the column stays at 9.
    int cursorX;
    int cursorY;
};

// Fills the 40 cells with a letter per row. The last D leaves a wrap pending on the bottom row
// instead of scrolling, so the four rows stay in place for the sequence under test.
const std::string kFill =
    "\x1b[HAAAAAAAAAA"
    "BBBBBBBBBB"
    "CCCCCCCCCC"
    "DDDDDDDDDD";

// Positions in sequences count from 1. In "CUU CUD CUF CUB" the cursor starts at row 3, column 5,
// goes up to row 1, right to column 8, down to row 2 and left to column 3, so x lands at index 2
// of the second row. Literals are split after \x1b where a hex digit follows, since "\x1b7" would
// be read as one longer escape.
const ScreenCase kCases[] = {
    {"print", "hello", {"hello.....", "..........", "..........", ".........."}, 5, 0},
    {"wrap", "abcdefghijKLM", {"abcdefghij", "KLM.......", "..........", ".........."}, 3, 1},
    {"pending wrap keeps cursor",
     "abcdefghij",
     {"abcdefghij", "..........", "..........", ".........."},
     9,
     0},
    {"CR after pending wrap",
     "abcdefghij\rX",
     {"Xbcdefghij", "..........", "..........", ".........."},
     1,
     0},
    {"no autowrap",
     "\x1b[?7labcdefghijXYZ",
     {"abcdefghiZ", "..........", "..........", ".........."},
     9,
     0},
    {"CRLF", "a\r\nb\r\nc", {"a.........", "b.........", "c.........", ".........."}, 1, 2},
    {"LF keeps column", "ab\ncd", {"ab........", "..cd......", "..........", ".........."}, 4, 1},
    {"LNM adds CR",
     "\x1b[20hab\ncd",
     {"ab........", "cd........", "..........", ".........."},
     2,
     1},
    {"scroll at bottom",
     "1\r\n2\r\n3\r\n4\r\n5",
     {"2.........", "3.........", "4.........", "5........."},
     1,
     3},
    {"CUP", "\x1b[2;3Hx", {"..........", "..x.......", "..........", ".........."}, 3, 1},
    {"CUP default", "abc\x1b[Hx", {"xbc.......", "..........", "..........", ".........."}, 1, 0},
    {"CUP clamped", "\x1b[99;99Hx", {"..........", "..........", "..........", ".........x"}, 9, 3},
    {"CUU CUD CUF CUB",
     "\x1b[3;5H\x1b[2A\x1b[3C\x1b[1B\x1b[5Dx",
     {"..........", "..x.......", "..........", ".........."},
     3,
     1},
    {"CHA VPA", "\x1b[7G\x1b[3dx", {"..........", "..........", "......x...", ".........."}, 7, 2},
    {"CNL CPL",
     "\x1b[3;5H\x1b[Fa\x1b[2Eb",
     {"..........", "a.........", "..........", "b........."},
     1,
     3},
    {"ED below",
     kFill + "\x1b[2;5H\x1b[J",
     {"AAAAAAAAAA", "BBBB......", "..........", ".........."},
     4,
     1},
    {"ED above",
     kFill + "\x1b[3;5H\x1b[1J",
     {"..........", "..........", ".....CCCCC", "DDDDDDDDDD"},
     4,
     2},
    {"ED all",
     kFill + "\x1b[2;2H\x1b[2J",
     {"..........", "..........", "..........", ".........."},
     1,
     1},
    {"EL right",
     kFill + "\x1b[2;5H\x1b[K",
     {"AAAAAAAAAA", "BBBB......", "CCCCCCCCCC", "DDDDDDDDDD"},
     4,
     1},
    {"EL left",
     kFill + "\x1b[2;5H\x1b[1K",
     {"AAAAAAAAAA", ".....BBBBB", "CCCCCCCCCC", "DDDDDDDDDD"},
     4,
     1},
    {"EL all",
     kFill + "\x1b[2;5H\x1b[2K",
     {"AAAAAAAAAA", "..........", "CCCCCCCCCC", "DDDDDDDDDD"},
     4,
     1},
    {"IL",
     kFill + "\x1b[2;5H\x1b[L",
     {"AAAAAAAAAA", "..........", "BBBBBBBBBB", "CCCCCCCCCC"},
     0,
     1},
    {"IL many",
     kFill + "\x1b[2;5H\x1b[99L",
     {"AAAAAAAAAA", "..........", "..........", ".........."},
     0,
     1},
    {"DL",
     kFill + "\x1b[2;5H\x1b[2M",
     {"AAAAAAAAAA", "DDDDDDDDDD", "..........", ".........."},
     0,
     1},
    {"IL in region",
     kFill + "\x1b[2;3r\x1b[2;1H\x1b[L",
     {"AAAAAAAAAA", "..........", "BBBBBBBBBB", "DDDDDDDDDD"},
     0,
     1},
    {"IL outside region",
     kFill + "\x1b[2;3r\x1b[4;1H\x1b[L",
     {"AAAAAAAAAA", "BBBBBBBBBB", "CCCCCCCCCC", "DDDDDDDDDD"},
     0,
     3},
    {"ICH",
     "abcdefghij\x1b[1;3H\x1b[2@",
     {"ab..cdefgh", "..........", "..........", ".........."},
     2,
     0},
    {"DCH",
     "abcdefghij\x1b[1;3H\x1b[2P",
     {"abefghij..", "..........", "..........", ".........."},
     2,
     0},
    {"ECH",
     "abcdefghij\x1b[1;3H\x1b[3X",
     {"ab...fghij", "..........", "..........", ".........."},
     2,
     0},
    {"ECH huge",
     "abcdefghij\x1b[1;3H\x1b[65535X",
     {"ab........", "..........", "..........", ".........."},
     2,
     0},
    {"IRM", "abc\r\x1b[4hXY", {"XYabc.....", "..........", "..........", ".........."}, 2, 0},
    {"DECSTBM scrolls region",
     "\x1b[2;3r\x1b[1;1Htop\x1b[2;1Hone\r\ntwo\r\nthree\x1b[4;1Hbot",
     {"top.......", "two.......", "three.....", "bot......."},
     3,
     3},
    {"DECSTBM homes cursor",
     "abc\x1b[2;3rx",
     {"xbc.......", "..........", "..........", ".........."},
     1,
     0},
    {"DECOM",
     "\x1b[2;3r\x1b[?6h\x1b[1;1Hx\x1b[9;1Hy",
     {"..........", "x.........", "y.........", ".........."},
     1,
     2},
    {"alternate screen scrolls both ways",
     "\x1b[?1049h1\r\n2\r\n3\r\n4\r\n5\x1bM\x1bM\x1bM\x1bMx",
     {".x........", "2.........", "3.........", "4........."},
     2,
     0},
    {"RI at top", "a\x1bMb", {".b........", "a.........", "..........", ".........."}, 2, 0},
    {"IND and NEL",
     "a\x1b"
     "Db\x1b"
     "Ec",
     {"a.........", ".b........", "c.........", ".........."},
     1,
     2},
    {"SU SD",
     kFill + "\x1b[S\x1b[2T",
     {"..........", "..........", "BBBBBBBBBB", "CCCCCCCCCC"},
     9,
     3},
    {"tabs stop at the last column",
     "a\tb\tc",
     {"a.......bc", "..........", "..........", ".........."},
     9,
     0},
    {"tab clear and set",
     "\x1b[3g\x1b[4G\x1bH\ra\tb",
     {"a..b......", "..........", "..........", ".........."},
     4,
     0},
    {"CHT CBT", "\x1b[2Ia\x1b[Zb", {"........ba", "..........", "..........", ".........."}, 9, 0},
    {"backspace", "abc\b\bX", {"aXc.......", "..........", "..........", ".........."}, 2, 0},
    {"backspace from pending wrap",
     "abcdefghij\bX",
     {"abcdefghXj", "..........", "..........", ".........."},
     9,
     0},
    {"alternate screen",
     "main\x1b[?1049halt",
     {"....alt...", "..........", "..........", ".........."},
     7,
     0},
    {"alternate screen left",
     "main\x1b[?1049h\x1b[2Jalt\x1b[?1049lX",
     {"mainX.....", "..........", "..........", ".........."},
     5,
     0},
    {"mode 47 keeps alt content",
     "m\x1b[?47ha\x1b[?47l\x1b[?47h",
     {".a........", "..........", "..........", ".........."},
     2,
     0},
    {"DECSC DECRC",
     "ab\x1b"
     "7\x1b[3;3Hxy\x1b"
     "8c",
     {"abc.......", "..........", "..xy......", ".........."},
     3,
     0},
    {"DECRC restores pen",
     "\x1b[31m\x1b"
     "7\x1b[0m\x1b"
     "8x",
     {"x.........", "..........", "..........", ".........."},
     1,
     0},
    {"DEC graphics",
     "\x1b(0lqkx\x1b(Bx",
     {"┌─┐│x.....", "..........", "..........", ".........."},
     5,
     0},
    {"SO SI", "\x1b)0\x0eq\x0fq", {"─q........", "..........", "..........", ".........."}, 2, 0},
    {"UK set", "\x1b(A#", {"£.........", "..........", "..........", ".........."}, 1, 0},
    {"DECALN", "\x1b#8", {"EEEEEEEEEE", "EEEEEEEEEE", "EEEEEEEEEE", "EEEEEEEEEE"}, 0, 0},
    {"REP", "ab\x1b[3b", {"abbbb.....", "..........", "..........", ".........."}, 5, 0},
    {"REP huge",
     "\x1b[Hx\x1b[65535b",
     {"xxxxxxxxxx", "xxxxxxxxxx", "xxxxxxxxxx", "xxxxxx...."},
     6,
     3},
    {"wide",
     "\xe4\xb8\xad\xe6\x96\x87",
     {"中_文_......", "..........", "..........", ".........."},
     4,
     0},
    {"wide wraps at last column",
     "123456789\xe4\xb8\xad",
     {"123456789>", "中_........", "..........", ".........."},
     2,
     1},
    {"overwrite half of wide",
     "\xe4\xb8\xad\x1b[1;2Hx",
     {".x........", "..........", "..........", ".........."},
     2,
     0},
    {"overwrite left of wide",
     "\xe4\xb8\xad\x1b[1;1Hx",
     {"x.........", "..........", "..........", ".........."},
     1,
     0},
    {"invalid UTF-8",
     "a\xff"
     "b\xc3(\xe2\x82"
     "c\xed\xa0\x80",
     {"a�b�(�c���", "..........", "..........", ".........."},
     9,
     0},
    {"C1 bytes are text",
     "a\xc2\x9b"
     "5Cb",
     {"a5Cb......", "..........", "..........", ".........."},
     4,
     0},
    {"CAN aborts a sequence",
     "\x1b[3\x18"
     "5Cx",
     {"5Cx.......", "..........", "..........", ".........."},
     3,
     0},
    {"unknown sequences ignored",
     "\x1b[?999z\x1bPq#0;1;2\x1b\\\x1b_apc\x1b\\\x1b]999;x\x07ok",
     {"ok........", "..........", "..........", ".........."},
     2,
     0},
    {"absurd moves",
     "\x1b[65535;65535H\x1b[99999999999999999999A\x1b[65535Dz",
     {"z.........", "..........", "..........", ".........."},
     1,
     0},
    {"RIS",
     "abc\x1b[31m\x1b"
     "c",
     {"..........", "..........", "..........", ".........."},
     0,
     0},
    {"DECSTR",
     "\x1b[?7l\x1b[4h\x1b[!pabcdefghijk",
     {"abcdefghij", "k.........", "..........", ".........."},
     1,
     1},
};

TEST(TermScreen, StandardSequences) {
    // With and without history: the screen must not depend on it.
    for (std::size_t history : {100, 0}) {
        for (const auto& c : kCases) {
            // A new terminal for each case keeps modes, margins and tab stops from leaking into
            // the next. The sink may be null when replies are of no interest.
            Terminal t(10, 4, history, nullptr);
            feed(t, c.input);
            EXPECT_EQ(render(t), c.screen) << c.name << ", history " << history;
            EXPECT_EQ(t.cursorCol(), c.cursorX) << c.name;
            EXPECT_EQ(t.cursorLine(), c.cursorY) << c.name;
        }
    }
}

// Streams where xterm's result is easy to get wrong, at the size each needs.
// The text is every view row with the zero-width characters of its cells,
// trailing blanks dropped, rows joined by line feeds.
struct XtermCase {
    const char* name;
    int cols;
    int rows;
    std::string input;
    // Six rows give five line feeds even when they are empty, so "x\n\n\n\n\n" is an x on an
    // otherwise blank screen.
    std::string text;
    int cursorX;
    int cursorY;
};

// Unlike render, this goes through cellText, which includes the combining marks of a cell, and so
// can show which cell a mark was attached to.
std::string textWithMarks(const Terminal& t) {
    std::string out;
    for (int r = 0; r < t.rows(); ++r) {
        if (r > 0) out += '\n';
        std::string row;
        for (int c = 0; c < t.cols(); ++c) {
            // The second cell of a wide character has no text of its own; counting it would put a
            // blank after each wide character.
            if (t.viewLine(r).cells[static_cast<std::size_t>(c)].look & kSpacer) continue;
            row += t.cellText(r, c);
        }
        // On a blank row the search returns npos, and npos + 1 wraps to 0, so the whole row is
        // erased.
        row.erase(row.find_last_not_of(' ') + 1);
        out += row;
    }
    return out;
}

std::string spaces(int n) {
    return std::string(static_cast<std::size_t>(n), ' ');
}

// Each copy is U+4E2D, three bytes of input that fill two cells.
std::string wide(int n) {
    std::string out;
    for (int k = 0; k < n; ++k)
        out += "\xe4\xb8\xad";
    return out;
}

// Parentheses choose the count-and-character constructor; with braces the string would hold two
// characters. These two rows must be defined before kXtermCases, which copies them during
// initialisation.
const std::string kRowOfX(20, 'x');
const std::string kRowOfWide = wide(10);

// The long repeats are chosen so that the last row shows the exact count. "x" repeated 862 times
// makes 863 characters, 43 rows of 20 and 3 over. The wide one makes 206 characters, 20 rows of 10
// and 6 over, which puts the cursor at column 12. In the cases ending in "abf", c to f overwrite
// each other in column 80 because auto-wrap is off.
const XtermCase kXtermCases[] = {
    {"1049 reset on the main screen restores as DECRC", 20, 6, "x\x1b[?1049l", "x\n\n\n\n\n", 0, 0},
    {"1049 reset on the main screen uses the saved cursor", 20, 6,
     "\x1b[3;5H\x1b"
     "7\x1b[Hx\x1b[?1049ly",
     "x\n\n    y\n\n\n", 5, 2},
    {"1049 set on the alternate screen saves and clears again", 20, 6,
     "\x1b[?1049habc\x1b[2;2H\x1b[?1049h\x1b[5;5HX\x1b"
     "8Y",
     "\n Y\n\n\n    X\n", 2, 1},
    {"DECRC leaves auto-wrap alone", 80, 6,
     "\x1b"
     "7\x1b[?7l\x1b"
     "8\x1b[1;78Habcdef",
     spaces(77) + "abf\n\n\n\n\n", 79, 0},
    {"1049 reset leaves auto-wrap alone", 80, 6, "\x1b[?1049h\x1b[?7l\x1b[?1049l\x1b[1;78Habcdef",
     spaces(77) + "abf\n\n\n\n\n", 79, 0},
    {"REP after a control repeats nothing", 20, 6, "x\r\n\x1b[2b", "x\n\n\n\n\n", 0, 1},
    {"REP after an escape sequence repeats nothing", 20, 6, "x\x1b[m\x1b[2b", "x\n\n\n\n\n", 1, 0},
    {"REP repeats the full count", 20, 6, "x\x1b[862b",
     kRowOfX + "\n" + kRowOfX + "\n" + kRowOfX + "\n" + kRowOfX + "\n" + kRowOfX + "\nxxx", 3, 5},
    {"REP repeats a wide character the full count", 20, 6, "\xe4\xb8\xad\x1b[205b",
     kRowOfWide + "\n" + kRowOfWide + "\n" + kRowOfWide + "\n" + kRowOfWide + "\n" + kRowOfWide +
         "\n" + wide(6),
     12, 5},
    {"without auto-wrap a mark joins the last column", 80, 6, "\x1b[?7l\x1b[1;79Habc\xcc\x81",
     spaces(78) + "ac\xcc\x81\n\n\n\n\n", 79, 0},
    {"without auto-wrap a wide character that does not fit is dropped", 80, 6,
     "\x1b[?7l\x1b[1;78Hab\xe4\xb8\xad", spaces(77) + "ab\n\n\n\n\n", 79, 0},
    {"without auto-wrap a mark after a dropped wide character joins the last one written", 20, 6,
     "\x1b[?7lx\xe9\xa7\xa9 xxx\xea\xb8\x81 \xed\x88\xaexx\xef\xbc\x86xxxx\xe6\xbd\x8e\xcc\xa5",
     "x\xe9\xa7\xa9 xxx\xea\xb8\x81 \xed\x88\xaexx\xef\xbc\x86xxxx\xcc\xa5\n\n\n\n\n", 19, 0},
    {"without auto-wrap a dropped wide character keeps the pending mark cell, one by one", 80, 6,
     "\x1b[?7l\x1b[4h\x1b[1;80Ha\xe4\xb8\xad\xcc\x81", spaces(79) + "a\xcc\x81\n\n\n\n\n", 79, 0},
    {"VPR is limited by the screen", 20, 6, "\x1b[2;5r\x1b[5e", "\n\n\n\n\n", 0, 5},
    {"VPR in origin mode is limited by the margins", 20, 6, "\x1b[2;5r\x1b[?6h\x1b[9e",
     "\n\n\n\n\n", 0, 4},
    {"HT keeps a pending wrap", 80, 6, "\x1b[1;79Hab\tX", spaces(78) + "ab\nX\n\n\n\n", 1, 1},
};

TEST(TermScreen, XtermScreenAndCursor) {
    // Rows that scroll off take a different path when there is history to keep them, so both
    // settings must agree.
    for (std::size_t history : {100, 0}) {
        for (const auto& c : kXtermCases) {
            Terminal t(c.cols, c.rows, history, nullptr);
            feed(t, c.input);
            EXPECT_EQ(textWithMarks(t), c.text) << c.name << ", history " << history;
            EXPECT_EQ(t.cursorCol(), c.cursorX) << c.name;
            EXPECT_EQ(t.cursorLine(), c.cursorY) << c.name;
        }
    }
}

// The same output must give the same screen however it is cut into feeds.
TEST(TermScreen, SplitFeedsGiveTheSameScreen) {
    std::string all;
    // A soft reset, a clear and a home separate the cases. State that still carries over does no
    // harm, since runs are compared with each other and not with the tables.
    for (const auto& c : kCases)
        all += c.input + "\x1b[!p\x1b[2J\x1b[H";
    // Adds what the tables lack: colour changes and queries, status reports and a held update.
    // These either span several bytes of state or send events to the sink.
    all +=
        "e\xcc\x81\xe4\xb8\xad\x1b]4;1;rgb:12/34/56\x07\x1b]11;?\x1b\\\x1b[5n"
        "\x1b[?2026hheld\x1b[?2026lafter\x1b[38:2::1:2:3mx\x1b[6n";
    // Feeds the stream in pieces that end at the given offsets, then the rest. The offsets must
    // ascend, as cut - from is unsigned.
    auto run = [&](const std::vector<std::size_t>& cuts) {
        RecordingSink sink;
        Terminal t(10, 4, 100, &sink);
        std::size_t from = 0;
        for (std::size_t cut : cuts) {
            // The time stays 0 throughout, so a synchronized update cannot run out between two
            // pieces and make the result depend on the cutting.
            t.feed(reinterpret_cast<const std::uint8_t*>(all.data()) + from, cut - from, 0);
            from = cut;
        }
        t.feed(reinterpret_cast<const std::uint8_t*>(all.data()) + from, all.size() - from, 0);
        // Four words per cell, as snapshot writes them; this compares colours and attributes too,
        // not just text.
        std::vector<std::uint32_t> cells(10 * 4 * 4);
        t.snapshot(cells.data());
        std::string replies;
        for (const auto& e : sink.events) {
            // Kind and bytes of each event in order, so a reply that is lost, doubled or moved
            // also counts as a difference.
            replies += std::to_string(static_cast<int>(e.kind)) + ":" + e.bytes + ";";
        }
        return std::make_pair(cells, replies);
    };
    // No cuts: the whole stream in one feed is the result the others must match.
    const auto whole = run({});
    // From 1 to size - 1, so neither piece is empty. This puts a cut inside each escape sequence
    // and each multi-byte character in the stream.
    for (std::size_t cut = 1; cut < all.size(); ++cut) {
        ASSERT_EQ(run({cut}), whole) << "cut at " << cut;
    }
    // Cuts at each offset make feeds of one byte, the case where the parser must carry its state
    // over the most boundaries.
    std::vector<std::size_t> every;
    for (std::size_t i = 1; i < all.size(); ++i)
        every.push_back(i);
    EXPECT_EQ(run(every), whole);
}

TEST(TermScreen, CombiningMarksAttachToThePreviousCell) {
    // Four columns are just filled by a, a wide character and b, so the last mark arrives while a
    // wrap is pending.
    Terminal t(4, 2, 0, nullptr);
    // After a wide character, at a pending wrap, and with nothing before them.
    feed(t,
         "\xcc\x81"
         "a\xcc\x81\xcc\x82\xe4\xb8\xad\xe2\x83\x9d"
         "b\xcc\x81");
    // The mark at the very start had no cell to join and is gone; the two after the a are kept in
    // order.
    EXPECT_EQ(t.cellText(0, 0), "a\xcc\x81\xcc\x82");
    EXPECT_EQ(t.cellText(0, 1), "\xe4\xb8\xad\xe2\x83\x9d");
    // The mark went to the left cell of the wide character, so the right one still reads as a
    // blank.
    EXPECT_EQ(t.cellText(0, 2), " ");
    EXPECT_EQ(t.cellText(0, 3), "b\xcc\x81");
    // Overwriting a cell drops its marks; many marks are capped.
    feed(t, "\rx");
    EXPECT_EQ(t.cellText(0, 0), "x");
    std::string many = "\ry";
    for (int i = 0; i < 1000; ++i)
        many += "\xcc\x81";
    feed(t, many);
    // One byte for y and two for each U+0301 that was kept; the rest of the thousand are dropped.
    EXPECT_EQ(t.cellText(0, 0).size(), 1 + 2 * kMaxMarksPerCell);
    // Marks move with their cells.
    feed(t, "\x1b[1;1H\x1b[@");
    EXPECT_EQ(t.cellText(0, 1).size(), 1 + 2 * kMaxMarksPerCell);
    // Deletes the inserted blank and the y, which brings the wide character and its mark to column
    // 0.
    feed(t, "\x1b[2P");
    EXPECT_EQ(t.cellText(0, 0), "\xe4\xb8\xad\xe2\x83\x9d");
}

TEST(TermScreen, ReflowRewrapsHistoryAndWideCharacters) {
    // At six columns the first line takes two rows and the second, seven cells wide, takes two as
    // well. With the prompt that is five rows, of which three are on screen and two in history.
    Terminal t(6, 3, 100, nullptr);
    feed(t,
         "abcdefghijkl\r\nxy\xe4\xb8\xad\xe6\x96\x87"
         "z\r\n$ ");
    EXPECT_EQ(render(t), (std::vector<std::string>{"xy中_文_", "z.....", "$....."}));
    EXPECT_EQ(t.historyLines(), 2u);
    // Each of the three lines now fits one row, so history empties. This works only if wrapped
    // rows are remembered as one line.
    t.resize(12, 3);
    EXPECT_EQ(render(t),
              (std::vector<std::string>{"abcdefghijkl", "xy中_文_z.....", "$..........."}));
    EXPECT_EQ(t.historyLines(), 0u);
    // The cursor stays after the blank typed behind the $, though that blank looks like an unused
    // cell.
    EXPECT_EQ(t.cursorCol(), 2);
    EXPECT_EQ(t.cursorLine(), 2);
    // Now the first line needs abcde, fghij and kl. In the second, one column is left after the
    // first wide character, so the other moves down and leaves a filler. Six rows in all, two of
    // them in history.
    t.resize(5, 4);
    EXPECT_EQ(render(t), (std::vector<std::string>{"kl...", "xy中_>", "文_z..", "$...."}));
    EXPECT_EQ(t.historyLines(), 2u);
    t.resize(1, 2);  // too narrow for wide characters: they are dropped
    EXPECT_EQ(t.cols(), 1);
    EXPECT_EQ(t.cursorLine(), 1);
    // Only the prompt is checked: the wide characters were lost at one column and do not come
    // back.
    t.resize(12, 3);
    EXPECT_EQ(render(t)[2], "$...........");
}

TEST(TermScreen, ReflowCarriesMarksAndColours) {
    // The marked red d is in the last column and e wraps to the next row, so both resizes have to
    // move cells across a row boundary.
    Terminal t(4, 2, 10, nullptr);
    feed(t,
         "abc\x1b[31md\xcc\x81"
         "e");
    t.resize(8, 2);
    EXPECT_EQ(render(t)[0], "abcde...");
    EXPECT_EQ(t.cellText(0, 3), "d\xcc\x81");
    // SGR 31 selects palette entry 1, stored as the plain index.
    EXPECT_EQ(t.penOf(t.viewLine(0).cells[3]).fg, 1u);
    t.resize(3, 2);
    EXPECT_EQ(render(t), (std::vector<std::string>{"abc", "de."}));
    // The mark followed its cell to the new row, and the cursor is again just after the e.
    EXPECT_EQ(t.cellText(1, 0), "d\xcc\x81");
    EXPECT_EQ(t.cursorCol(), 2);
}

TEST(TermScreen, ResizeOfRowsMovesLinesBetweenHistoryAndScreen) {
    // Five lines on three rows: a and b start out in history.
    Terminal t(4, 3, 10, nullptr);
    feed(t, "a\r\nb\r\nc\r\nd\r\ne");
    EXPECT_EQ(render(t), (std::vector<std::string>{"c...", "d...", "e..."}));
    t.resize(4, 5);  // history comes back into view
    EXPECT_EQ(render(t), (std::vector<std::string>{"a...", "b...", "c...", "d...", "e..."}));
    EXPECT_EQ(t.historyLines(), 0u);
    EXPECT_EQ(t.cursorLine(), 4);
    t.resize(4, 2);
    EXPECT_EQ(render(t), (std::vector<std::string>{"d...", "e..."}));
    EXPECT_EQ(t.historyLines(), 3u);
    EXPECT_EQ(t.cursorLine(), 1);
    feed(t, "\x1b[2J\x1b[Hx");  // blank lines below the cursor go first
    t.resize(4, 1);
    EXPECT_EQ(render(t), (std::vector<std::string>{"x..."}));
    // Still 3: the blank row under x was dropped, and x did not have to move to history to make
    // room.
    EXPECT_EQ(t.historyLines(), 3u);
}

TEST(TermScreen, ScrolledBackViewStaysPut) {
    // Three lines of history at most, so the test can reach the point where old lines are thrown
    // away.
    Terminal t(4, 2, 3, nullptr);
    feed(t, "a\r\nb\r\nc\r\n");
    // One line back from the bottom: b from history and c from the screen.
    t.scroll(1);
    EXPECT_EQ(render(t), (std::vector<std::string>{"b...", "c..."}));
    // One more line goes into history, so the offset has to grow from 1 to 2 for the view to keep
    // showing b and c.
    feed(t, "d\r\n");
    EXPECT_EQ(render(t), (std::vector<std::string>{"b...", "c..."}));
    feed(t, "e\r\nf\r\ng\r\n");  // history is full: the view follows the oldest line
    // The offset cannot exceed the three lines there are, so the text in view starts to move from
    // here on.
    EXPECT_EQ(t.displayOffset(), 3u);
    // Erases the history while the view is inside it; the offset must drop to 0 or it would point
    // at lines that no longer exist.
    feed(t, "\x1b[3J");
    EXPECT_EQ(t.historyLines(), 0u);
    EXPECT_EQ(t.displayOffset(), 0u);
}

TEST(TermScreen, SynchronizedUpdateEndsAfterATimeBound) {
    Terminal t(10, 2, 0, nullptr);
    // The last argument is the time of the feed in milliseconds. The text after the begin sequence
    // is held back, so the row still shows blank.
    feed(t, "\x1b[?2026hab", 1000);
    EXPECT_EQ(render(t)[0], "..........");
    // One millisecond before the bound the update is still held, and c joins the text that waits.
    feed(t, "c", 1000 + kSyncTimeoutMs - 1);
    EXPECT_EQ(render(t)[0], "..........");
    EXPECT_TRUE(t.synchronizing());
    // The bound itself already counts as expired. The held ab and c come out before the new d, so
    // no text is lost or reordered.
    feed(t, "d", 1000 + kSyncTimeoutMs);
    EXPECT_EQ(render(t)[0], "abcd......");
    EXPECT_FALSE(t.synchronizing());
    // The end sequence after the bound is harmless, and a new update holds again.
    feed(t, "\x1b[?2026l\x1b[?2026hX", 5000);
    EXPECT_EQ(render(t)[0], "abcd......");
    // An explicit end releases the X after one millisecond, without waiting for the bound.
    feed(t, "\x1b[?2026l", 5001);
    EXPECT_EQ(render(t)[0], "abcdX.....");
}

// Cells name their pen by an index into a table that is compacted when
// full. A long session of random true colours must keep every colour of
// every kept cell exact (history, the other screen, a saved cursor's pen
// and the blanks left by split wide characters) while the table stays
// bounded by the cells there are.
TEST(TermScreen, RandomTrueColoursStayExactThroughCompactions) {
    constexpr int kCols = 16, kRows = 4;
    constexpr std::size_t kHistory = 40;
    Terminal t(kCols, kRows, kHistory, nullptr);
    // A fixed seed, so a failure can be repeated.
    std::mt19937 rng(71);
    auto rgb = [&] { return std::uniform_int_distribution<std::uint32_t>(0, 0xFFFFFF)(rng); };
    // Splits 0xRRGGBB into decimal bytes: 0x123456 becomes 18;52;86. Both colours go in one
    // sequence, which changes the pen once.
    auto sgrRgb = [](std::uint32_t fg, std::uint32_t bg) {
        return "\x1b[38;2;" + std::to_string(fg >> 16) + ';' + std::to_string((fg >> 8) & 0xFF) +
               ';' + std::to_string(fg & 0xFF) + ";48;2;" + std::to_string(bg >> 16) + ';' +
               std::to_string((bg >> 8) & 0xFF) + ';' + std::to_string(bg & 0xFF) + 'm';
    };
    // The plain 24-bit values as sent; expectCell converts them with rgbColor to the form a pen
    // stores.
    struct Want {
        Color fg, bg;
    };
    // Follows the pen index of the cell into the table as it is now, so an index not updated by a
    // compaction shows up as a wrong colour.
    auto expectCell = [&](const Cell& c, Want w, const char* where) {
        const Pen& pen = t.penOf(c);
        EXPECT_EQ(pen.fg, rgbColor(w.fg)) << where;
        EXPECT_EQ(pen.bg, rgbColor(w.bg)) << where;
    };

    // The other screen's cells, written before the flood and kept through it.
    const std::uint32_t altFg = rgb(), altBg = rgb();
    // Mode 47 switches screens without clearing, so these cells remain on the hidden screen, where
    // a compaction must still find them.
    feed(t, "\x1b[?47h" + sgrRgb(altFg, altBg) + "alt\x1b[0m\x1b[?47l");
    // A saved pen, restored after the flood.
    const std::uint32_t savedFg = rgb(), savedBg = rgb();
    // ESC 7 saves the pen with the cursor. After the reset no cell on the screen uses this pen, so
    // only the saved cursor keeps it in use.
    feed(t, sgrRgb(savedFg, savedBg) +
                "\x1b"
                "7\x1b[0m");

    // Lines of cells of a colour each, and now and then a wide character
    // split by an overwrite, whose other half keeps its colours (and so
    // adds a pen without renditions while text is printed).
    std::vector<std::vector<Want>> lines;
    std::string s;
    // 3000 lines of 16 cells ask for 48000 random colour pairs, more than ten times the table
    // bound checked below, so it must be compacted repeatedly.
    for (int line = 0; line < 3000; ++line) {
        std::vector<Want> want;
        for (int c = 0; c < kCols; ++c) {
            const Want w{rgb(), rgb()};
            // Bold is set as well, so that the blank left by a split wide character can be told
            // apart by having lost it.
            s += sgrRgb(w.fg, w.bg) + "\x1b[1m";
            s += static_cast<char>('a' + c);
            want.push_back(w);
        }
        if (line % 7 == 0) {
            // The pen is still the one of the last cell in the row, so the expected colours of
            // columns 4 and 5 are those of column 15. The wide character covers both, two steps
            // left return to column 4, and z replaces its left half.
            s += "\r\x1b[4C\xe4\xb8\x80\x1b[D\x1b[Dz";  // a wide character, its left half
                                                        // overwritten
            want[4] = want[5] = want[kCols - 1];
        }
        s += "\x1b[0m\r\n";
        lines.push_back(std::move(want));
        // Feeding in pieces of several lines lets the table fill up in the middle of a feed, not
        // just between feeds.
        if (s.size() > 4096) {
            feed(t, s);
            s.clear();
        }
    }
    // What remains after the last full piece.
    feed(t, s);

    // Cells in history and on the screen, newest line last: the last line
    // fed is the screen's row kRows - 2 (the cursor is on the empty row after it).
    const std::size_t kept = kHistory + kRows - 1;
    // kept is 43: 40 history lines and the 3 screen rows above the cursor. at runs from -40, the
    // oldest line, to 2.
    for (std::size_t k = 0; k < kept; ++k) {
        const auto& want = lines[lines.size() - kept + k];
        const long at = static_cast<long>(k) - static_cast<long>(kHistory);
        // Returns to the bottom first because scroll is relative. A history line is then brought
        // to view row 0, while a screen line is read at its own row.
        t.scrollToBottom();
        t.scroll(at < 0 ? -at : 0);
        const Line& l = t.viewLine(at < 0 ? 0 : static_cast<int>(at));
        for (int c = 0; c < kCols; ++c)
            expectCell(l.cells[static_cast<std::size_t>(c)], want[static_cast<std::size_t>(c)],
                       "history and screen");
        // The index of the line as it was fed, matching the line % 7 test that split the wide
        // character.
        if ((lines.size() - kept + k) % 7 == 0) {
            EXPECT_EQ(l.cells[5].ch, U' ');
            // The orphaned half keeps its colours but not the bold, whereas the z over the other
            // half is written with the full pen.
            EXPECT_EQ(t.penOf(l.cells[5]).flags, 0);
            EXPECT_EQ(t.penOf(l.cells[4]).flags, kBold);
        }
    }
    t.scrollToBottom();
    // The table stays bounded: half again as many pens as cells, at least
    // its first size.
    const std::size_t cells = kCols * (kRows + kHistory) + kCols * kRows + 2;
    EXPECT_LE(t.pens().capacity(), std::max<std::size_t>(4096, cells + cells / 2));
    EXPECT_LE(t.pens().size(), t.pens().capacity());

    feed(t,
         "\x1b"
         "8X");
    // The X was printed with the restored pen, and the cursor now stands one column to its right.
    expectCell(t.viewLine(t.cursorLine()).cells[static_cast<std::size_t>(t.cursorCol() - 1)],
               Want{savedFg, savedBg}, "saved pen");
    // Switches back without clearing, so the three cells read here are those written before the
    // flood.
    feed(t, "\x1b[?47h");
    for (int c = 0; c < 3; ++c)
        expectCell(t.viewLine(0).cells[static_cast<std::size_t>(c)], Want{altFg, altBg},
                   "alternate screen");
}

TEST(TermScreen, ModeReportOfSynchronizedOutput) {
    RecordingSink sink;
    Terminal t(10, 2, 0, &sink);
    // Asks for the mode before any update and again after one has begun and ended.
    feed(t, "\x1b[?2026$p\x1b[?2026h\x1b[?2026l\x1b[?2026$p");
    ASSERT_EQ(sink.events.size(), 2u);
    EXPECT_EQ(sink.events[0].bytes, "\x1b[?2026;2$y");
    // The value 2 means reset, so the end sequence really cleared the mode. The query behind it
    // was also answered, although the parser stops at the begin sequence.
    EXPECT_EQ(sink.events[1].bytes, "\x1b[?2026;2$y");
}

}  // namespace
}  // namespace velmarin::term
