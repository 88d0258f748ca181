// Markdown to blocks and back: the shapes an agent's answer takes, finished
// and still streaming, and the inputs that must not hurt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/features/chat/markdown.h"
#include "app/features/chat/tests/block_makers.h"
#include "toolkit/json/value.h"

namespace velmarin::chat {
namespace {

using testing::spanOf;
using testing::textBlock;

using models::Block;
using models::RichBlockKind;
using models::RichTextBlock;

// Joins the spans with nothing between them. Line breaks still show, because a break is a span of
// its own whose text is "\n".
std::string textOf(const RichTextBlock& b) {
    std::string out;
    for (const auto& s : b.spans)
        out += s.text;
    return out;
}

// One line per block: kind, level, depth, ordinal, checked and text.
std::string shape(const Block& block) {
    if (const auto* r = block.as<RichTextBlock>()) {
        // Indexed by the enum's value, so the order has to follow RichBlockKind, and a new kind
        // needs an entry here before it can be printed.
        static const char* kinds[] = {"p", "h", "li", "q"};
        std::string out = kinds[static_cast<int>(r->kind)];
        if (r->level) out += std::to_string(r->level);
        out += "@" + std::to_string(r->depth);
        if (r->ordinal) out += " #" + std::to_string(*r->ordinal);
        // The checkbox has three states: ticked, open, and absent for an item that is no task.
        if (r->checked) out += *r->checked ? " [x]" : " [ ]";
        return out + " " + textOf(*r);
    }
    if (const auto* c = block.as<models::CodeBlock>())
        return "code(" + c->language.value_or("-") + ") " + c->code;
    if (block.is<models::DividerBlock>()) return "hr";
    if (const auto* t = block.as<models::TextBlock>()) return "text " + t->text;
    return "?";
}

std::vector<std::string> shapes(std::string_view md, bool partial = false) {
    std::vector<std::string> out;
    for (const Block& b : blocksFromMarkdown(md, partial))
        out.push_back(shape(b));
    return out;
}

using Lines = std::vector<std::string>;

// Depth counts the quotes and lists around a block. A plain quote starts at 1 and a top-level list
// item at 0, so "> - outer" is a list item at 1. A heading inside a quote stays a heading at depth
// 0.
TEST(MarkdownTest, BlockShapes) {
    struct Case {
        const char* md;
        Lines want;
    };
    // Ordinals count from 1 whatever number the text starts with, so "3." and "4." become 1 and 2.
    // Each table row is a paragraph with its cells joined by a spaced middle dot, and the
    // delimiter row gives nothing. Later paragraphs of a list item join its text with no
    // separator. Raw HTML stays as text, and entities are decoded once, so "&amp;lt;" ends as
    // "&lt;". A lone link reference shows nothing by itself and comes back as a text block.
    const Case cases[] = {
        {"", {}},
        {"  \n\r\n \t", {}},
        {"[ref]: https://example.org", {"text [ref]: https://example.org"}},
        {"# Title", {"h1@0 Title"}},
        {"> # Title", {"h1@0 Title"}},
        {"> para", {"q@1 para"}},
        {"> > deep", {"q@2 deep"}},
        {"3. three\n4. four", {"li@0 #1 three", "li@0 #2 four"}},
        {"- [x] done\n- [ ] open\n- plain", {"li@0 [x] done", "li@0 [ ] open", "li@0 plain"}},
        {"- outer\n  - inner", {"li@0 outer", "li@1 inner"}},
        {"> - outer\n>   - inner", {"li@1 outer", "li@2 inner"}},
        {"| a | b |\n|---|---|\n| c | d |", {"p@0 a  \xC2\xB7  b", "p@0 c  \xC2\xB7  d"}},
        {"```js\nif (a < b) {}\n```", {"code(js) if (a < b) {}"}},
        {"```\n\n```", {"code(-) "}},
        {"---", {"hr"}},
        {"one\ntwo", {"p@0 one\ntwo"}},
        {"- loose\n\n  second", {"li@0 loosesecond"}},
        {"- item\n\n      code", {"li@0 itemcode"}},
        {"<div>\n<b>raw</b>\n</div>", {"p@0 <div>\n<b>raw</b>\n</div>"}},
        {"a <b>x</b>", {"p@0 a <b>x</b>"}},
        {"&amp;lt; and `<`", {"p@0 &lt; and <"}},
        {"![a cat](https://x.org/c.png)", {"p@0 a cat"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shapes(c.md), c.want) << c.md;
    // Kept out of the table because a const char* would end at the NUL. The explicit length of 3
    // carries it through, and it comes back as U+FFFD, three bytes in UTF-8.
    EXPECT_EQ(shapes(std::string("x\0y", 3)), Lines{"p@0 x\xEF\xBF\xBDy"});
}

TEST(MarkdownTest, SpansCarryFlagsAndOnlySafeLinks) {
    // Returns a copy of the spans, since the blocks end with the call. The first block has to be
    // rich text: the cast is dereferenced unchecked.
    auto spans = [](std::string_view md) {
        auto blocks = blocksFromMarkdown(md);
        return blocks.at(0).as<RichTextBlock>()->spans;
    };
    // The spaces between the styled runs are spans of their own, at 1, 3 and 5, so the styled ones
    // sit at the even indices.
    auto s = spans("**b** *i* ~~s~~ `c`");
    EXPECT_TRUE(s[0].bold);
    EXPECT_TRUE(s[2].italic);
    EXPECT_TRUE(s[4].strike);
    EXPECT_TRUE(s[6].code);
    EXPECT_EQ(s[6].text, "c");

    struct Link {
        const char* md;
        std::optional<std::string> href;
    };
    const Link links[] = {
        {"[x](javascript:alert(1))", std::nullopt},
        {"[x](file:///etc/passwd)", std::nullopt},
        {"[x](/relative/path)", std::nullopt},
        {"[x](HTTPS://Example.org/A)", "https://Example.org/A"},
        {"[x](mailto:a@b.org)", "mailto:a@b.org"},
        {"<https://a.org/x>", "https://a.org/x"},
        {"see www.a.org", "http://www.a.org"},
        {"ftp://a.org/f", std::nullopt},
    };
    for (const Link& l : links) {
        // Stays empty when no span has a link, which is what the nullopt rows compare with.
        std::optional<std::string> href;
        for (const auto& span : spans(l.md))
            if (span.href) href = span.href;
        EXPECT_EQ(href, l.href) << l.md;
    }
    // An unsafe inner link drops the outer one too; a line break has no flags.
    auto br = spans("**a  \nb**");
    // Two spaces before the line end make a hard break: "a", "\n" and "b". The assert stops the
    // test before the indexing below if the count differs.
    ASSERT_EQ(br.size(), 3u);
    EXPECT_EQ(br[1].text, "\n");
    EXPECT_FALSE(br[1].bold);
    // Header cells are bold, the separator is not.
    auto row = spans("| *a* | b |\n|---|---|");
    // The first cell is italic from its own marker and bold from being in the header. Span 1 is
    // the separator between the cells.
    EXPECT_TRUE(row[0].bold && row[0].italic);
    EXPECT_FALSE(row[1].bold);
}

TEST(MarkdownTest, EveryRichBlockCarriesTheWholeSource) {
    const std::string md = "# H\n\npara\n\n- item\n\n```py\np\n```\n";
    // The source is compared whole, including the last line end. Code blocks are skipped because
    // they carry no such field here.
    for (const Block& b : blocksFromMarkdown(md)) {
        if (const auto* r = b.as<RichTextBlock>()) {
            EXPECT_EQ(r->source, md);
        }
    }
    // The source stays as it was typed: the "**" that partial mode adds to convert the text must
    // not appear in it.
    const std::string open = "text **bold";
    for (const Block& b : blocksFromMarkdown(open, true)) {
        if (const auto* r = b.as<RichTextBlock>()) {
            EXPECT_EQ(r->source, open);
        }
    }
}

TEST(MarkdownTest, PartialModeClosesTheLastLine) {
    struct Case {
        const char* md;
        const char* closed;
    };
    // Open emphasis, code and fences get their closing marker, and a fence gets its line end only
    // if one is absent. What can't be shown yet is cut: an unfinished link from its bracket on,
    // and a half-typed table row or an empty heading together with the line end before it. Only
    // the last line is looked at, so "**first" stays open once a second line follows.
    const Case cases[] = {
        {"```js\nlet a", "```js\nlet a\n```"},
        {"```js\nlet a\n", "```js\nlet a\n```"},
        {"some **bold", "some **bold**"},
        {"some *it", "some *it*"},
        {"a ~~gone", "a ~~gone~~"},
        {"a `code", "a `code`"},
        {"see [the li", "see "},
        {"ok [a](b) and [c", "ok [a](b) and "},
        {"para\n| a | b", "para"},
        {"para\n## ", "para"},
        {"para\n  ######  ", "para"},
        {"done\n| a | b |", "done\n| a | b |"},
        {"**first\nsecond", "**first\nsecond"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(closePartialMarkdown(c.md), c.closed) << c.md;
    EXPECT_EQ(shapes("```js\nlet a", true), Lines{"code(js) let a"});
    EXPECT_EQ(shapes("some **bold", true), Lines{"p@0 some bold"});
    // The unfinished row is the whole text here, so it is shown as plain text instead of
    // vanishing.
    EXPECT_EQ(shapes("| a | b", true), Lines{"text | a | b"});
    // Unclosed emphasis and links in final mode are plain text, never a failure.
    EXPECT_EQ(shapes("some **bold [x"), Lines{"p@0 some **bold [x"});
}

TEST(MarkdownTest, LimitsOnHostileInput) {
    std::string many;
    for (int i = 0; i < 2500; ++i)
        many += "p" + std::to_string(i) + "\n\n";
    // Uncapped, the 2500 paragraphs would give 2500 blocks.
    EXPECT_EQ(blocksFromMarkdown(many).size(), 2001u);

    // Nothing past depth 13, and no crash at 10,000.
    std::string quotes(10000, '>');
    quotes += " deep";
    // Too deep a nesting turns the whole input into one text block with every character kept,
    // instead of a quote cut to some depth.
    EXPECT_EQ(shapes(quotes), Lines{"text " + quotes});
    // Twelve levels are still within the limit and convert as usual.
    std::string shallow(12, '>');
    EXPECT_EQ(shapes(shallow + " ok"), Lines{"q@12 ok"});
    std::string lists;
    for (int i = 0; i < 10000; ++i)
        lists += "- ";
    lists += "x";
    const auto nested = blocksFromMarkdown(lists);
    // An empty result would let the loop below pass without checking anything.
    ASSERT_FALSE(nested.empty());
    for (const Block& b : nested) {
        if (const auto* r = b.as<RichTextBlock>()) {
            EXPECT_LT(r->depth, kMarkdownMaxDepth);
        }
    }

    std::string wide = "|";
    std::string rule = "|";
    for (int i = 0; i < 1000; ++i) {
        wide += " c" + std::to_string(i) + " |";
        rule += "---|";
    }
    const auto table = blocksFromMarkdown(wide + "\n" + rule + "\n" + wide);
    ASSERT_EQ(table.size(), 2u);
    // 1000 cells with a separator between neighbours: 1000 + 999 = 1999 spans. The two blocks are
    // the header and the one body row.
    EXPECT_EQ(table[0].as<RichTextBlock>()->spans.size(), 1999u);

    std::string big(1 << 20, 'a');
    // Leaves 1000 letters as a paragraph and then opens a fence that never closes. The fence runs
    // to the end of the text, so the rest of the megabyte is one code block.
    big.replace(1000, 9, "\n\n```\nx\n");
    const auto bigBlocks = blocksFromMarkdown(big);
    ASSERT_EQ(bigBlocks.size(), 2u);
    EXPECT_TRUE(bigBlocks[1].is<models::CodeBlock>());
}

TEST(MarkdownTest, PlainTextOfBlocks) {
    const auto blocks = blocksFromMarkdown("## Hi\n\n3. x\n\n```py\np\n```\n\n- bullet\n> quoted");
    // Blocks are joined by a single line end. Headings, numbers and fences keep their marks, while
    // bullets and quotes lose theirs, unlike in decorateBlockText. The "3." prints as "1." because
    // the conversion had already renumbered it.
    EXPECT_EQ(plainTextOfBlocks(blocks), "## Hi\n1. x\n```py\np\n```\nbullet\nquoted");
    // Built by hand, the item keeps ordinal 3, which shows that the renumbering belongs to the
    // conversion and not to this function.
    RichTextBlock item;
    item.kind = RichBlockKind::listItem;
    item.ordinal = 3;
    item.spans = {spanOf("x")};
    RichTextBlock heading;
    heading.kind = RichBlockKind::heading;
    heading.level = 2;
    heading.spans = {spanOf("Hi")};
    models::CodeBlock code{"p", "py"};
    EXPECT_EQ(plainTextOfBlocks({heading, item, code}), "## Hi\n3. x\n```py\np\n```");
    // The text is trimmed, and the divider adds neither text nor a line end.
    EXPECT_EQ(plainTextOfBlocks({textBlock("  a  "), models::DividerBlock{}}), "a");
}

// A block as JSON, a rich block without its source (a streamed text's
// closed parts are their own sources).
std::string withoutSource(const Block& block) {
    if (const auto* r = block.as<RichTextBlock>()) return jsonkit::write(r->toJson(false));
    return jsonkit::write(block.toJson());
}

std::vector<std::string> shapesWithoutSource(const std::vector<Block>& blocks) {
    std::vector<std::string> out;
    for (const Block& b : blocks)
        out.push_back(withoutSource(b));
    return out;
}

// At every length a stream reaches, its blocks are those of the whole text
// converted as a partial one.
TEST(MarkdownTest, AStreamGivesTheBlocksOfItsWholeTextAtEveryStep) {
    // Many of these have a blank line that does not end a block, as in loose lists, fences and
    // indented code. In the text with "[the site][s]" the definition comes paragraphs after its
    // use, so its arrival changes a block the stream has already given out.
    const std::vector<std::string> texts = {
        "# Title\n\nA first paragraph with **bold**.\n\nA second one, `code`.\n\n## Next\n\nEnd.",
        "Intro\n\n- one\n- two\n\n- loose three\n\nAfter the list.\n\n1. a\n2. b\n\n3. c\n\nDone",
        "Before\n\n```cpp\nint a;\n\nint b;\n```\n\nAfter the fence\n\n~~~\n```\n\nstill "
        "code\n~~~\n\nz",
        "> quoted\n\n> again\n\nplain\n\n    indented code\n\n    more code\n\nback",
        "See [the site][s] and [^1].\n\nMore text.\n\n[s]: https://example.com\n\n[^1]: a note\n",
        "| a | b |\n|---|---|\n| 1 | 2 |\n\nText *open\n\n<div>\n\nhtml\n</div>\n\nlast",
        "Setext\n===\n\npara\n---\n\n***\n\n_emph_ para\n\n12 apples\n\n  - "
        "nested\n\nend\r\n\r\nwin",
        "a\n\n\n\nb\n\n```\nunclosed fence\n\nstill in it",
        // Form feeds and vertical tabs are not blank to CommonMark.
        "- item\n  2. nested\n\f\f\n`x`\n\n\v\n\nlast\n\n\f\n\nend",
        // Text blank on its own (a line of a vertical tab) before a fresh block.
        "\n\v\n\n\n\v\n\nE\n\ne",
        // A backtick in a backtick fence's info string makes it text.
        "a\n\n```p`\nprian\n\n```\nx\n\ny\n\nz",
        // A lone carriage return ends a line, here before a fence.
        "a\n\nw\rnj\r```\n\nx\n\ny\n\nz",
    };
    for (const std::string& text : texts) {
        // Steps of one byte stop at every place, also between a carriage return and its line feed.
        // The longer steps bring whole lines or several marks in one append.
        for (std::size_t step : {1u, 3u, 7u, 20u}) {
            MarkdownStream stream;
            for (std::size_t at = 0; at < text.size(); at += step) {
                stream.append(std::string_view(text).substr(at, step));
                const std::string so = text.substr(0, std::min(text.size(), at + step));
                // An assert, because comparing blocks means nothing once the stream holds another
                // text.
                ASSERT_EQ(stream.text(), so);
                // Sources are left out on both sides: the stream's blocks name only their own
                // part, while the whole conversion names all the text so far.
                EXPECT_EQ(shapesWithoutSource(stream.blocks()),
                          shapesWithoutSource(blocksFromMarkdown(so, true)))
                    << "after " << so.size() << " bytes, in steps of " << step << ":\n"
                    << so;
            }
        }
    }
}

TEST(MarkdownTest, AStreamConvertsOnlyItsOpenPartAgain) {
    MarkdownStream stream;
    // "Third" has no line end yet, so the second paragraph still counts as open and shares its
    // source with the third. In Markdown the line after a blank one can still belong to the block
    // before, for example when it is indented under a list item.
    stream.append("First paragraph.\n\nSecond paragraph.\n\nThird");
    // A part closes once the line after it is whole.
    auto blocks = stream.blocks();
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[1].as<RichTextBlock>()->source, "Second paragraph.\n\nThird");
    stream.append(" line\n");
    blocks = stream.blocks();
    ASSERT_EQ(blocks.size(), 3u);
    // The closed parts are their own sources; the open one is the rest.
    EXPECT_EQ(blocks[0].as<RichTextBlock>()->source, "First paragraph.\n\n");
    EXPECT_EQ(blocks[1].as<RichTextBlock>()->source, "Second paragraph.\n\n");
    EXPECT_EQ(blocks[2].as<RichTextBlock>()->source, "Third line\n");
    // Drops the closed parts along with the open text, so nothing of the old stream shows in the
    // next one.
    stream.clear();
    EXPECT_TRUE(stream.blocks().empty());
    EXPECT_EQ(stream.text(), "");
}

}  // namespace
}  // namespace velmarin::chat
