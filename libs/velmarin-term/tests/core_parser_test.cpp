// The parser's recognition of sequences, checked through a recording performer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_test_support.h"
#include "parser.h"
#include "unicode.h"

namespace velmarin::term {
namespace {

// Writes what the parser recognises as readable tokens.
struct Recorder {
    // One token per callback, in the order the parser made the calls, so comparing vectors also
    // checks the order.
    std::vector<std::string> out;

    // The run is a slice of the input with no terminator, so n sets its length. A whole run is one
    // token: "ab" gives P:ab, not two.
    void printAscii(const std::uint8_t* s, std::size_t n) {
        out.push_back("P:" + std::string(reinterpret_cast<const char*>(s), n));
    }
    // Text outside ASCII arrives one code point at a time and gives a token each, written back as
    // UTF-8.
    void print(char32_t cp) {
        std::string s = "U:";
        appendUtf8(s, cp);
        out.push_back(s);
    }
    void execute(std::uint8_t c) { out.push_back("X:" + std::to_string(c)); }
    // Intermediates come before the final byte as in the input: ESC ( 0 is written E:(0.
    void escDispatch(const Sequence& s) {
        out.push_back(std::string("E:") + std::string(s.intermediates, s.intermediateCount) +
                      s.final);
    }
    // Rebuilds the sequence from its parsed parts. Omitted parameters show as 0, so 38:2::1:2:3 is
    // written 38:2:0:1:2:3. The result is the performer's request that the parser stop.
    bool csiDispatch(const Sequence& s) {
        std::string r = "C:";
        if (s.prefix) r += s.prefix;
        for (int i = 0; i < s.params.count; ++i) {
            // isSub(i) tells how parameter i was joined to the one before it, which matters
            // because colon and semicolon forms are different tokens here.
            if (i > 0) r += s.params.isSub(i) ? ':' : ';';
            r += std::to_string(s.params.raw(i));
        }
        r += std::string(s.intermediates, s.intermediateCount);
        r += s.final;
        out.push_back(r);
        // True only for the start of synchronized output, CSI ? 2026 h, as the terminal itself
        // must react there before it sees more input.
        return s.final == 'h' && s.prefix == '?' && s.params.raw(0) == 2026;
    }
    // The terminator is recorded, since a reply may have to end the way the query did.
    void oscDispatch(std::string_view data, bool bel) {
        out.push_back("O:" + std::string(data) + (bel ? "|BEL" : "|ST"));
    }
};

// Uses a fresh parser per input. The helper carries on after a requested stop: "\x1b[?2026hab"
// yields P:ab as well.
std::vector<std::string> parse(const std::string& input) {
    Parser p;
    Recorder r;
    testing::parseAll(p, input, r);
    return r.out;
}

TEST(TermParser, RecognisesSequences) {
    using V = std::vector<std::string>;
    // Forty separators and a final 1 make 41 parameters, more than Params holds.
    const std::string many = "\x1b[" + std::string(40, ';') + "1m";
    struct Case {
        std::string input;
        V tokens;
    } cases[] = {
        {"ab\x1b[1;31mc", {"P:ab", "C:1;31m", "P:c"}},
        {"\x1b[;5H", {"C:0;5H"}},
        {"\x1b[5;H", {"C:5;0H"}},
        {"\x1b[H", {"C:H"}},
        {"\x1b[99999999m", {"C:65535m"}},
        {"\x1b[38:2::1:2:3m", {"C:38:2:0:1:2:3m"}},
        {"\x1b[?1049h", {"C:?1049h"}},
        {"\x1b[>c", {"C:>c"}},
        {"\x1b[4 q", {"C:4 q"}},
        {"\x1b[?2004$p", {"C:?2004$p"}},
        {"\x1b[1 !$p", {}},  // too many intermediates
        {"\x1b[1?h", {}},    // a private marker after parameters
        {"\x1b[1\x08"
         "A",
         {"X:8", "C:1A"}},
        {"\x1b(0\x1b"
         "7\x1b#8",
         {"E:(0", "E:7", "E:#8"}},
        {"\x1b]0;title\x07", {"O:0;title|BEL"}},
        {"\x1b]11;?\x1b\\", {"O:11;?|ST", "E:\\"}},
        {"\x1b]2;caf\xc3\xa9\x07", {"O:2;caf\xc3\xa9|BEL"}},
        {"\x1b]2;x\x18y", {"X:24", "P:y"}},  // CAN cancels the string
        {"\x1b]2;" + std::string(kMaxOscLength + 1, 'x') + "\x07z", {"P:z"}},
        {"\x1bPq#0;1\x1b\\x", {"E:\\", "P:x"}},
        {"\x1b_apc\x07\x1b\\", {"E:\\"}},
        {"\x1b[?2026hab", {"C:?2026h", "P:ab"}},
        {"a\x7f"
         "b",
         {"P:a", "P:b"}},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
         {"U:\xc3\xa9", "U:\xe2\x82\xac", "U:\xf0\x9f\x98\x80"}},
        {"\xc0\xaf", {"U:\xef\xbf\xbd", "U:\xef\xbf\xbd"}},
        {"\xe0\x80\xaf", {"U:\xef\xbf\xbd", "U:\xef\xbf\xbd", "U:\xef\xbf\xbd"}},
        {"\xf4\x90\x80\x80",
         {"U:\xef\xbf\xbd", "U:\xef\xbf\xbd", "U:\xef\xbf\xbd", "U:\xef\xbf\xbd"}},
        {"\xe2\x82"
         "a",
         {"U:\xef\xbf\xbd", "P:a"}},
        {"\xe2\x82\x1b[m", {"U:\xef\xbf\xbd", "C:m"}},
        {"\x1b[\xc3\xa9m", {"C:m"}},
    };
    for (const auto& c : cases) {
        // PrintToString escapes control bytes, so a failure does not send raw sequences to the
        // developer's terminal.
        EXPECT_EQ(parse(c.input), c.tokens) << ::testing::PrintToString(c.input);
    }
    // Parameters beyond the limit are dropped, never written out of bounds.
    const auto tokens = parse(many);
    ASSERT_EQ(tokens.size(), 1u);
    // n parameters have n - 1 separators between them, so this count shows that exactly kMaxParams
    // were kept.
    EXPECT_EQ(std::count(tokens[0].begin(), tokens[0].end(), ';'), Params::kMaxParams - 1);
}

TEST(TermParser, StopsAfterTheSynchronizedOutputBegin) {
    Parser p;
    Recorder r;
    const std::string s = "x\x1b[?2026hyz";
    const auto used = p.advance(reinterpret_cast<const std::uint8_t*>(s.data()), s.size(), r);
    // Of the 11 bytes the first 9 are used; "yz" is left for the caller to feed again or hold.
    EXPECT_EQ(used, s.size() - 2);
}

// The text loops' decoder against the well-formed sequences of the Unicode
// standard (its table 3-7), on every lead and second byte with the edges of
// the continuation range after them.
TEST(TermParser, DecodesExactlyTheWellFormedSequences) {
    // An independent decoder to compare with. It gets the length from the caller and returns
    // false, with cp unset, when a continuation byte is out of range.
    auto reference = [](const std::uint8_t* p, std::size_t len, std::uint32_t& cp) {
        if (len == 1) {
            cp = p[0];
            return true;
        }
        std::uint8_t lo = 0x80, hi = 0xBF;
        // These four leads narrow the second byte: E0 and F0 to shut out overlong forms, ED to
        // shut out surrogates, F4 to stay within U+10FFFF.
        if (p[0] == 0xE0) lo = 0xA0;
        if (p[0] == 0xED) hi = 0x9F;
        if (p[0] == 0xF0) lo = 0x90;
        if (p[0] == 0xF4) hi = 0x8F;
        if (p[1] < lo || p[1] > hi) return false;
        for (std::size_t k = 2; k < len; ++k) {
            if ((p[k] & 0xC0) != 0x80) return false;
        }
        // The mask keeps the payload bits of the lead: 0x1F, 0x0F and 0x07 for lengths 2, 3 and 4.
        // E2 82 AC starts with 2, then becomes 0x82 and 0x20AC.
        cp = p[0] & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k)
            cp = (cp << 6) | (p[k] & 0x3F);
        return true;
    };
    // Values on both sides of each limit tested above. Trying only these for the last two bytes
    // keeps the run to 256 * 256 * 121, about 7.9 million, inputs.
    const std::uint8_t edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
    int failures = 0;
    for (int b0 = 0; b0 < 256; ++b0) {
        const std::uint32_t len = utf8::kLeadLength[static_cast<std::size_t>(b0)];
        for (int b1 = 0; b1 < 256; ++b1) {
            for (std::uint8_t b2 : edges) {
                for (std::uint8_t b3 : edges) {
                    const std::uint8_t p[4] = {static_cast<std::uint8_t>(b0),
                                               static_cast<std::uint8_t>(b1), b2, b3};
                    std::uint32_t got = 0, want = 0;
                    const bool ok = utf8::decode(p, len, got);
                    // A length of 0 marks a byte that cannot start a sequence; decode has to
                    // refuse it and the reference is not asked.
                    const bool wantOk = len > 0 && reference(p, len, want);
                    // The code points are compared only when both accept, so the value left in got
                    // after a refusal is of no account.
                    if (ok != wantOk || (ok && got != want)) {
                        // Prints the first five mismatches only, as one wrong range could produce
                        // many thousands; the total is still checked at the end.
                        if (++failures <= 5) {
                            ADD_FAILURE() << std::hex << b0 << ' ' << b1 << ' ' << int{b2} << ' '
                                          << int{b3} << ": " << ok << ' ' << got;
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace velmarin::term
