/*
 * Cuts message text into a flat, ordered list of styled pieces for a view to draw. Plain text goes
 * through linkedPieces, which takes out the URLs first and hands the stretches between them to
 * mentionPieces, so no mention is looked for inside a URL. textBlockPieces puts annotated ranges
 * between such stretches, and richTextPieces starts from spans that already carry a style. Offsets
 * are in the units of Utf16Index, not bytes, so text is cut through its slice().
 */
#include "app/features/chat/block_spans.h"

#include <algorithm>

#include "app/features/chat/links.h"
#include "app/models/text.h"

namespace velmarin::chat {
namespace {

using models::Utf16Index;

TextPiece styled(const TextPiece& style, std::string_view text) {
    TextPiece p = style;
    p.text = std::string(text);
    p.mention = false;
    return p;
}

// Appends to `out` pieces that together cover `text`. With one mention found at 3 to 7 in a text
// of length 8, the pieces are 0 to 3, 3 to 7 marked as a mention, and 7 to 8. The walk relies on
// ranges that ascend and do not overlap.
void mentionPieces(std::vector<TextPiece>& out, std::string_view text, const NameSet& names,
                   const TextPiece& style) {
    if (text.empty()) return;
    std::vector<TextRange> found = findMentions(text, names);
    if (found.empty()) {
        out.push_back(styled(style, text));
        return;
    }
    Utf16Index ix(text);
    std::size_t at = 0;
    for (const TextRange& m : found) {
        if (m.start > at)
            out.push_back(
                styled(style, ix.slice(static_cast<int64_t>(at), static_cast<int64_t>(m.start))));
        TextPiece p =
            styled(style, ix.slice(static_cast<int64_t>(m.start), static_cast<int64_t>(m.end)));
        p.mention = true;
        out.push_back(std::move(p));
        at = m.end;
    }
    if (at < ix.length())
        out.push_back(
            styled(style, ix.slice(static_cast<int64_t>(at), static_cast<int64_t>(ix.length()))));
}

}  // namespace

std::vector<TextPiece> linkedPieces(std::string_view text, const NameSet& knownNames,
                                    bool skipBacktickCode, const TextPiece& style) {
    std::vector<TextPiece> out;
    // skipBacktickCode reaches the URL search alone; mentions are looked for in the stretches
    // between URLs whatever its value.
    std::vector<UrlRange> urls = findUrls(text, skipBacktickCode);
    if (urls.empty()) {
        mentionPieces(out, text, knownNames, style);
        return out;
    }
    Utf16Index ix(text);
    std::size_t at = 0;
    for (const UrlRange& u : urls) {
        mentionPieces(out, ix.slice(static_cast<int64_t>(at), static_cast<int64_t>(u.start)),
                      knownNames, style);
        TextPiece link = styled(style, u.url);
        link.url = u.url;
        link.tappable = true;
        out.push_back(std::move(link));
        at = u.end;
    }
    mentionPieces(out, ix.slice(static_cast<int64_t>(at), static_cast<int64_t>(ix.length())),
                  knownNames, style);
    return out;
}

std::vector<TextPiece> textBlockPieces(const models::TextBlock& block, const NameSet& knownNames) {
    if (block.annotations.empty()) return linkedPieces(block.text, knownNames, true);
    Utf16Index ix(block.text);
    const auto len = static_cast<int64_t>(ix.length());
    struct Clamped {
        int64_t start, end;
        const models::Annotation* a;
    };
    std::vector<Clamped> sorted;
    for (const models::Annotation& a : block.annotations) {
        // With a text of length 10, an annotation from 8 to 3 becomes 8 to 8. It adds no piece of
        // its own, and the text around it still comes out through the gap and the rest.
        auto s = static_cast<int64_t>(ix.clamp(a.start));
        // A reversed range is empty.
        auto e = static_cast<int64_t>(ix.clamp(std::max(a.start, a.end)));
        sorted.push_back({s, std::max(s, e), &a});
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Clamped& x, const Clamped& y) { return x.start < y.start; });
    std::vector<TextPiece> out;
    int64_t end = 0;
    // With a text of length 10 and one bold annotation from 2 to 5, this gives 0 to 2 through
    // linkedPieces, 2 to 5 as one bold piece, and 5 to 10 through linkedPieces after the loop. An
    // annotated range is not searched for links or mentions.
    for (const Clamped& c : sorted) {
        if (end < c.start) {
            std::vector<TextPiece> gap = linkedPieces(ix.slice(end, c.start), knownNames, false);
            out.insert(out.end(), gap.begin(), gap.end());
        }
        TextPiece p;
        const std::string& type = c.a->type;
        if (type == "bold") p.bold = true;
        if (type == "italic") p.italic = true;
        if (type == "code") p.code = true;
        if (type == "link" && c.a->url && isSafeLinkTarget(*c.a->url)) p.url = c.a->url;
        end = std::min(c.end, len);
        p.text = std::string(ix.slice(c.start, end));
        if (!p.text.empty()) out.push_back(std::move(p));
    }
    if (end < len) {
        std::vector<TextPiece> rest = linkedPieces(ix.slice(end, len), knownNames, false);
        out.insert(out.end(), rest.begin(), rest.end());
    }
    return out;
}

std::vector<TextPiece> richTextPieces(const models::RichTextBlock& block,
                                      const NameSet& knownNames) {
    std::vector<TextPiece> out;
    for (const models::InlineSpanData& s : block.spans) {
        TextPiece p;
        p.bold = s.bold;
        p.italic = s.italic;
        p.strike = s.strike;
        p.code = s.code;
        if (s.href && isSafeLinkTarget(*s.href)) {
            p.url = s.href;
            p.tappable = true;
        }
        // Code and accepted links stay whole. A span whose href was refused has no url here, so
        // its text is still searched, and a URL found in it becomes a link to itself. `p` goes
        // along as the style, which keeps bold, italic and strike on every part.
        if (!p.code && !p.url &&
            (!findMentions(s.text, knownNames).empty() || !findUrls(s.text).empty())) {
            std::vector<TextPiece> inner = linkedPieces(s.text, knownNames, false, p);
            out.insert(out.end(), inner.begin(), inner.end());
            continue;
        }
        p.text = s.text;
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace velmarin::chat
