/*
 * Turns Markdown into flat message blocks, and message blocks back into text. blocksFromMarkdown
 * parses the text into a cmark-gfm tree and hands the top-level nodes to Converter, which flattens
 * lists, quotes and tables and leaves the styled spans to inlineInto. For a text still growing,
 * closePartialMarkdown first closes or drops what the last line leaves open. MarkdownStream builds
 * on both: append scans complete lines and moves settled text into closedBlocks_, and blocks
 * converts the remaining tail. Both must count fences alike, or a tail would be closed differently
 * from the whole text.
 */
#include "app/features/chat/markdown.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

#include "app/features/chat/links.h"
#include "app/models/text.h"

namespace velmarin::chat {
namespace {

using models::Block;
using models::InlineSpanData;
using models::RichBlockKind;
using models::RichTextBlock;

constexpr std::string_view kFence = "```";

bool isBlank(std::string_view text) {
    return models::trimWhiteSpace(text).empty();
}

// Extension nodes such as tables and strikethrough get their type values at run time, so they
// cannot be switch cases and are recognised by this name.
std::string typeName(cmark_node* node) {
    const char* name = cmark_node_get_type_string(node);
    return name != nullptr ? name : "";
}

std::string literalOf(cmark_node* node) {
    const char* literal = cmark_node_get_literal(node);
    return literal != nullptr ? literal : "";
}

// Drops one line break at most: cmark ends a block's literal with one, while "a\n\n" keeps its
// blank line as "a\n".
void stripTrailingNewline(std::string& text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
}

// Every text below the node, in order; iterative, so any nesting is safe.
std::string plainOf(cmark_node* node) {
    std::string out;
    cmark_iter* iter = cmark_iter_new(node);
    cmark_event_type event;
    while ((event = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
        if (event != CMARK_EVENT_ENTER) continue;
        cmark_node* n = cmark_iter_get_node(iter);
        switch (cmark_node_get_type(n)) {
            case CMARK_NODE_TEXT:
            case CMARK_NODE_CODE:
            case CMARK_NODE_HTML_INLINE:
            case CMARK_NODE_CODE_BLOCK:
            case CMARK_NODE_HTML_BLOCK:
                out += literalOf(n);
                break;
            case CMARK_NODE_SOFTBREAK:
            case CMARK_NODE_LINEBREAK:
                out += '\n';
                break;
            default:
                break;
        }
    }
    cmark_iter_free(iter);
    return out;
}

std::vector<cmark_node*> childrenOf(cmark_node* node) {
    std::vector<cmark_node*> out;
    for (cmark_node* c = cmark_node_first_child(node); c != nullptr; c = cmark_node_next(c))
        out.push_back(c);
    return out;
}

std::optional<std::string> safeHref(const char* value) {
    if (value == nullptr) return std::nullopt;
    std::string href(models::trimWhiteSpace(value));
    if (href.empty() || !isSafeLinkTarget(href)) return std::nullopt;
    // Lowers the scheme and stops at the first colon, because the rest of a link may depend on
    // case: "HTTPS:" becomes "https:" and the path stays as written.
    for (char& c : href) {
        if (c == ':') break;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return href;
}

struct InlineStyle {
    bool bold = false;
    bool italic = false;
    bool strike = false;
    std::optional<std::string> href;
};

InlineSpanData spanOf(std::string text, const InlineStyle& style, bool code = false) {
    InlineSpanData span;
    span.text = std::move(text);
    span.bold = style.bold;
    span.italic = style.italic;
    span.strike = style.strike;
    span.code = code;
    span.href = style.href;
    return span;
}

void inlineInto(const std::vector<cmark_node*>& nodes, const InlineStyle& style, int depth,
                std::vector<InlineSpanData>& out) {
    // Inline depth starts at 0 for each inlineOf call, apart from the block depth, and bounds the
    // recursion; what is nested past the limit is dropped.
    if (depth >= kMarkdownMaxDepth) return;
    for (cmark_node* node : nodes) {
        switch (cmark_node_get_type(node)) {
            case CMARK_NODE_TEXT:
            case CMARK_NODE_HTML_INLINE:
            case CMARK_NODE_FOOTNOTE_REFERENCE:
                // Raw HTML stays literal text.
                out.push_back(spanOf(literalOf(node), style));
                break;
            case CMARK_NODE_SOFTBREAK:
                out.push_back(spanOf("\n", style));
                break;
            case CMARK_NODE_LINEBREAK:
                out.push_back(spanOf("\n", InlineStyle{}));
                break;
            case CMARK_NODE_CODE:
                out.push_back(spanOf(literalOf(node), style, true));
                break;
            case CMARK_NODE_CODE_BLOCK: {
                // A code block inside a list item shows as inline code.
                std::string code = literalOf(node);
                stripTrailingNewline(code);
                out.push_back(spanOf(std::move(code), style, true));
                break;
            }
            case CMARK_NODE_HTML_BLOCK: {
                std::string html = literalOf(node);
                stripTrailingNewline(html);
                out.push_back(spanOf(std::move(html), style));
                break;
            }
            case CMARK_NODE_STRONG: {
                InlineStyle s = style;
                s.bold = true;
                inlineInto(childrenOf(node), s, depth + 1, out);
                break;
            }
            case CMARK_NODE_EMPH: {
                InlineStyle s = style;
                s.italic = true;
                inlineInto(childrenOf(node), s, depth + 1, out);
                break;
            }
            case CMARK_NODE_LINK: {
                InlineStyle s = style;
                // A refused target leaves href empty, even where the outer style had one, and the
                // link's text still comes out as ordinary spans.
                s.href = safeHref(cmark_node_get_url(node));
                inlineInto(childrenOf(node), s, depth + 1, out);
                break;
            }
            case CMARK_NODE_IMAGE: {
                std::string alt = plainOf(node);
                if (!alt.empty()) {
                    InlineSpanData span;
                    span.text = std::move(alt);
                    span.italic = true;
                    out.push_back(std::move(span));
                }
                break;
            }
            // Reached by strikethrough and by containers without a case of their own, such as a
            // quote inside a list item. Their children are opened in place, so the text stays
            // while the block structure is lost.
            default: {
                InlineStyle s = style;
                if (typeName(node) == "strikethrough") s.strike = true;
                inlineInto(childrenOf(node), s, depth + 1, out);
                break;
            }
        }
    }
}

std::vector<InlineSpanData> inlineOf(const std::vector<cmark_node*>& nodes, int depth = 0) {
    std::vector<InlineSpanData> out;
    inlineInto(nodes, InlineStyle{}, depth, out);
    return out;
}

// Flattens the block tree into the caller's vector, with block and listItem calling each other.
// The result holds no nested blocks; nesting survives as a block's depth, which is the quote level
// for quotes and the list level for list items.
class Converter {
public:
    explicit Converter(const std::string& source) : source_(source) {}

    // depth grows with each quote or list entered and limits the recursion; quote counts quotes
    // alone and picks the paragraph kind. The paragraph in "> > a" arrives with both at 2 and
    // becomes a quote block of depth 2.
    void block(cmark_node* node, std::vector<Block>& out, int depth, int quote) {
        if (depth >= kMarkdownMaxDepth) return;
        const RichBlockKind paragraphKind =
            quote > 0 ? RichBlockKind::quote : RichBlockKind::paragraph;
        switch (cmark_node_get_type(node)) {
            case CMARK_NODE_HTML_BLOCK: {
                std::string html = literalOf(node);
                stripTrailingNewline(html);
                if (isBlank(html)) return;
                InlineSpanData span;
                span.text = std::move(html);
                out.emplace_back(rich(paragraphKind, 0, quote, {std::move(span)}));
                return;
            }
            case CMARK_NODE_PARAGRAPH:
                out.emplace_back(rich(paragraphKind, 0, quote, inlineOf(childrenOf(node))));
                return;
            case CMARK_NODE_HEADING:
                out.emplace_back(rich(RichBlockKind::heading, cmark_node_get_heading_level(node), 0,
                                      inlineOf(childrenOf(node))));
                return;
            case CMARK_NODE_CODE_BLOCK: {
                models::CodeBlock code;
                code.code = literalOf(node);
                stripTrailingNewline(code.code);
                const char* info = cmark_node_get_fence_info(node);
                std::string_view word = info != nullptr ? std::string_view(info) : "";
                // Keeps the first word of the info string: "cpp title" gives "cpp". An indented
                // code block has no info string, so its language stays unset.
                word = word.substr(0, word.find_first_of(" \t"));
                if (!word.empty()) code.language = std::string(word);
                out.emplace_back(std::move(code));
                return;
            }
            case CMARK_NODE_BLOCK_QUOTE:
                for (cmark_node* c : childrenOf(node))
                    block(c, out, depth + 1, quote + 1);
                return;
            case CMARK_NODE_LIST: {
                const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
                int64_t number = 0;
                for (cmark_node* item : childrenOf(node)) {
                    if (cmark_node_get_type(item) != CMARK_NODE_ITEM) continue;
                    listItem(item, out, depth,
                             ordered ? std::optional<int64_t>(++number) : std::nullopt);
                }
                return;
            }
            case CMARK_NODE_THEMATIC_BREAK:
                out.emplace_back(models::DividerBlock{});
                return;
            default:
                break;
        }
        if (typeName(node) == "table") {
            table(node, out);
            return;
        }
        // Other blocks (footnote definitions): their text, when there is any.
        if ((cmark_node_get_type(node) & CMARK_NODE_TYPE_MASK) != CMARK_NODE_TYPE_BLOCK) return;
        std::vector<InlineSpanData> spans = inlineOf(childrenOf(node));
        bool shown = false;
        for (const InlineSpanData& s : spans)
            shown = shown || !isBlank(s.text);
        if (shown) out.emplace_back(rich(RichBlockKind::paragraph, 0, quote, std::move(spans)));
    }

private:
    RichTextBlock rich(RichBlockKind kind, int64_t level, int64_t depth,
                       std::vector<InlineSpanData> spans) const {
        RichTextBlock b;
        b.kind = kind;
        b.level = level;
        b.depth = depth;
        b.spans = std::move(spans);
        b.source = source_;
        return b;
    }

    // Emits the item's own text first and its nested lists after it, so a paragraph that follows a
    // nested list in the source joins the item's text ahead of that list.
    void listItem(cmark_node* item, std::vector<Block>& out, int depth,
                  std::optional<int64_t> ordinal) {
        std::optional<bool> checked;
        // A task item still has the type CMARK_NODE_ITEM, so block lets it through, and its type
        // name sets it apart. checked stays nullopt on ordinary items, which keeps "no checkbox"
        // distinct from "unticked".
        if (typeName(item) == "tasklist")
            checked = cmark_gfm_extensions_get_tasklist_item_checked(item);
        std::vector<cmark_node*> inlineContent;
        std::vector<cmark_node*> nested;
        for (cmark_node* c : childrenOf(item)) {
            const cmark_node_type type = cmark_node_get_type(c);
            if (type == CMARK_NODE_LIST) {
                nested.push_back(c);
            } else if (type == CMARK_NODE_PARAGRAPH) {
                // The paragraphs of a loose item run together.
                for (cmark_node* p : childrenOf(c))
                    inlineContent.push_back(p);
            } else {
                inlineContent.push_back(c);
            }
        }
        RichTextBlock b = rich(RichBlockKind::listItem, 0, depth, inlineOf(inlineContent));
        b.ordinal = ordinal;
        b.checked = checked;
        out.emplace_back(std::move(b));
        // Going back through block applies the depth limit: items at depth 12 are shown, lists
        // nested in them are not.
        for (cmark_node* list : nested)
            block(list, out, depth + 1, 0);
    }

    void table(cmark_node* node, std::vector<Block>& out) {
        InlineSpanData separator;
        separator.text = "  \xC2\xB7  ";
        for (cmark_node* row : childrenOf(node)) {
            const bool header = typeName(row) == "table_header";
            std::vector<InlineSpanData> spans;
            for (cmark_node* cell : childrenOf(row)) {
                // The separator is added once something precedes the cell. Cells "a", "", "c" give
                // a, two separators and c, while a row with an empty first cell starts with the
                // next cell's text.
                if (!spans.empty()) spans.push_back(separator);
                for (InlineSpanData& s : inlineOf(childrenOf(cell))) {
                    if (header) s.bold = true;
                    spans.push_back(std::move(s));
                }
            }
            if (!spans.empty())
                out.emplace_back(rich(RichBlockKind::paragraph, 0, 0, std::move(spans)));
        }
    }

    const std::string& source_;
};

// Freeing the root frees the whole tree, so the node pointers passed around here are borrowed and
// end with the document.
struct NodeFree {
    void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct ParserFree {
    void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};

// Returns null when no parser can be made. Registration fills a process-wide list, hence the
// call_once, and has to come before the lookup by name; an extension not found there is skipped.
std::unique_ptr<cmark_node, NodeFree> parse(std::string_view text) {
    static std::once_flag registered;
    std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
    std::unique_ptr<cmark_parser, ParserFree> parser(
        cmark_parser_new(CMARK_OPT_FOOTNOTES | CMARK_OPT_VALIDATE_UTF8));
    if (!parser) return nullptr;
    for (const char* name : {"table", "strikethrough", "tasklist", "autolink"}) {
        if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser.get(), ext);
    }
    cmark_parser_feed(parser.get(), text.data(), text.size());
    return std::unique_ptr<cmark_node, NodeFree>(cmark_parser_finish(parser.get()));
}

// Returns at least one line, even for empty text, so closePartialMarkdown may call back()
// unchecked. "a\n" gives "a" and "", which leaves nothing to close after a finished line.
std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            return lines;
        }
        lines.emplace_back(text.substr(start, nl - start));
        start = nl + 1;
    }
}

std::string_view trimStart(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() &&
           (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\f' || s[i] == '\v'))
        ++i;
    return s.substr(i);
}

std::size_t countOf(std::string_view line, std::string_view marker) {
    std::size_t n = 0;
    for (std::size_t at = line.find(marker); at != std::string_view::npos;
         at = line.find(marker, at + marker.size()))
        ++n;
    return n;
}

// The order matters: double markers come before single ones, and what is appended counts in later
// rounds. "**a" gets "**", which makes four "*", an even number; "***a" gets "**", then with five
// "*" one more, and ends as "***a***".
std::string closeEmphasis(std::string line) {
    for (std::string_view marker : {"~~", "**", "__", "*", "_", "`"}) {
        if (countOf(line, marker) % 2 == 1) line += marker;
    }
    return line;
}

bool isBareHeadingMarker(std::string_view line) {
    std::string_view t = models::trimWhiteSpace(line);
    if (t.empty() || t.size() > 6) return false;
    for (char c : t)
        if (c != '#') return false;
    return true;
}

}  // namespace

std::string closePartialMarkdown(std::string_view text) {
    std::vector<std::string> lines = splitLines(text);
    std::size_t fences = 0;
    for (const std::string& line : lines)
        if (trimStart(line).starts_with(kFence)) ++fences;
    // An odd number of fence lines means the text ends inside code. Returning from here keeps the
    // steps below away from that code, where "*" and "[" are literal.
    if (fences % 2 == 1) {
        std::string closed(text);
        // The closing fence needs a line of its own: "```\nint a" becomes "```\nint a\n```".
        if (!closed.ends_with('\n')) closed += '\n';
        closed += kFence;
        return closed;
    }
    std::string& last = lines.back();
    std::string_view lead = trimStart(last);
    std::string_view trimmed = models::trimWhiteSpace(last);
    // A half-written table row, or a "##" with no title yet, is left out until more of the line
    // arrives.
    if (lead.starts_with('|') && !trimmed.ends_with('|')) {
        lines.pop_back();
    } else if (isBareHeadingMarker(last)) {
        lines.pop_back();
    } else {
        // A last "[" with no "]" after it is an unfinished label, so "see [the do" becomes "see ".
        // The cut comes before closeEmphasis, so that markers inside the label are not counted.
        std::size_t open = last.rfind('[');
        if (open != std::string::npos && last.find(']', open) == std::string::npos)
            last.resize(open);
        last = closeEmphasis(std::move(last));
    }
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += lines[i];
    }
    return joined;
}

