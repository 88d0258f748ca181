/*
 * Reads JSON text in a single forward pass and reports each value, name and bracket to a handler
 * the moment it is recognised. One cursor, p_, is shared by the methods: each starts where the
 * last one stopped and leaves it just past what it consumed. run() drives the pass, keeping open
 * containers in open_ and decoding strings into the reused buffer text_. The first false from a
 * method or the handler ends the pass, and the handler then holds a partial tree, which the caller
 * must drop before trying another parser.
 */
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "json_core/json.h"
#include "utf8.h"

namespace velmarin::json::detail {

// A one-pass reader that feeds the same SAX events as nlohmann's parser to a
// builder. It accepts only input that nlohmann accepts with the same events,
// and gives up (false) on anything else: malformed text, a number it would
// read differently (an integer that overflows, a double out of range) or a
// builder's refusal. The caller then runs nlohmann's parser, which decides
// and words the error, so the fast path never changes a result.
template <typename Sax>
class FastReader {
public:
    // Only pointers and a reference are kept, so the text and the handler must outlive the reader.
    FastReader(std::string_view text, Sax& sax)
        : p_(text.data()), end_(text.data() + text.size()), sax_(sax) {}

    // A loop with an explicit stack instead of recursion, so nesting uses heap and not call stack.
    // For [1,{}] it reports start_array, 1, start_object, end_object and end_array, then finds
    // open_ empty at the end of the text and returns true.
    bool run() {
        skipBlank();
        bool wantValue = true;
        while (true) {
            if (wantValue) {
                if (p_ == end_) return false;
                if (*p_ == '{' || *p_ == '[') {
                    const bool object = *p_ == '{';
                    ++p_;
                    if (!(object ? sax_.start_object(kUnknownSize)
                                 : sax_.start_array(kUnknownSize)))
                        return false;
                    skipBlank();
                    // An empty container is closed here and never enters open_. This is the one
                    // place where a closer may stand in for a value: in [1,] the bracket after the
                    // comma goes to scalar(), which refuses it.
                    if (p_ != end_ && *p_ == (object ? '}' : ']')) {
                        ++p_;
                        if (!(object ? sax_.end_object() : sax_.end_array())) return false;
                        wantValue = false;
                    } else {
                        open_.push_back(object);
                        // key() takes the first name and its colon, and wantValue is still true,
                        // so the next turn reads the member's value.
                        if (object && !key()) return false;
                    }
                    continue;
                }
                if (!scalar()) return false;
                wantValue = false;
                continue;
            }
            skipBlank();
            // With nothing open the top-level value is complete, and only whitespace may have
            // followed it: "1 2" stops here with false.
            if (open_.empty()) return p_ == end_;
            if (p_ == end_) return false;
            const bool inObject = open_.back();
            if (*p_ == ',') {
                ++p_;
                skipBlank();
                if (inObject && !key()) return false;
                wantValue = true;
            } else if (*p_ == (inObject ? '}' : ']')) {
                ++p_;
                open_.pop_back();
                if (!(inObject ? sax_.end_object() : sax_.end_array())) return false;
            } else {
                return false;
            }
        }
    }

private:
    // The size nlohmann's own parser reports for text input, where the number of elements is not
    // known in advance.
    static constexpr size_t kUnknownSize = static_cast<size_t>(-1);

    static bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    void skipBlank() {
        while (p_ != end_ && blank(*p_))
            ++p_;
    }

    // The length is compared first so that the view cannot pass end_. What follows the word is
    // left to run(): in "truex" the word matches and the x is then refused as neither comma nor
    // closer.
    bool literal(std::string_view word) {
        if (static_cast<size_t>(end_ - p_) < word.size() ||
            std::string_view(p_, word.size()) != word)
            return false;
        p_ += word.size();
        return true;
    }

    // A string, literal or number.
    bool scalar() {
        switch (*p_) {
            case '"':
                // The handler may move text_ away, as Builder does; string() clears the buffer
                // before each use, so that does no harm.
                return string() && sax_.string(text_);
            case 't':
                return literal("true") && sax_.boolean(true);
            case 'f':
                return literal("false") && sax_.boolean(false);
            case 'n':
                return literal("null") && sax_.null();
            default:
                return number();
        }
    }

    // A member name and its colon; the value follows.
    bool key() {
        if (p_ == end_ || *p_ != '"' || !string() || !sax_.key(text_)) return false;
        skipBlank();
        if (p_ == end_ || *p_ != ':') return false;
        ++p_;
        skipBlank();
        return true;
    }

    static int hexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // The four hex digits after "\u"; -1 when they are not.
    int unit() {
        // The cursor moves only when all four digits are good. For 00e9 the value goes 0, 0, 14,
        // 233.
        if (end_ - p_ < 4) return -1;
        int v = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = hexDigit(p_[i]);
            if (d < 0) return -1;
            v = v * 16 + d;
        }
        p_ += 4;
        return v;
    }

