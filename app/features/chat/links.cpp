/*
 * Finds web addresses in message text and decides which link targets are acceptable. The finder
 * locates a scheme, extends it to the end of the unbroken run, drops runs glued to a word or
 * starting in backtick code, and trims closing punctuation. Positions are in UTF-16 units
 * throughout, while the URL itself is returned as a string. The target check stands apart and
 * works on bytes, so it also takes links that did not come from the finder.
 */
#include "app/features/chat/links.h"

#include <optional>

#include "app/models/text.h"

namespace velmarin::chat {
namespace {

using models::Utf16Index;

// Everything beyond ASCII counts as part of a word, so an accented letter right before a scheme
// blocks the link, and one right after it may start a host.
bool isWordUnit(char16_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c > 127;
}

bool isUrlUnit(char16_t c) {
    if (c == '<' || c == '>' || c == '"' || c == '`') return false;
    // Surrogate halves are never white space.
    if (c >= 0xD800 && c <= 0xDFFF) return true;
    return !models::isWhiteSpace(c);
}

char16_t lower(char16_t c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char16_t>(c + 32) : c;
}

// The end of the scheme ("http://" or "https://", any case) at `i`.
std::optional<std::size_t> schemeAt(const Utf16Index& ix, std::size_t i) {
    static constexpr std::u16string_view kHttp = u"http";
    // Near the end of the text this reads past the last unit, so it relies on unit() accepting
    // such an index.
    for (std::size_t k = 0; k < kHttp.size(); ++k)
        if (lower(ix.unit(i + k)) != kHttp[k]) return std::nullopt;
    std::size_t j = i + kHttp.size();
    if (lower(ix.unit(j)) == 's') ++j;
    if (ix.unit(j) != ':' || ix.unit(j + 1) != '/' || ix.unit(j + 2) != '/') return std::nullopt;
    return j + 3;
}

struct Span {
    std::size_t start, end;
};

// Pairs backticks in order of appearance, both marks included: in "a `b` c" they sit at 2 and 4
// and give the range 2 to 5. A last one without a partner makes no range.
std::vector<Span> backtickRanges(const Utf16Index& ix) {
    std::vector<Span> out;
    bool open = false;
    std::size_t from = 0;
    for (std::size_t i = 0; i < ix.length(); ++i) {
        if (ix.unit(i) != '`') continue;
        if (open) out.push_back({from, i + 1});
        from = i;
        open = !open;
    }
    return out;
}

std::size_t trim(const Utf16Index& ix, std::size_t start, std::size_t end) {
    while (end > start) {
        char16_t c = ix.unit(end - 1);
        switch (c) {
            case '.':
            case ',':
            case ';':
            case ':':
            case '!':
            case '?':
            case '\'':
            case '"':
            case '*':
            case '_':
                --end;
                continue;
            case ')':
            case ']':
            case '}': {
                char16_t open = c == ')' ? '(' : c == ']' ? '[' : '{';
                std::size_t opens = 0, closes = 0;
                for (std::size_t k = start; k < end; ++k) {
                    if (ix.unit(k) == open) ++opens;
                    if (ix.unit(k) == c) ++closes;
                }
                if (opens >= closes) return end;
                --end;
                continue;
            }
            default:
                return end;
        }
    }
    return end;
}

}  // namespace

std::string UrlRange::toString() const {
    return "UrlRange(" + std::to_string(start) + ", " + std::to_string(end) + ", " + url + ")";
}

std::vector<UrlRange> findUrls(std::string_view text, bool skipBacktickCode) {
    std::vector<UrlRange> out;
    // Cheap way out for most text, before the index is built.
    if (text.find("://") == std::string_view::npos) return out;
    Utf16Index ix(text);
    std::vector<Span> code = skipBacktickCode ? backtickRanges(ix) : std::vector<Span>{};
    std::size_t n = ix.length();
    for (std::size_t i = 0; i < n;) {
        std::optional<std::size_t> body = schemeAt(ix, i);
        if (!body || *body >= n || !isUrlUnit(ix.unit(*body))) {
            ++i;
            continue;
        }
        std::size_t s = i;
        std::size_t e = *body;
        while (e < n && isUrlUnit(ix.unit(e)))
            ++e;
        // Scanning resumes after the whole run even if it is rejected below, so a second scheme
        // inside the same run gives no link of its own.
        i = e;
        if (s > 0 && isWordUnit(ix.unit(s - 1))) continue;
        bool inCode = false;
        for (const Span& r : code)
            if (r.start <= s && s < r.end) inCode = true;
        if (inCode) continue;
        std::size_t end = trim(ix, s, e);
        for (const Span& r : code) {
            if (r.start > s && r.start < end) {
                end = r.start;
                break;
            }
        }
        // What follows "://" must start with a word character.
        if (end <= *body || !isWordUnit(ix.unit(*body))) continue;
        out.push_back(
            {s, end, std::string(ix.slice(static_cast<int64_t>(s), static_cast<int64_t>(end)))});
    }
    return out;
}

// Accepts mailto with anything after the colon, and http or https with a host; other schemes,
// relative links, spaces and control characters are refused.
bool isSafeLinkTarget(std::string_view url) {
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
    std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string scheme;
    for (char c : url.substr(0, colon)) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '-' || c == '.'))
            return false;
        scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    std::string_view rest = url.substr(colon + 1);
    if (scheme == "mailto") return !rest.empty();
    if (scheme != "http" && scheme != "https") return false;
    if (rest.substr(0, 2) != "//") return false;
    rest.remove_prefix(2);
    // The authority ends at the first slash, question mark or hash, so an @ in the path is not
    // taken for the end of a user name.
    std::size_t hostEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, hostEnd);
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    return !authority.empty() && authority[0] != ':';
}

}  // namespace velmarin::chat