std::vector<Block> blocksFromMarkdown(std::string_view text, bool partial) {
    if (isBlank(text)) return {};
    const std::string source(text);
    // MarkdownStream takes a TextBlock as the sign that nothing was converted; Converter itself
    // makes none.
    auto fallback = [&] {
        models::TextBlock whole;
        whole.text = source;
        return std::vector<Block>{Block(std::move(whole))};
    };
    try {
        const std::string closed = partial ? closePartialMarkdown(text) : source;
        auto document = parse(closed);
        if (!document) return fallback();
        Converter converter(source);
        std::vector<Block> out;
        for (cmark_node* node = cmark_node_first_child(document.get()); node != nullptr;
             node = cmark_node_next(node)) {
            converter.block(node, out, 0, 0);
            if (out.size() > kMarkdownMaxBlocks) break;
        }
        // A text made up of link definitions alone leaves no nodes in the tree and ends here.
        if (out.empty()) return fallback();
        return out;
    } catch (...) {
        return fallback();
    }
}

namespace {

// The run of c at the start of s and what follows it.
std::size_t runOf(std::string_view s, char c) {
    std::size_t n = 0;
    while (n < s.size() && s[n] == c)
        ++n;
    return n;
}

// Up to three spaces of indentation, as CommonMark allows before a fence.
std::string_view unindented(std::string_view line) {
    std::size_t i = 0;
    while (i < 3 && i < line.size() && line[i] == ' ')
        ++i;
    return line.substr(i);
}

// A line after a blank one that ends every block before it and continues
// none: not indented, no list item, quote, HTML, table row or definition.
bool opensFreshBlock(char c) {
    // A false answer just keeps the part open for longer, so doubtful openers are refused: a digit
    // could continue a numbered list. The unsigned cast lets UTF-8 bytes, negative where char is
    // signed, count as text.
    switch (c) {
        case ' ':
        case '\t':
        case '-':
        case '+':
        case '*':
        case '>':
        case '<':
        case '[':
        case '|':
            return false;
        default:
            // Controls (form feeds and the like) are left to the whole text.
            return static_cast<unsigned char>(c) > 0x20 && !(c >= '0' && c <= '9');
    }
}

// Blank as CommonMark reads a line: spaces and tabs only (a form feed is
// text).
bool isBlankLine(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// The test is broad: a "]:" anywhere after the leading "[" matches, footnotes such as "[^1]:"
// included. A false match makes MarkdownStream convert the whole text.
bool isDefinition(std::string_view line) {
    const std::string_view lead = unindented(line);
    return lead.starts_with('[') && lead.find("]:") != std::string_view::npos;
}

}  // namespace

void MarkdownStream::append(std::string_view more) {
    text_ += more;
    // Lines end as CommonMark ends them: "\n", "\r\n" or a lone "\r"; a
    // "\r" last waits for what follows it.
    for (std::size_t end = text_.find_first_of("\r\n", scanned_); end != std::string::npos;
         end = text_.find_first_of("\r\n", scanned_)) {
        std::size_t next = end + 1;
        if (text_[end] == '\r') {
            // After "a\r" the loop stops and scanned_ stays at 0; when "\n" follows, the two count
            // as one line end. Taking the "\r" at once would make the "\n" look like a blank line.
            if (next == text_.size()) break;
            if (text_[next] == '\n') ++next;
        }
        scanLine(scanned_, end);
        scanned_ = next;
    }
}

void MarkdownStream::clear() {
    *this = MarkdownStream();
}

// Sees each complete line once, in order and without its line end. The closing test uses the state
// left by earlier lines and comes before this line is recorded; otherwise an opening fence would
// block the part that ends in front of it.
void MarkdownStream::scanLine(std::size_t from, std::size_t to) {
    if (whole_) return;
    const std::string_view line(text_.data() + from, to - from);
    if (isBlankLine(line)) {
        previousBlank_ = true;
        return;
    }
    const std::string_view lead = unindented(line);
    // Both counts must say "outside a fence": fence_ follows CommonMark, partialFences_ the
    // simpler rule of closePartialMarkdown. Because parts close at an even count, counting fences
    // in the tail alone gives the same parity as in the whole text.
    if (fence_ == 0 && previousBlank_ && opensFreshBlock(line.front()) && !html_ &&
        partialFences_ % 2 == 0)
        closeBefore(from);
    previousBlank_ = false;
    // This is the test closePartialMarkdown uses, applied inside "~~~" fences too; the two have to
    // change together.
    if (trimStart(line).starts_with(kFence)) ++partialFences_;
    if (fence_ != 0) {
        const std::size_t n = runOf(lead, fence_);
        // A fence ends on a run of its own character, at least as long as the opening one and with
        // nothing after it, so "```" does not end "````". The return keeps code lines from setting
        // html_ or whole_.
        if (n >= fenceLength_ && isBlankLine(lead.substr(n))) fence_ = 0;
        return;
    }
    for (char c : {'`', '~'}) {
        const std::size_t n = runOf(lead, c);
        // A backtick fence's info string holds no backtick: "```a`" is text.
        if (n >= 3 && !(c == '`' && lead.find('`', n) != std::string_view::npos)) {
            fence_ = c;
            fenceLength_ = n;
            return;
        }
    }
    // Some HTML blocks run on past blank lines, so after such a line no further part is closed
    // until clear().
    if (lead.starts_with('<')) html_ = true;
    if (isDefinition(line)) {
        // A definition may turn text anywhere before it into links.
        whole_ = true;
        // closed_ at 0 makes blocks() convert the whole text, and whole_ stops scanLine from
        // closing parts again.
        closed_ = 0;
        closedBlocks_.clear();
    }
}

// Converts text_[closed_, at) once and keeps the result. In "Hi\n\nThere\n" the line "There"
// starts at 4, so "Hi\n\n" is closed and closed_ becomes 4. After an early return nothing has
// moved, and a later line tries again with a longer part.
void MarkdownStream::closeBefore(std::size_t at) {
    if (at <= closed_ || closedBlocks_.size() > kMarkdownMaxBlocks) return;
    std::vector<models::Block> part =
        blocksFromMarkdown(std::string_view(text_).substr(closed_, at - closed_));
    // Text that converts to nothing stays open rather than closing as it is,
    // and so does text blank on its own: lines of form feeds or vertical tabs
    // are paragraphs in the whole text.
    if (part.empty()) return;
    for (const models::Block& b : part)
        if (b.is<models::TextBlock>()) return;
    closedBlocks_.insert(closedBlocks_.end(), std::make_move_iterator(part.begin()),
                         std::make_move_iterator(part.end()));
    closed_ = at;
}

// Converts the tail anew on each call and stores nothing, since its last line may read differently
// once more text arrives.
std::vector<Block> MarkdownStream::blocks() const {
    // A definition on the line still open counts already.
    if (closed_ == 0 || isDefinition(std::string_view(text_).substr(scanned_)))
        return blocksFromMarkdown(text_, true);
    std::vector<Block> out = closedBlocks_;
    if (out.size() > kMarkdownMaxBlocks) return out;
    const std::string_view open = std::string_view(text_).substr(closed_);
    if (isBlank(open)) return out;
    std::vector<Block> rest = blocksFromMarkdown(open, true);
    // What converts to nothing adds nothing after closed parts.
    if (rest.size() == 1 && rest.front().is<models::TextBlock>()) return out;
    out.insert(out.end(), std::make_move_iterator(rest.begin()),
               std::make_move_iterator(rest.end()));
    return out;
}

// Converter strips the final line break of a code block; the one added after the code puts it back
// before the closing fence.
std::string fencedCode(const models::CodeBlock& code) {
    std::string out(kFence);
    out += code.language.value_or("");
    out += '\n';
    out += code.code;
    out += '\n';
    out += kFence;
    return out;
}

// Rich and code blocks end with a line break, a TextBlock adds none, and dividers leave no trace.
std::string plainTextOfBlocks(const std::vector<Block>& blocks) {
    std::string out;
    for (const Block& block : blocks) {
        if (const auto* text = block.as<models::TextBlock>()) {
            out += text->text;
        } else if (const auto* rich = block.as<RichTextBlock>()) {
            // The number of "#" is capped at six, Markdown's deepest heading, so level 9 gives
            // "######"; level 0 gives none.
            if (rich->kind == RichBlockKind::heading && rich->level > 0)
                out +=
                    std::string(static_cast<std::size_t>(std::min<int64_t>(rich->level, 6)), '#') +
                    " ";
            if (rich->ordinal) out += std::to_string(*rich->ordinal) + ". ";
            for (const InlineSpanData& span : rich->spans)
                out += span.text;
            out += '\n';
        } else if (const auto* code = block.as<models::CodeBlock>()) {
            out += fencedCode(*code);
            out += '\n';
        }
    }
    return std::string(models::trimWhiteSpace(out));
}

}  // namespace velmarin::chat