    bool escape() {
        if (p_ == end_) return false;
        const char c = *p_++;
        switch (c) {
            case '"':
            case '\\':
            case '/':
                text_.push_back(c);
                return true;
            case 'b':
                text_.push_back('\b');
                return true;
            case 'f':
                text_.push_back('\f');
                return true;
            case 'n':
                text_.push_back('\n');
                return true;
            case 'r':
                text_.push_back('\r');
                return true;
            case 't':
                text_.push_back('\t');
                return true;
            case 'u':
                break;
            default:
                return false;
        }
        const int first = unit();
        // Covers both bad digits (-1) and a low surrogate that no high one precedes.
        if (first < 0 || (first >= 0xdc00 && first <= 0xdfff)) return false;
        char32_t cp = static_cast<char32_t>(first);
        if (first >= 0xd800 && first <= 0xdbff) {
            // A high surrogate must be followed at once by a second escape holding the low half. A
            // failed unit() gives -1, which the range check below refuses too.
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            const int second = unit();
            if (second < 0xdc00 || second > 0xdfff) return false;
            // Each half carries ten bits. For D83D DE00: 0x10000 + (0x3d << 10) + 0x200 = 0x1f600.
            cp = 0x10000 + ((cp - 0xd800) << 10) + static_cast<char32_t>(second - 0xdc00);
        }
        appendUtf8(cp, text_);
        return true;
    }

    // A string at the opening quote, unescaped into text_.
    bool string() {
        ++p_;
        text_.clear();
        // The view and base stay fixed at the first byte after the quote while p_ advances, so p_
        // - base is the index into the view.
        const std::string_view all(p_, static_cast<size_t>(end_ - p_));
        const char* const base = p_;
        while (true) {
            // Plain ASCII is copied a run at a time; the run ends at a quote, a backslash, a
            // control character or a non-ASCII byte, each handled below.
            const char* run = p_;
            while (p_ != end_ && static_cast<unsigned char>(*p_) >= 0x20 &&
                   static_cast<unsigned char>(*p_) < 0x80 && *p_ != '"' && *p_ != '\\')
                ++p_;
            text_.append(run, static_cast<size_t>(p_ - run));
            if (p_ == end_) return false;
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c == '\\') {
                ++p_;
                if (!escape()) return false;
            } else if (c >= 0x80) {
                const size_t n = utf8SequenceLength(all, static_cast<size_t>(p_ - base));
                if (n == 0) return false;
                text_.append(p_, n);
                p_ += n;
            } else {
                return false;  // a control character
            }
        }
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    // The grammar is checked by hand first because from_chars is looser and would take 01 or nan.
    // For 01 only the 0 is consumed here, and run() refuses the 1.
    bool number() {
        const char* start = p_;
        if (p_ != end_ && *p_ == '-') ++p_;
        if (p_ == end_ || !digit(*p_)) return false;
        if (*p_ == '0') {
            ++p_;
        } else {
            while (p_ != end_ && digit(*p_))
                ++p_;
        }
        bool integral = true;
        if (p_ != end_ && *p_ == '.') {
            integral = false;
            ++p_;
            if (p_ == end_ || !digit(*p_)) return false;
            while (p_ != end_ && digit(*p_))
                ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            integral = false;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || !digit(*p_)) return false;
            while (p_ != end_ && digit(*p_))
                ++p_;
        }
        // The sign picks the type: 5 is reported as unsigned, -5 and -0 as signed.
        // 18446744073709551615 still fits; one more is a range error and returns false, leaving
        // the number to the other parser.
        if (integral) {
            if (*start == '-') {
                int64_t v = 0;
                const auto r = std::from_chars(start, p_, v);
                return r.ec == std::errc() && r.ptr == p_ && sax_.number_integer(v);
            }
            uint64_t v = 0;
            const auto r = std::from_chars(start, p_, v);
            return r.ec == std::errc() && r.ptr == p_ && sax_.number_unsigned(v);
        }
        double v = 0;
        const auto r = std::from_chars(start, p_, v);
        if (r.ec != std::errc() || r.ptr != p_ || !std::isfinite(v)) return false;
        // Builder ignores the string argument, so text_ merely fills the parameter and does not
        // hold the digits.
        return sax_.number_float(v, text_);
    }

    const char* p_;
    const char* end_;
    Sax& sax_;
    std::string text_;
    std::vector<bool> open_;  // true for an object, innermost last
};

// Pass a newly made handler, and after false make another for the fallback, as strictParse does.
template <typename Sax>
bool fastRead(std::string_view text, Sax& sax) {
    return FastReader<Sax>(text, sax).run();
}

}  // namespace velmarin::json::detail
