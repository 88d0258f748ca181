/*
 * Measures and cuts UTF-8 text in UTF-16 units and in grapheme clusters. Code point steps go
 * through decodeAt and advance by its `bytes`, so the functions agree on where characters start
 * and on how invalid bytes count. Both grapheme functions rest on graphemeBoundary, which asks ICU
 * unless the text is simple or ICU fails. Utf16Index decodes once, in its constructor, and answers
 * later lookups from two tables. Returned views and the index point into the caller's text, which
 * must outlive them.
 */
#include "app/models/text.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>

namespace velmarin::models {
namespace {

struct Decoded {
    char32_t cp;
    std::size_t bytes;  // 1 for an invalid byte
    bool valid;
};

// Needs i < s.size(). The lead byte gives the length and top bits, and each following byte adds
// six bits: E2 82 AC starts with 0x2, becomes 0x82, then 0x20AC. Any failure consumes one byte, so
// decoding resumes at the very next one; a text ending in E2 82 yields two invalid bytes.
Decoded decodeAt(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) {
        return {c, 1, true};
    }
    std::size_t n = 0;
    char32_t cp = 0;
    // The smallest code point that needs this length; anything below it is an overlong form, such
    // as C0 80 for zero, and is refused.
    char32_t min = 0;
    if ((c & 0xE0) == 0xC0) {
        n = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return {0xFFFD, 1, false};
    }
    // Must come before the loop, which reads up to s[i + n - 1].
    if (i + n > s.size()) {
        return {0xFFFD, 1, false};
    }
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) {
            return {0xFFFD, 1, false};
        }
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Encoded surrogates are refused here, so in Utf16Index a surrogate unit can only come from a
    // real pair.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return {0xFFFD, 1, false};
    }
    return {cp, n, true};
}

std::size_t unitsOf(const Decoded& d) {
    return d.valid && d.cp >= 0x10000 ? 2 : 1;
}

struct BreakCloser {
    void operator()(UBreakIterator* b) const { ubrk_close(b); }
};
struct TextCloser {
    void operator()(UText* t) const { utext_close(t); }
};

// Byte offset after the first `count` grapheme clusters, or npos when the
// text has fewer; `total` receives the number of clusters seen.
std::size_t graphemeBoundary(std::string_view text, std::size_t count, std::size_t* total) {
    // Plain ASCII without carriage returns is one cluster per byte.
    bool plain = true;
    // A carriage return rules out the shortcut because CR LF is a single cluster: "a\r\nb" has
    // four bytes but three clusters.
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\r') {
            plain = false;
            break;
        }
    }
    if (plain) {
        *total = std::min(count, text.size());
        return count <= text.size() ? count : std::string_view::npos;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, TextCloser> ut(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    std::unique_ptr<UBreakIterator, BreakCloser> bi(
        ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
    // ICU calls do nothing once `status` holds a failure, so one check covers both opens.
    if (U_FAILURE(status)) {
        // Without ICU data, count code points.
        std::size_t n = 0;
        for (std::size_t i = 0; i < text.size(); i += decodeAt(text, i).bytes) {
            // Tested before the code point is counted, so `i` is the end of the first `count` code
            // points; a count reached exactly at the end of the text is handled after the loop.
            if (n == count) {
                *total = n;
                return i;
            }
            ++n;
        }
        *total = n;
        return n == count ? text.size() : std::string_view::npos;
    }
    // Positions in a UText opened on UTF-8 are byte offsets, so `pos` can be returned without
    // conversion.
    ubrk_setUText(bi.get(), ut.get(), &status);
    std::size_t n = 0;
    int32_t pos = ubrk_first(bi.get());
    while (true) {
        if (n == count) {
            *total = n;
            return static_cast<std::size_t>(pos);
        }
        int32_t next = ubrk_next(bi.get());
        if (next == UBRK_DONE) {
            break;
        }
        pos = next;
        ++n;
    }
    *total = n;
    return std::string_view::npos;
}

}  // namespace

std::size_t utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        Decoded d = decodeAt(text, i);
        units += unitsOf(d);
        i += d.bytes;
    }
    return units;
}

std::string_view utf16Prefix(std::string_view text, std::size_t maxUnits) {
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        Decoded d = decodeAt(text, i);
        // Stops before a character that would pass the limit: for "a" and an emoji with maxUnits
        // 2, 1 + 2 > 2, so only "a" is kept.
        if (units + unitsOf(d) > maxUnits) {
            break;
        }
        units += unitsOf(d);
        i += d.bytes;
    }
    return text.substr(0, i);
}

