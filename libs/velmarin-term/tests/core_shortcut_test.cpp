// The shortcuts of the feed (ASCII runs written whole, CSI sequences parsed
// in one go, controls acted on in place, recycled lines left unblanked where
// text overwrites them) against the general path that takes every byte
// through the parser's table and prints one character at a time. Each
// stream is fed whole, split at every byte, and split once at each position.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "core_test_support.h"
#include "parser.h"

namespace velmarin::term {
namespace {

using testing::feed;
using testing::RecordingSink;

// A cell as shown: its character, its own bits and its pen's colours and
// renditions (the pen's index may differ between paths that add the same
// pens in another order).
using Shown = std::tuple<char32_t, std::uint32_t, Color, Color, std::uint16_t>;

struct Dump {
    std::vector<std::vector<Shown>> cells;
    std::vector<std::vector<std::pair<int, char32_t>>> marks;
    std::vector<bool> wrapped;
    int cursorCol = 0;
    int cursorLine = 0;
    std::size_t history = 0;
    std::string text;
    bool operator==(const Dump&) const = default;
};

// Every line of history and screen, and the cursor.
Dump dump(Terminal& t) {
    Dump d;
    d.cursorCol = t.cursorCol();
    d.cursorLine = t.cursorLine();
    d.history = t.historyLines();
    d.text = t.screenText();
    for (long off = static_cast<long>(t.historyLines()); off >= 0; --off) {
        t.scrollToBottom();
        t.scroll(off);
        // The top view row is line -off; the last view shows the whole screen.
        const int last = off == 0 ? t.rows() : 1;
        for (int r = 0; r < last; ++r) {
            const Line& l = t.viewLine(r);
            std::vector<Shown> row;
            for (const Cell& c : l.cells) {
                const Pen& pen = t.penOf(c);
                row.emplace_back(c.ch, c.look & kCellBits, pen.fg, pen.bg, pen.flags);
            }
            d.cells.push_back(std::move(row));
            std::vector<std::pair<int, char32_t>> m;
            for (const Mark& k : l.marks)
                m.emplace_back(k.col, k.ch);
            d.marks.push_back(m);
            d.wrapped.push_back(l.wrapped);
        }
    }
    t.scrollToBottom();
    return d;
}

struct Size {
    int cols;
    int rows;
    std::size_t history;
};

Dump run(const std::string& s, Size z, bool shortcuts, std::size_t split) {
    RecordingSink sink;
    Terminal t(z.cols, z.rows, z.history, &sink);
    t.setShortcuts(shortcuts);
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    if (split == 0) {
        t.feed(p, s.size(), 0);
    } else if (split == 1) {
        for (std::size_t i = 0; i < s.size(); ++i)
            t.feed(p + i, 1, 0);
    } else {
        const std::size_t at = std::min(split - 2, s.size());
        t.feed(p, at, 0);
        t.feed(p + at, s.size() - at, 0);
    }
    Dump d = dump(t);
    // Replies are part of the result too.
    for (const Event& e : sink.events)
        d.text += "|" + std::to_string(static_cast<int>(e.kind)) + e.bytes;
    return d;
}

void expectSame(const std::string& s, Size z = {10, 4, 6}) {
    const Dump ref = run(s, z, false, 0);
    ASSERT_TRUE(run(s, z, true, 0) == ref) << "whole: " << ::testing::PrintToString(s);
    ASSERT_TRUE(run(s, z, true, 1) == ref) << "bytewise: " << ::testing::PrintToString(s);
    if (s.size() <= 400) {
        for (std::size_t at = 1; at < s.size(); ++at) {
            ASSERT_TRUE(run(s, z, true, at + 2) == ref)
                << "split at " << at << ": " << ::testing::PrintToString(s);
        }
    }
}

std::string times(char c, int n) {
    return std::string(static_cast<std::size_t>(n), c);
}

TEST(TermShortcuts, AsciiRunsEndingAtEveryPosition) {
    const char* after[] = {"",
                           "\r\n",
                           "\n",
                           "\x1b[m",
                           "\x1b[31;1m",
                           "\xc3\xa9",
                           "\t",
                           "\b",
                           "\x1b[2K",
                           "\x1b"
                           "7",
                           "\x1b[3b",
                           "\x7f",
                           "\x18",
                           "\xe4\xb8\xad",
                           "\xcc\x81",
                           "\x1b]0;t\x07",
                           "\xff"};
    for (int n = 1; n <= 23; ++n) {
        for (const char* a : after) {
            expectSame(times('x', n) + a + times('y', n / 2 + 1) + a);
            // From a column other than the first, with a pen set.
            expectSame("\x1b[1;4;38;5;99;48;2;1;2;3m\x1b[1;" + std::to_string(n % 10 + 1) + "H" +
                       times('z', n) + a + "q");
        }
    }
}

// The UTF-8 loop writes ASCII runs of eight to sixteen bytes itself: such a
// run from every column, up to the margin and past it, between accented
// letters that keep the loop going.
TEST(TermShortcuts, AsciiRunsInUtf8TextAtEveryColumn) {
    std::string tail;
    for (int k = 0; k < 24; ++k)
        tail += "\xc3\xa9";
    for (int n = 8; n <= 17; ++n) {
        for (int col = 0; col < 20; ++col) {
            std::string s;
            for (int k = 0; k < col; ++k)
                s += "\xc3\xa9";
            expectSame(s + times('a', n) + tail, {20, 4, 6});
            expectSame("\xe4\xb8\xad" + s + times('b', n) + "\xcc\x81" + tail, {20, 4, 6});
        }
    }
}

TEST(TermShortcuts, RunsAtTheRightMarginAndWithoutAutowrap) {
    for (int col = 1; col <= 10; ++col) {
        for (int n = 1; n <= 12; ++n) {
            const std::string at = "\x1b[2;" + std::to_string(col) + "H";
            expectSame(at + times('a', n) + "\r\n" + at + times('b', n) + times('c', 10));
            expectSame("\x1b[?7l" + at + times('a', n) + "\xcc\x81" + times('b', 3) + "\x1b[?7h" +
                       times('c', n));
            // Over wide characters and marks left on the line.
            expectSame(at +
                       "\xe4\xb8\xad\xe6\x96\x87"
                       "e\xcc\x81\xe4\xb8\xad" +
                       "\x1b[2;" + std::to_string(n % 10 + 1) + "H" + times('d', n));
        }
    }
}

TEST(TermShortcuts, InsertModeAndCharacterSets) {
    for (int n = 1; n <= 14; ++n) {
        expectSame("0123456789\x1b[1;3H\x1b[4h" + times('i', n) + "\x1b[4l" + times('o', n));
        expectSame("\x1b(0" + times('q', n) + "lqk\x1b(B" + times('x', n));
        expectSame("\x1b)0\x0e" + times('j', n) + "\x0f" + times('j', n) + "\x1b(A#" +
                   times('#', n));
    }
}

TEST(TermShortcuts, ScrollingIntoHistoryWithColoursAndRegions) {
    std::string s;
    for (int k = 0; k < 40; ++k) {
        s += "line " + std::to_string(k) + (k % 3 == 0 ? "\n\r" : "\r\n");
        if (k == 10) s += "\x1b[44m";
        if (k == 20) s += "\x1b[m\x1b[2;3r";
        if (k == 25) s += times('w', 27);
        if (k == 30) s += "\x1b[r\x1b[?1049h";
        if (k == 35) s += "\x1b[?1049l";
    }
    expectSame(s, {10, 4, 6});
    expectSame(s, {10, 4, 0});
    expectSame(s, {7, 3, 100});
}

TEST(TermShortcuts, LineFeedsFollowedByText) {
    const char* feeds[] = {"\n", "\r\n", "\n\r", "\n\n", "\r\n\r", "\n\x1b[m"};
    const char* modes[] = {"", "\x1b[44m", "\x1b[20h", "\x1b[4h", "\x1b(0", "\x1b[?7l"};
    for (const char* mode : modes) {
        for (const char* lf : feeds) {
            std::string s = mode;
            for (int k = 0; k < 14; ++k)
                s += times(static_cast<char>('a' + k), (k * 7) % 23) + lf;
            expectSame(s, {10, 3, 4});
            expectSame("\xe4\xb8\xad" + s + "\xcc\x81", {7, 2, 30});
        }
    }
}

TEST(TermShortcuts, EverySgrParameter) {
    const std::string base = "\x1b[1;2;3;4:3;5;7;8;9;38;5;9;48;2;1;2;3m";
    for (int v = 0; v <= 120; ++v) {
        const std::string n = std::to_string(v);
        std::string s;
        for (const std::string& form :
             {n, n + ";1", "4:" + n, n + ":3", "38:5:" + n, "48;5;" + n, "38;2;" + n + ";7;8",
              n + ";38;5;200;" + n, "58:2::1:2:3;" + n, "0;" + n + ";" + n,
              // Extended colours cut short, of other kinds, and one after another.
              "38;2;" + n + ";7", n + ";48", "48;" + n + ";1", std::string("38;5"),
              "58;5;" + n + ";1", "48;2;" + n + ";300;9;38;5;" + n, "38;2;200;" + n + ";255"})
            s += base + "a\x1b[" + form + "mb\x1b[" + n + "mc";
        s += base;  // so that the last form, too, is read with the bytes after it
        // History enough to keep every form, each compared where it was written.
        expectSame(s, {30, 3, 400});
    }
}

TEST(TermShortcuts, CsiSequencesOfEveryShape) {
    const char* seqs[] = {
        "\x1b[m",
        "\x1b[0;1;4:3;38;5;200;48;2;1;2;3m",
        "\x1b[38:2::10:20:30;58:5:9m",
        "\x1b[;;1;;m",
        "\x1b[99999;70000m",
        "\x1b[1;2;3;4;5;6;7;8;9;1;2;3;4;5;6;7;8;9;1;2;3;4;5;6;7;8;9;1;2;3;4;5;6;7;8;9;31m",
        "\x1b[:;:1::2m",
        "\x1b[?25l\x1b[?25h",
        "\x1b[?1;1000;2004h",
        "\x1b[>c",
        "\x1b[>1c",
        "\x1b[3 q",
        "\x1b[!p",
        "\x1b[1 !\"m",
        "\x1b[1?m",
        "\x1b[?1?h",
        "\x1b[1 2m",
        "\x1b[3\n1m",
        "\x1b[3\x7f"
        "1m",
        "\x1b[3\xc3\xa9"
        "1m",
        "\x1b[3\x1b[32m",
        "\x1b[3\x18m",
        "\x1b[5n\x1b[6n\x1b[c",
        "\x1b[2;5H\x1b[3A\x1b[2C\x1b[K\x1b[1P\x1b[2@\x1b[X\x1b[L\x1b[M",
        "\x1b[?2026h",
        "\x1b[?1$p\x1b[4$p",
        "\x1bP1$qm\x1b\\",
    };
    for (const char* a : seqs) {
        for (const char* b : seqs) {
            expectSame(std::string("ab") + a + "cd" + b + "ef\xe4\xb8\xad" + a);
        }
    }
}

TEST(TermShortcuts, RandomStreams) {
    const char* parts[] = {"abc",         "0123456789", " ",        "\r",        "\n",
                           "\r\n",        "\t",         "\b",       "\x1b[m",    "\x1b[1;31m",
                           "\x1b[7",      "m",          ";",        "\x1b[4h",   "\x1b[4l",
                           "\x1b(0",      "\x1b(B",     "\x0e",     "\x0f",      "\x1b[?7l",
                           "\x1b[?7h",    "\xe4\xb8",   "\xad",     "e\xcc\x81", "\xf0\x9f\x98\x80",
                           "\x1b[2b",     "\x1b[H",     "\x1b[2J",  "\x1b[2;3r", "\x1b[r",
                           "\x1b[44m",    "\x1b[S",     "\x1bM",    "\xc3",      "\xff",
                           "\x1b",        "[",          "\x1b]2;x", "\x07",      "\x1b[?1049h",
                           "\x1b[?1049l", "\x1b[3@",    "\x1b[2P",  "\x1b[3X",   "\x1b#8"};
    std::uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int k = 0; k < 300; ++k) {
        std::string s;
        const int count = 5 + static_cast<int>(next() % 60);
        for (int i = 0; i < count; ++i) {
            const auto which = next() % (sizeof parts / sizeof parts[0]);
            s += parts[which];
            if (which < 2) s += times('k', static_cast<int>(next() % 25));
        }
        expectSame(
            s, {static_cast<int>(3 + next() % 12), static_cast<int>(2 + next() % 5), next() % 8});
    }
}

// Long text of every width, marks, C1 controls, broken UTF-8 and SGR of random
// parameters: the decoding loop and the field-wise parameter parser read
// ahead sixteen bytes, which only long input reaches.
TEST(TermShortcuts, LongRandomTextAndAttributes) {
    const char* parts[] = {
        "\xe4\xb8\xad",
        "\xea\xb0\x80",
        "\xf0\x9f\x98\x80",
        "\xf0\x9f\x8c\xa1",
        "\xcc\x81",
        "\xcc\x81\xcc\x82",
        "e\xcd\xaf",
        "\xc3\xa9",
        "\xc2\xa0",
        "\xc2\x85",
        "\xc2\x9b",
        "\xe2\x80\x8b",
        "\xc0\x80",
        "\xe0\x80\x80",
        "\xed\xa0\x80",
        "\xf4\x90\x80\x80",
        "\x80",
        "\xe4\xb8",
        "\xef\xbf\xbd",
        "\xe0\x9f\xbf",
        "\xf0\x8f\xbf\xbf",
        "\xed\x9f\xbf",
        "\xf4\x8f\xbf\xbf",
        "a",
        "xyz",
        " ",
        "abcdefghijk",
        "\r\n",
        "\n",
        "\x1b[?7l",
        "\x1b[?7h",
        "\x1b[4h",
        "\x1b[4l",
        "\x1b[H",
        "\x1b[2;5H",
        "\x1b[K",
        "\x1b[0m",
        "\t",
        "\x1b(0",
        "\x1b(B",
        "\x1b[3P",
        "\x1b[2@",
    };
    std::uint32_t seed = 777;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    // Parameters of zero to ten digits, separators of both kinds, empty fields.
    auto sgr = [&] {
        std::string s = "\x1b[";
        for (int k = static_cast<int>(next() % 18); k > 0; --k) {
            const int digits = static_cast<int>(next() % 11);
            for (int d = 0; d < digits; ++d)
                s += static_cast<char>('0' + next() % 10);
            if (k > 1) s += next() % 6 == 0 ? ':' : ';';
        }
        const char* forms[] = {"38;5;", "48;2;", "38:2::", "4:"};
        if (next() % 3 == 0)
            s += std::string(";") + forms[next() % 4] + std::to_string(next() % 300);
        return s + (next() % 20 == 0 ? "?m" : "m");
    };
    for (int k = 0; k < 120; ++k) {
        std::string s;
        const int count = 40 + static_cast<int>(next() % 200);
        for (int i = 0; i < count; ++i) {
            if (next() % 5 == 0) {
                s += sgr();
            } else {
                s += parts[next() % (sizeof parts / sizeof parts[0])];
            }
        }
        expectSame(
            s, {static_cast<int>(2 + next() % 30), static_cast<int>(2 + next() % 5), next() % 8});
    }
}

// The parser alone: the same tokens with and without its shortcuts, ASCII
// runs joined.
struct Tokens {
    std::vector<std::string> out;
    bool lastAscii = false;

