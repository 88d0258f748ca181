// The copy rules: what a message, its Markdown and a selection across
// messages put on the clipboard.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "app/features/chat/copy_rules.h"
#include "app/features/chat/markdown.h"
#include "app/features/chat/tests/block_makers.h"

namespace velmarin::chat {
namespace {

using testing::localMicros;
using testing::spanOf;
using testing::textBlock;

using models::Block;
using models::ChatMessage;
using models::RichBlockKind;
using models::RichTextBlock;

// Sets only the kind, the depth and one span. A test that needs an ordinal or a checkbox assigns
// it on the returned block.
RichTextBlock rich(RichBlockKind kind, int64_t depth, std::string text) {
    RichTextBlock b;
    b.kind = kind;
    b.depth = depth;
    b.spans = {spanOf(std::move(text))};
    return b;
}

// Every message built here has the id "m", so a test with several messages has to tell them apart
// by address.
ChatMessage messageOf(std::vector<Block> blocks, int64_t micros = 0) {
    ChatMessage m;
    m.id = "m";
    m.blocks = std::move(blocks);
    m.createdAt = models::DateTime::fromUnixMicros(micros);
    return m;
}

models::PlaceBlock::Extras extras(std::string name, std::string address) {
    models::PlaceBlock::Extras e;
    e.name = std::move(name);
    e.address = std::move(address);
    return e;
}

TEST(CopyRulesTest, DecorateBlockText) {
    auto checked = rich(RichBlockKind::listItem, 1, "");
    checked.checked = true;
    auto unchecked = rich(RichBlockKind::listItem, 0, "");
    unchecked.checked = false;
    unchecked.ordinal = 2;  // the checkbox wins over the number
    auto third = rich(RichBlockKind::listItem, 0, "");
    third.ordinal = 3;
    struct Case {
        Block block;
        const char* text;
        const char* want;
    };
    // A quote marks each line once per level and at least once, so depth 0 still gives "> x". A
    // list item is indented two spaces per level, which puts the checked item of depth 1 at "  [x]
    // done". Empty text stays empty instead of leaving a lone bullet, and headings and paragraphs
    // pass through even at depth 3.
    const Case cases[] = {
        {rich(RichBlockKind::quote, 2, ""), "one\ntwo", "> > one\n> > two"},
        {rich(RichBlockKind::quote, 0, ""), "x", "> x"},
        {checked, "done", "  [x] done"},
        {unchecked, "open", "[ ] open"},
        {third, "x", "3. x"},
        {rich(RichBlockKind::listItem, 0, ""), "b", "- b"},
        {rich(RichBlockKind::listItem, 2, ""), "", ""},
        {rich(RichBlockKind::heading, 0, ""), "h", "h"},
        {rich(RichBlockKind::paragraph, 3, ""), "p", "p"},
        {textBlock("t"), "plain", "plain"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decorateBlockText(c.block, c.text), c.want) << c.text;
}

TEST(CopyRulesTest, PlainTextOfBlocksAndMessages) {
    const models::DateTime at = models::DateTime::fromUnixMicros(0);
    models::AudioBurstBlock burst{};
    EXPECT_EQ(plainTextOfBlock(burst), "");
    burst.transcript = "said this";
    EXPECT_EQ(plainTextOfBlock(burst), "said this");
    // The address is only spaces and counts as absent, so no line break trails the name.
    models::PlaceBlock named(1, 2, models::PlacePrecision{}, models::PlaceOrigin{}, at,
                             extras("Harbour", "  "));
    EXPECT_EQ(plainTextOfBlock(named), "Harbour");
    models::PlaceBlock both(1, 2, models::PlacePrecision{}, models::PlaceOrigin{}, at,
                            extras("Harbour", "Quay 1"));
    EXPECT_EQ(plainTextOfBlock(both), "Harbour\nQuay 1");
    // The alt text is set here and still not copied as plain text.
    EXPECT_EQ(plainTextOfBlock(models::ImageBlock{"https://x.org/a.png", "alt"}), "");
    EXPECT_EQ(plainTextOfBlock(models::DividerBlock{}), "");
    EXPECT_EQ(plainTextOfBlock(models::SystemBlock{"joined"}), "joined");

    // The divider has no plain text and is dropped without widening the gap: three pieces remain,
    // joined by one blank line each. The code comes out without a fence, unlike in markdownOf.
    const ChatMessage m =
        messageOf({textBlock("first"), models::DividerBlock{}, rich(RichBlockKind::quote, 1, "q"),
                   models::CodeBlock{"code", std::nullopt}});
    EXPECT_EQ(plainTextOf(m), "first\n\n> q\n\ncode");
    EXPECT_EQ(plainTextOf(messageOf({models::ImageBlock{"https://x.org/a.png", {}}})), "");
}

TEST(CopyRulesTest, SelectionAcrossMessagesIsHeaded) {
    // The header is the bare time for a message of the same day as now, and the full date and time
    // for an earlier day.
    const models::DateTime now = models::DateTime::fromUnixMicros(localMicros(2026, 3, 10, 15, 0));
    const ChatMessage today = messageOf({}, localMicros(2026, 3, 10, 9, 5));
    const ChatMessage yesterday = messageOf({}, localMicros(2026, 3, 9, 23, 50));
    // Compares addresses, so it works only if the callback is handed the very message the
    // selection points to and not a copy.
    const SenderNameOf name = [&](const ChatMessage& m) {
        return &m == &yesterday ? std::string("Ana") : std::string("You");
    };
    EXPECT_EQ(plainTextOfSelection({}, now, name), "");
    // The blank piece drops out first. That leaves one piece, which gets no header and keeps its
    // own outer spaces.
    EXPECT_EQ(plainTextOfSelection({{&today, "  "}, {&yesterday, " only "}}, now, name), " only ");
    // Two pieces of the same message stay separate and are headed twice.
    EXPECT_EQ(plainTextOfSelection({{&yesterday, "a"}, {&today, "b"}, {&today, "c"}}, now, name),
              "Ana, 2026-03-09 23:50\na\n\nYou, 09:05\nb\n\nYou, 09:05\nc");
}

TEST(CopyRulesTest, MarkdownOfAMessage) {
    // Gives a heading, a paragraph and a code block. The rich blocks carry this whole text as
    // their source, but the copy must hold it once, with the blank end trimmed and the "make"
    // fence not repeated.
    const std::string md = "# Plan\n\nSteps:\n\n```sh\nmake\n```\n\n  \n";
    std::vector<Block> blocks = blocksFromMarkdown(md);
    blocks.emplace_back(models::ImageBlock{"https://x.org/a.png", std::nullopt});
    blocks.emplace_back(models::CodeBlock{"other", "py"});
    // Has neither a source nor a part in the text above, so its own text is written out.
    blocks.emplace_back(rich(RichBlockKind::paragraph, 0, "no source"));
    const ChatMessage m = messageOf(blocks);
    EXPECT_TRUE(hasMarkdownSource(m));
    EXPECT_EQ(
        markdownOf(m),
        "# Plan\n\nSteps:\n\n```sh\nmake\n```\n\n![](https://x.org/a.png)\n\n```py\nother\n```"
        "\n\nno source");
    EXPECT_FALSE(hasMarkdownSource(messageOf({textBlock("plain")})));
    EXPECT_EQ(markdownOf(messageOf({textBlock("plain")})), "plain");
}

}  // namespace
}  // namespace velmarin::chat