std::size_t graphemeCount(std::string_view text) {
    std::size_t total = 0;
    // The largest size_t is a count no text reaches, so the whole text is walked and `total` holds
    // the answer.
    graphemeBoundary(text, static_cast<std::size_t>(-1), &total);
    return total;
}

std::string_view graphemePrefix(std::string_view text, std::size_t count) {
    std::size_t total = 0;
    std::size_t end = graphemeBoundary(text, count, &total);
    return end == std::string_view::npos ? text : text.substr(0, end);
}

bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

std::string_view trimTrailingWhiteSpace(std::string_view text) {
    std::size_t keep = 0;
    for (std::size_t i = 0; i < text.size();) {
        Decoded d = decodeAt(text, i);
        i += d.bytes;
        if (!isWhiteSpace(d.cp) || !d.valid) {
            keep = i;
        }
    }
    return text.substr(0, keep);
}

std::string_view trimWhiteSpace(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        Decoded d = decodeAt(text, start);
        if (!d.valid || !isWhiteSpace(d.cp)) {
            break;
        }
        start += d.bytes;
    }
    return trimTrailingWhiteSpace(text.substr(start));
}

// Fills one slot per UTF-16 unit. For "a" and U+1F600, bytes_ is {0, 1, 1, 5} and codeUnits_ is
// {0x61, 0xD83D, 0xDE00}: v is 0xF600, whose upper bits give 0x3D and lower ten bits 0x200.
Utf16Index::Utf16Index(std::string_view text) : text_(text) {
    bytes_.reserve(text.size() + 1);
    codeUnits_.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        Decoded d = decodeAt(text, i);
        if (unitsOf(d) == 2) {
            char32_t v = d.cp - 0x10000;
            bytes_.push_back(static_cast<uint32_t>(i));
            bytes_.push_back(static_cast<uint32_t>(i));
            codeUnits_.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            codeUnits_.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            bytes_.push_back(static_cast<uint32_t>(i));
            codeUnits_.push_back(d.valid && d.cp < 0x10000 ? static_cast<char16_t>(d.cp)
                                                           : u'\uFFFD');
        }
        i += d.bytes;
    }
    units_ = codeUnits_.size();
    // One extra slot, so that byteAt(length()) gives the end of the text.
    bytes_.push_back(static_cast<uint32_t>(text.size()));
}

// The range checks come first because codeUnits_ has no slot at units_. With "a" and U+1F600,
// offset 2 becomes 1, and 9 becomes 3.
std::size_t Utf16Index::clamp(int64_t unit) const {
    if (unit <= 0) return 0;
    auto u = static_cast<std::size_t>(unit);
    if (u >= units_) return units_;
    // The low half of a pair moves back to the pair's start.
    if (codeUnits_[u] >= 0xDC00 && codeUnits_[u] <= 0xDFFF && u > 0 &&
        codeUnits_[u - 1] >= 0xD800 && codeUnits_[u - 1] <= 0xDBFF)
        return u - 1;
    return u;
}

std::size_t Utf16Index::byteAt(int64_t unit) const {
    return bytes_[clamp(unit)];
}

std::size_t Utf16Index::unitAt(std::size_t byte) const {
    if (byte >= text_.size()) return units_;
    // Finds the last slot whose byte is not past `byte`, leaving out the end slot. Slot 0 holds
    // byte 0, so the subtraction cannot go below zero. In "a" and U+1F600, byte 3 finds slot 2,
    // which clamp moves to 1.
    auto it = std::upper_bound(bytes_.begin(), bytes_.end() - 1, static_cast<uint32_t>(byte));
    std::size_t u = static_cast<std::size_t>(it - bytes_.begin()) - 1;
    return clamp(static_cast<int64_t>(u));
}

char16_t Utf16Index::unit(std::size_t unit) const {
    return unit < units_ ? codeUnits_[unit] : u'\0';
}

// Both ends move back to a code point start: in "a" and U+1F600, slice(2, 3) gives the whole emoji
// and slice(1, 2) nothing. A reversed range is empty.
std::string_view Utf16Index::slice(int64_t from, int64_t to) const {
    std::size_t a = byteAt(from);
    std::size_t b = byteAt(to);
    if (b < a) return {};
    return text_.substr(a, b - a);
}

}  // namespace velmarin::models