    void printAscii(const std::uint8_t* s, std::size_t n) {
        if (!lastAscii) out.emplace_back("P:");
        out.back().append(reinterpret_cast<const char*>(s), n);
        lastAscii = true;
    }
    void print(char32_t cp) { add("U:" + std::to_string(cp)); }
    void execute(std::uint8_t c) { add("X:" + std::to_string(c)); }
    void escDispatch(const Sequence& s) {
        add(std::string("E:") + std::string(s.intermediates, s.intermediateCount) + s.final);
    }
    bool csiDispatch(const Sequence& s) {
        std::string r = "C:" + std::to_string(s.prefix) + "/" + std::to_string(s.params.count) +
                        "/" + std::to_string(s.params.subMask) + "/";
        for (int i = 0; i < s.params.count; ++i)
            r += std::to_string(s.params.raw(i)) + ",";
        r += std::string(s.intermediates, s.intermediateCount) + s.final;
        add(r);
        return s.final == 'h' && s.prefix == '?' && s.params.raw(0) == 2026;
    }
    void oscDispatch(std::string_view data, bool bel) {
        add("O:" + std::string(data) + (bel ? "|BEL" : "|ST"));
    }
    void add(std::string s) {
        out.push_back(std::move(s));
        lastAscii = false;
    }
};

std::vector<std::string> tokens(const std::string& input, bool shortcuts) {
    Parser p;
    p.setShortcuts(shortcuts);
    Tokens r;
    testing::parseAll(p, input, r);
    return r.out;
}

TEST(TermShortcuts, ParserTokensAreTheSame) {
    std::string params;
    for (int k = 0; k < 40; ++k)
        params += std::to_string(k * 1999) + (k % 3 == 0 ? ":" : ";");
    const std::string inputs[] = {
        "\x1b[" + params + "m",
        "\x1b[?" + params + "h",
        "\x1b[" + params.substr(0, 60) + " q",
        "\x1b[;:;" + params.substr(0, 30) + ";m\x1b[00000000001m\x1b[65535;65536;99999999m",
        "a\x1b[1;2\x1b[3;4mb\x1b[?2026hc\x1b[?2026ld",
        "\x1b[\x1b[\x1b[1\x1b[<1;2M\x1b[=5c\x1b[1;2;3$p\x1b[1#!\"p",
    };
    for (const std::string& s : inputs) {
        EXPECT_EQ(tokens(s, true), tokens(s, false)) << ::testing::PrintToString(s);
    }
    // Fields of every length up to seven digits, leading zeros, each
    // separator and final, at every distance from the end of the input.
    const char* digits[] = {"", "7", "42", "255", "1049", "65535", "065536", "0000009"};
    const char* after[] = {";", ":", "m", "h", " q", "?", ";;", ":5:"};
    std::string all;
    for (const char* a : digits) {
        for (const char* b : after) {
            for (const char* c : digits) {
                const std::string seq = std::string("\x1b[") + a + b + c + "m";
                all += seq + "x";
                for (std::size_t pad = 0; pad < 10; ++pad) {
                    const std::string s = seq + std::string(pad, 'y');
                    ASSERT_EQ(tokens(s, true), tokens(s, false)) << ::testing::PrintToString(s);
                }
            }
        }
    }
    EXPECT_EQ(tokens(all, true), tokens(all, false));
}

// An extended colour is read both ways and chosen by masks: cut short by
// the end of the parameters or by the limit of those kept, at every place
// near it.
TEST(TermShortcuts, ExtendedColoursCutByTheLimitOfKeptParameters) {
    std::string s;
    for (int k = 24; k <= 33; ++k) {
        for (const char* colour : {"38;2;10;20;30", "48;5;99", "38;5", "48;2;1;2", "58;2;1;2;3",
                                   "38;7;1", "48;2;300;70000;9"}) {
            std::string ones;
            for (int i = 0; i < k; ++i)
                ones += "1;";
            s += "\x1b[" + ones + colour + "ma\x1b[" + colour + ";" + ones + "mb\x1b[0m";
        }
    }
    expectSame(s, {30, 3, 200});
}

// Parameters that end within 32 bytes are read from masks, those of up to
// four digits with no test per field: the edges of that, each followed by
// enough bytes to be read whole, and cut at every position.
TEST(TermShortcuts, ShortFieldsReadWholeAtTheirEdges) {
    const std::string tail = "x" + times('y', 60);
    std::vector<std::string> seqs;
    // Four against five digits, at the start, in the middle and at the end,
    // with leading zeros, and the largest values each length can hold.
    for (const char* f : {"9999", "10000", "00009", "0000", "65535", "65536", "99999999"}) {
        seqs.push_back(std::string(f) + "m");
        seqs.push_back(std::string("1;") + f + ";2m");
        seqs.push_back(std::string("38:2::") + f + ":7:8m");
        seqs.push_back(std::string("4:3;") + f + "m");
    }
    // As many separators as the limit of kept parameters, and one side of it
    // (bytes before the end from 28 to 31, and more than the window holds).
    for (int k = 27; k <= 33; ++k) {
        seqs.push_back(times(';', k) + "m");
        seqs.push_back(times(';', k - 1) + "1m");
        std::string fields;
        for (int i = 0; i < k / 2; ++i)
            fields += i % 3 == 1 ? "1:" : "1;";
        seqs.push_back(fields + "m");
        seqs.push_back(fields + "4m");
    }
    // Colons in every place among short fields, and a sub-parameter after the
    // last separator.
    seqs.push_back(":1;2:3::4;;5:m");
    seqs.push_back("1;2;3;4;5;6;7;8;9;10:11m");
    seqs.push_back("38:5:196;48:2:1:2:3;58:2::4:5:6m");
    seqs.push_back("1;38;5;255;48;2;255;255;255;21;9m");
    std::string all;
    for (const std::string& q : seqs) {
        const std::string s = "\x1b[" + q + tail;
        ASSERT_EQ(tokens(s, true), tokens(s, false)) << ::testing::PrintToString(s);
        all += "\x1b[" + q + "ab";
    }
    all += tail;
    EXPECT_EQ(tokens(all, true), tokens(all, false));
    // The same on a screen, whole, byte by byte and split at every position.
    for (const std::string& q : seqs)
        expectSame("a\x1b[" + q + "b\x1b[" + q + tail, {20, 3, 10});
    expectSame(all, {30, 4, 40});
}

}  // namespace
}  // namespace velmarin::term
