// The thread selection without a window: the registry, positions in reading
// order, select-all, the copied text of built and unbuilt messages, the
// context menu's entries, hit tests and the trace switch.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "app/features/chat/tests/block_makers.h"
#include "app/features/chat/thread_selection.h"

namespace velmarin::chat {
namespace {

using models::ChatMessage;
using testing::localMicros;
using testing::spanOf;
using testing::textBlock;
using Entry = ThreadSelectionState::Entry;

// The moment of copying, which decides the form of a header: messages of 27 December show the time
// alone, the one of 26 December shows its date too.
const models::DateTime kNow = models::DateTime::fromUnixMicros(localMicros(2026, 12, 27, 15, 0));

// The default time lies on the same day as kNow, so a message made without a time gets the short
// header "09:05".
ChatMessage message(std::string id, std::vector<models::Block> blocks,
                    int64_t micros = localMicros(2026, 12, 27, 9, 5)) {
    ChatMessage m;
    m.id = std::move(id);
    m.role = models::ChatRole::assistant;
    m.blocks = std::move(blocks);
    m.createdAt = models::DateTime::fromUnixMicros(micros);
    return m;
}

// One span holds the whole text, so an offset into the block is also an offset into the string
// given here.
models::RichTextBlock rich(models::RichBlockKind kind, int64_t depth, std::string text) {
    models::RichTextBlock b;
    b.kind = kind;
    b.depth = depth;
    b.spans = {spanOf(std::move(text))};
    return b;
}

// Four messages cover the cases the tests need: "a" from the day before, "b" with an image between
// two text blocks, "c" with a character outside the basic plane, and "d" with nothing selectable.
// The sender name carries the message id, so a header shows which message it belongs to.
class SelectionTest : public ::testing::Test {
protected:
    std::shared_ptr<models::MessageList> thread = std::make_shared<models::MessageList>();
    ThreadSelectionState state{[](const ChatMessage& m) { return "Ann" + m.id; }};

    void SetUp() override {
        thread->push_back(
            message("a", {textBlock("alpha one")}, localMicros(2026, 12, 26, 23, 40)));
        thread->push_back(message(
            "b", {rich(models::RichBlockKind::quote, 2, "said\nthis"), models::ImageBlock{"u", {}},
                  rich(models::RichBlockKind::listItem, 1, "item")}));
        thread->push_back(message("c", {textBlock("gamma \U0001F600 end")}));
        thread->push_back(message("d", {models::ImageBlock{"u", {}}}));
        state.setMessages(thread);
    }
    // Stands in for a built bubble. The id must be one of the thread's, because the search result
    // is dereferenced unchecked. A missing box stands for a bubble that has no place on the screen
    // yet, and such an entry can never be hit.
    std::shared_ptr<Entry> entryOf(const std::string& id, std::optional<Rect> box = std::nullopt,
                                   MessageMenuItems items = {}) {
        auto e = std::make_shared<Entry>();
        e->message = *std::find_if(thread->begin(), thread->end(),
                                   [&](const ChatMessage& m) { return m.id == id; });
        e->menuItems = std::move(items);
        e->box = [box] { return box; };
        return e;
    }
};

TEST_F(SelectionTest, RegistryKeepsTheEntryStoredUnderAnIdAndHitsBoxesInOrder) {
    // The same id is registered twice, as when a row is rebuilt before the old one is gone. The
    // second entry replaces the first, and unregistering takes effect only when the entry passed
    // in is the one stored.
    auto first = state.registerEntry("a", entryOf("a", Rect{0, 0, 100, 50}));
    auto second = state.registerEntry("a", entryOf("a", Rect{0, 0, 100, 50}));
    // The predecessor leaving does not drop its successor.
    state.unregisterEntry("a", first);
    ASSERT_EQ(state.entry("a"), second.get());
    state.unregisterEntry("a", second);
    EXPECT_EQ(state.entry("a"), nullptr);

    state.registerEntry("b", entryOf("b", Rect{0, 50, 100, 100}));
    state.registerEntry("c", entryOf("c", Rect{0, 50, 100, 120}));  // overlaps b
    state.registerEntry("d", entryOf("d"));                         // not laid out
    // Left and top edges belong to a box, right and bottom edges do not: x = 100 misses both, and
    // y = 100 is past "b" but still inside "c", which reaches to 120. Where the two overlap, as at
    // (0, 50), the earlier one, "b", wins. "d" has no box and is never found.
    struct Case {
        double x, y;
        std::optional<std::string> id;
    } cases[] = {{0, 50, "b"},   {99.9, 99.9, "b"},       {100, 60, std::nullopt},
                 {50, 100, "c"}, {50, 120, std::nullopt}, {50, 49.9, std::nullopt}};
    for (const Case& c : cases)
        EXPECT_EQ(state.entryAt(c.x, c.y), c.id) << c.x << "," << c.y;
}

TEST_F(SelectionTest, ADragOverThreeMessagesCopiesEachHeadedInReadingOrder) {
    // From inside "alpha" down into "gamma", dragged backwards: the same text.
    const SelectionPoint top{"a", 0, 6}, bottom{"c", 0, 8};  // after the emoji pair
    // Offsets count UTF-16 units. In "alpha one" offset 6 skips "alpha " and leaves "one"; in
    // "gamma \U0001F600 end" the emoji takes units 6 and 7, so 8 is the first position after it.
    state.select(bottom, top);
    // Blocks of a message are joined by a blank line, as the messages are, and the image between
    // them leaves no gap. Quote depth 2 puts "> > " before both lines of the quote, not just the
    // first, and list depth 1 indents the item by two spaces.
    const std::string expected =
        "Anna, 2026-12-26 23:40\none\n\n"
        "Annb, 09:05\n> > said\n> > this\n\n  - item\n\n"
        "Annc, 09:05\ngamma \U0001F600";
    EXPECT_EQ(state.selectedText(kNow), expected);
    state.select(top, bottom);
    EXPECT_EQ(state.selectedText(kNow), expected);
    // The ids come out in thread order whichever end the drag began at. "d" lies below the lower
    // end and is left out.
    EXPECT_EQ(state.selectedMessageIds(), (std::vector<std::string>{"a", "b", "c"}));
    // Painting ranges: partial at the ends, whole in between, none outside.
    using R = std::optional<std::pair<std::size_t, std::size_t>>;
    // SIZE_MAX means up to the end of the block: the selection goes on into the next message, so
    // the length of this text need not be known.
    EXPECT_EQ(state.rangeIn("a", 0), R({6, SIZE_MAX}));
    EXPECT_EQ(state.rangeIn("b", 1)->first, 0u);
    EXPECT_EQ(state.rangeIn("c", 0), R({0, 8}));
    EXPECT_EQ(state.rangeIn("d", 0), std::nullopt);

    // Within one message: just that text, no header; an offset inside the
    // surrogate pair keeps the pair out.
    state.select({"c", 0, 2}, {"c", 0, 7});
    // Offset 7 falls between the two halves of the emoji, which start at 6, so the end moves back
    // to 6. Units 2 to 6 of "gamma " give "mma ".
    EXPECT_EQ(state.selectedText(kNow), "mma ");
    // Both ends at one position make an empty selection, which counts as no selected text at all.
    state.select({"c", 0, 3}, {"c", 0, 3});
    EXPECT_FALSE(state.hasSelectedText());
    EXPECT_EQ(state.selectedText(kNow), "");
}

TEST_F(SelectionTest, MessagesNeverBuiltAreCopiedFromTheirBlocks) {
    // 1,000 messages, none registered: the copy comes from positions alone.
    auto big = std::make_shared<models::MessageList>();
    for (int i = 0; i < 1000; ++i)
        big->push_back(message("m" + std::to_string(i), {textBlock("text " + std::to_string(i))}));
    state.setMessages(big);
    // "text 999" has eight units, so the end takes in the whole last message and the copy spans
    // the full thread.
    state.select({"m0", 0, 0}, {"m999", 0, 8});
    const std::string text = state.selectedText(kNow);
    EXPECT_EQ(text.rfind("Annm0, 09:05\ntext 0\n\n", 0), 0u);
    // The blank lines on both sides show that a message in the middle is copied once, whole and
    // under its own header.
    EXPECT_NE(text.find("\n\nAnnm500, 09:05\ntext 500\n\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 8), "text 999");
    // Confirms the premise: no entry was registered along the way, so the text came from the
    // message list.
    EXPECT_EQ(state.entryCount(), 0u);
}

TEST_F(SelectionTest, SelectAllTakesOneMessageAndClearingEndsEverything) {
    // Counts notifications, so the test also sees that calls without effect stay silent. Two are
    // expected in this part: one for selecting "b" and one for clearing it.
    int changes = 0;
    state.addListener([&] { ++changes; });
    EXPECT_FALSE(state.clearIfSelected());
    state.selectAllIn("b");
    // A selection within a single message is copied without a header, even when it spans several
    // blocks.
    EXPECT_EQ(state.selectedText(kNow), "> > said\n> > this\n\n  - item");
    EXPECT_EQ(state.rangeIn("a", 0), std::nullopt);
    // Unknown ids and messages without selectable text change nothing.
    state.selectAllIn("nope");
    state.selectAllIn("d");
    // The earlier selection survives both calls. A select-all that finds nothing to take must not
    // clear what is already selected.
    EXPECT_EQ(state.selectedMessageIds(), std::vector<std::string>{"b"});
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(state.clearIfSelected());
    EXPECT_FALSE(state.hasSelectedText());
    EXPECT_FALSE(state.clearIfSelected());
    EXPECT_EQ(changes, 2);

    // A message leaving the thread takes the selection with it.
    state.selectAllIn("c");
    // Keeps "a" and "b" and drops "c", which holds the whole selection.
    auto fewer = std::make_shared<models::MessageList>(
        std::vector<ChatMessage>(thread->begin(), thread->begin() + 2));
    // The new list no longer has the message the ends refer to, so the anchor goes as well;
    // otherwise it would name a position that cannot be found.
    state.setMessages(fewer);
    EXPECT_FALSE(state.anchor().has_value());
}

TEST_F(SelectionTest, ContextMenuEntries) {
    std::vector<std::string> copied;
    auto copy = [&](std::string t) { copied.push_back(std::move(t)); };
    // The menu opened here is the one for the pointer, so the bubble's entries are asked for with
    // touch false. The informational entry is there to be filtered out: it must not show up in any
    // menu.
    MessageMenuItems own = [](bool touch) {
        EXPECT_FALSE(touch);
        std::vector<MessageMenuItem> items;
        MessageMenuItem reply;
        reply.id = "reply";
        reply.onSelected = [] {};
        items.push_back(reply);
        MessageMenuItem info;
        info.id = "sent_at";
        info.informational = true;
        items.push_back(info);
        return items;
    };
    state.registerEntry("a", entryOf("a", Rect{0, 0, 100, 50}, own));
    state.registerEntry("c", entryOf("c", Rect{0, 60, 100, 90}));
    state.registerEntry("d", entryOf("d", Rect{0, 100, 100, 150}));
    // Units 0 to 5 of "alpha one" select "alpha", and "a" stays the only message with selected
    // text through all the cases.
    state.select({"a", 0, 0}, {"a", 0, 5});
    const ContextMenuTexts texts{"Copy link", "Open link", "Copy", "Select all"};
    bool opened = false;
    LinkHit link{"https://x.org", [&] { opened = true; }};

    // The ids and the enabled flags run in parallel, one flag per entry. An entry counts as
    // enabled when it has an action to run, so a disabled one is still listed, just with an empty
    // onSelected.
    struct Case {
        const char* what;
        std::optional<std::string> under;
        bool link;
        std::vector<std::string> ids;
        std::vector<bool> enabled;
    } cases[] = {
        {"empty space", std::nullopt, false, {"copy_selection"}, {false}},
        {"selected bubble", "a", false, {"copy_selection", "select_all", "reply"}, {1, 1, 1}},
        // Another message holds the selection: "Copy" stays disabled.
        {"other bubble", "c", false, {"copy_selection", "select_all"}, {0, 1}},
        {"link",
         "c",
         true,
         {"copy_link", "open_link", "copy_selection", "select_all"},
         {1, 1, 0, 1}},
        {"image alone", "d", false, {"copy_selection", "select_all"}, {0, 0}},
    };
    for (const Case& c : cases) {
        // The capture comes before the menu is built, in the order of a real right click: "Copy"
        // works on what was captured at the press. It also takes the message under the pointer,
        // which is why "Copy" is disabled over "c" while "a" holds the selection.
        state.captureAtPress(c.under, kNow);
        auto items = state.contextMenuItems(texts, c.link ? std::optional(link) : std::nullopt,
                                            c.under, copy);
        std::vector<std::string> ids;
        std::vector<bool> enabled;
        for (const MessageMenuItem& i : items) {
            ids.push_back(i.id);
            enabled.push_back(static_cast<bool>(i.onSelected));
            EXPECT_FALSE(i.informational) << c.what;
        }
        EXPECT_EQ(ids, c.ids) << c.what;
        EXPECT_EQ(enabled, c.enabled) << c.what;
        // The link's two entries come first in the list, so they can be reached by index. Copying
        // hands over the address itself, not the text around it.
        if (c.link) {
            items[0].onSelected();
            items[1].onSelected();
            EXPECT_TRUE(opened);
            EXPECT_EQ(copied.back(), "https://x.org");
        }
    }

    // "Copy" copies what was selected at the press, not what is selected later.
    state.captureAtPress(std::string("a"), kNow);
    auto items = state.contextMenuItems(texts, std::nullopt, std::string("a"), copy);
    // The selection moves to "c" while the menu for "a" is already built. "Copy" must still give
    // "alpha", the text at the press.
    state.selectAllIn("c");
    items[0].onSelected();
    EXPECT_EQ(copied.back(), "alpha");
    // "Select all" selects that message only.
    items[1].onSelected();
    // Choosing it moves the selection back from "c" to "a" and widens it from the captured "alpha"
    // to the whole message.
    EXPECT_EQ(state.selectedMessageIds(), std::vector<std::string>{"a"});
    EXPECT_EQ(state.selectedText(kNow), "alpha one");
}

TEST_F(SelectionTest, AGuardedTapThatEndsASelectionDoesNothingElse) {
    std::vector<std::string> inserted;
    std::function<void(const std::string&)> insert = [&](const std::string& n) {
        inserted.push_back(n);
    };
    // The guard runs first and reports whether it ended a selection. If it did, the tap is used up
    // and insert is not called; if not, the argument is passed on.
    auto guarded =
        selectionGuarded<const std::string&>([this] { return state.clearIfSelected(); }, insert);
    state.selectAllIn("a");
    guarded("scout");
    EXPECT_TRUE(inserted.empty());
    EXPECT_FALSE(state.hasSelectedText());
    // The first call cleared the selection, so the same tap now gets through.
    guarded("scout");
    EXPECT_EQ(inserted, std::vector<std::string>{"scout"});
    // No selection above: the tap itself.
    std::function<void()> open = [&] { inserted.push_back("open"); };
    // An empty guard must not be called, as an empty std::function throws. The wrapper then leaves
    // the action as it is.
    selectionGuarded<>({}, open)();
    EXPECT_EQ(inserted.back(), "open");
}

TEST(SelectionHitTest, PointsFallLikeInADocument) {
    // Two boxes stacked with a gap from y = 20 to 30, and a third further down and to the right,
    // so the cases can tell the effect of height from that of the horizontal position.
    std::vector<SelectableBox> boxes = {
        {"a", 0, {10, 0, 200, 20}}, {"a", 1, {10, 30, 200, 50}}, {"b", 0, {300, 80, 500, 120}}};
    // The height alone picks the box. (250, 40) is right of box 1 and (100, 119.5) left of box 2,
    // yet both count as inside, because their y falls within the box. A bottom edge is outside: y
    // = 20 already belongs before box 1, and y = 120 is after the last one. A point in a gap goes
    // to the box below it.
    struct Case {
        double x, y;
        std::size_t box;
        HitKind kind;
    } cases[] = {{0, -5, 0, HitKind::before},   {50, 10, 0, HitKind::inside},
                 {0, 20, 1, HitKind::before},   {250, 40, 1, HitKind::inside},
                 {50, 60, 2, HitKind::before},  {100, 119.5, 2, HitKind::inside},
                 {900, 120, 2, HitKind::after}, {0, 5000, 2, HitKind::after}};
    for (const Case& c : cases) {
        auto hit = hitTest(boxes, c.x, c.y);
        ASSERT_TRUE(hit.has_value());
        EXPECT_EQ(hit->box, c.box) << c.x << "," << c.y;
        EXPECT_EQ(hit->kind, c.kind) << c.x << "," << c.y;
    }
    // Without boxes there is no nearest one to fall back on, so the result is empty.
    EXPECT_FALSE(hitTest({}, 0, 0).has_value());
}

TEST(SelectionPartsTest, OnlyTextBlocksAreSelectable) {
    ChatMessage m = message("m", {textBlock("hi"), models::ImageBlock{"u", {}},
                                  models::CodeBlock{"x = 1", std::string("py")},
                                  models::DividerBlock{}, models::SystemBlock{"joined"}});
    std::vector<std::size_t> blocks;
    std::vector<std::string> texts;
    // Each part keeps the index of its block in the message, not its place among the selectable
    // ones. The image at 1 and the divider at 3 are passed over, which gives 0, 2, 4.
    for (const SelectablePart& p : selectablePartsOf(m)) {
        blocks.push_back(p.block);
        texts.push_back(p.text);
    }
    EXPECT_EQ(blocks, (std::vector<std::size_t>{0, 2, 4}));
    EXPECT_EQ(texts, (std::vector<std::string>{"hi", "x = 1", "joined"}));
}

TEST(SelectionTraceTest, OnlyOneTurnsItOnAndLinesCarryNoText) {
    EXPECT_TRUE(selectionTraceValue("1"));
    // The value must be exactly "1"; a trailing space or a leading zero leaves the trace off, and
    // so does an unset variable, which arrives as null. The cast gives all elements of the list
    // one type, which the loop needs.
    for (const char* v : {(const char*)nullptr, "", "0", "true", "1 ", "01"})
        EXPECT_FALSE(selectionTraceValue(v)) << (v ? v : "null");
    EXPECT_EQ(traceViewLine(1200, 800, 1, 8),
              "selection-trace view physical=1200x800 dpr=1.000 padding=8.0");
    // Numbers are printed with one decimal. 10.25 is exactly representable and lies halfway, so it
    // rounds to the even digit, 10.2. A missing scroll position prints as "-".
    EXPECT_EQ(tracePointerLine("down", "mouse", 1, 10.25, 3, true, std::nullopt),
              "selection-trace down mouse buttons=1 at=(10.2,3.0) focus=true scroll=-");
    // The line reports how much is selected, 12, and where the boxes lie, but never the text. The
    // missing container box also prints as "-".
    EXPECT_EQ(traceSelectionLine(7, "SelectionEdgeUpdate", std::make_pair(1.0, 2.0), "next", 12,
                                 std::nullopt, {Rect{0, 0, 10, 20}, Rect{0, 20, 10, 40}}),
              "selection-trace seq=7 SelectionEdgeUpdate (1.0,2.0) -> next selected=12 "
              "container=- selectables=[0.0,0.0,10.0,20.0] [0.0,20.0,10.0,40.0]");
    EXPECT_EQ(traceFocusLine(false), "selection-trace region focus=false");
}

}  // namespace
}  // namespace velmarin::chat
