// A message's actions without GTK: which entries it offers and in what
// order, the keys of a focused message, the sheet's dividers, the chevron's
// fade and the swipe arithmetic.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/features/chat/message_actions.h"
#include "app/features/chat/tests/block_makers.h"

namespace velmarin::chat {
namespace {

using models::ChatMessage;
using testing::textBlock;

// Reduces a menu to its ids, so that one vector comparison checks both which entries are there and
// their order. Labels and flags are left to the tests that read them entry by entry.
std::vector<std::string> ids(const std::vector<MessageMenuItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items)
        out.push_back(i.id);
    return out;
}

// Both ids hold characters that a path cannot carry as they are (a space, a slash, a percent
// sign), so a route built from this message shows whether its ids were encoded.
ChatMessage withBlocks(std::vector<models::Block> blocks) {
    ChatMessage m;
    m.id = "m/1%";
    m.conversationId = "c 1";
    m.role = models::ChatRole::assistant;
    m.blocks = std::move(blocks);
    return m;
}

ChatMessage textMessage() {
    return withBlocks({textBlock("hello")});
}
// The only one of these makers that sets a source. The cases below expect "copy_markdown" for this
// message and not for the plain text one.
ChatMessage richMessage() {
    models::RichTextBlock rich;
    rich.spans = {testing::spanOf("bold")};
    rich.source = "**bold**";
    return withBlocks({rich});
}
// Holds no text at all, so it must yield neither a copy entry nor a select entry, even when a
// select-all callback and touch are both given.
ChatMessage imageMessage() {
    models::ImageBlock image;
    image.url = "https://example.com/a.png";
    return withBlocks({image});
}

TEST(MessageMenuItemsTest, OrderAndConditions) {
    const auto noop = [] {};
    MessageMenuItem lead;
    lead.id = "reply";
    // The rows fill this struct by position, and the five flags have the same type. Reordering
    // them would still compile but would silently change what each row tests.
    struct Case {
        const char* name;
        ChatMessage message;
        bool clientHeld, leading, report, selectAll, touch;
        std::vector<std::string> expected;
    };
    // The rows separate the conditions from one another. "select_text" needs both a select-all
    // callback and touch: the second row lacks touch, the fourth lacks the callback, and neither
    // lists it. "reactions" follows clientHeld, "report" follows its callback, and a leading entry
    // keeps its place in front.
    const std::vector<Case> cases = {
        {"everything, touch",
         richMessage(),
         true,
         true,
         true,
         true,
         true,
         {"reply", "copy_message", "copy_markdown", "select_text", "info", "reactions", "report"}},
        {"everything, desktop: no select",
         richMessage(),
         true,
         true,
         true,
         true,
         false,
         {"reply", "copy_message", "copy_markdown", "info", "reactions", "report"}},
        {"plain text has no Markdown",
         textMessage(),
         false,
         false,
         false,
         true,
         true,
         {"copy_message", "select_text", "info"}},
        {"touch without select-all",
         textMessage(),
         false,
         false,
         false,
         false,
         true,
         {"copy_message", "info"}},
        {"an image alone: no copy, no select",
         imageMessage(),
         true,
         false,
         true,
         true,
         true,
         {"info", "reactions", "report"}},
        {"operator-held: no reactions",
         textMessage(),
         false,
         true,
         true,
         false,
         false,
         {"reply", "copy_message", "info", "report"}},
    };
    MessageActionsEnv env;
    env.push = [](const std::string&) {};
    for (const Case& c : cases) {
        std::vector<MessageMenuItem> leading;
        if (c.leading) leading.push_back(lead);
        // The lambda is wrapped in std::function explicitly because a lambda and nullptr have no
        // common type for the conditional operator. A false flag thus arrives as an empty
        // function.
        auto items = messageMenuItems(env, c.clientHeld, leading, c.message,
                                      c.report ? std::function<void()>(noop) : nullptr,
                                      c.selectAll ? std::function<void()>(noop) : nullptr, c.touch);
        // An EXPECT rather than an ASSERT, so one failing row does not hide the rows after it; the
        // row's name tells which one failed.
        EXPECT_EQ(ids(items), c.expected) << c.name;
    }
}

TEST(MessageMenuItemsTest, EntriesCarryTheirTextsAndFlags) {
    MessageActionsEnv env;
    // German is set here so that the label checks prove the texts come from the env's
    // localizations and not from an English default.
    env.l10n = l10n::AppLocalizations(l10n::Language::de);
    std::string pushed;
    env.push = [&](const std::string& location) { pushed = location; };
    // Touch is true but the select-all callback is null, so "select_text" must be absent from the
    // list checked next.
    auto items = messageMenuItems(
        env, true, {}, richMessage(), [] {}, nullptr, true);
    // Must be an ASSERT: the checks below index items[0] to items[4], and a shorter list would be
    // read past its end.
    ASSERT_EQ(ids(items), (std::vector<std::string>{"copy_message", "copy_markdown", "info",
                                                    "reactions", "report"}));
    EXPECT_EQ(items[0].label, "Nachricht kopieren");
    EXPECT_EQ(items[1].label, "Als Markdown kopieren");
    EXPECT_EQ(items[2].label, "Nachrichtendetails");
    EXPECT_EQ(items[2].description, "Wer sie gesendet hat, wann sie ankam, wie sie geschützt war");
    // The reactions entry only explains itself. It has no action to run, and its description gives
    // the reason.
    EXPECT_TRUE(items[3].informational);
    EXPECT_FALSE(items[3].onSelected);
    EXPECT_EQ(items[3].description,
              "Reaktionen sind in Ende-zu-Ende-verschlüsselten Unterhaltungen noch nicht "
              "verfügbar.");
    EXPECT_TRUE(items[4].destructive);
    EXPECT_EQ(items[4].label, "Melden");

    // Info pushes the message's info route, its ids encoded.
    items[2].onSelected();
    // The slash inside the message id has to become %2F, or the route would gain a path segment.
    // The id's own percent sign becomes %25, so decoding gives back "m/1%".
    EXPECT_EQ(pushed, "/c/c%201/m/m%2F1%25");

    // No way to navigate: the entry stays, disabled.
    env.push = nullptr;
    // The list is built again because the change to the env is tested on fresh entries. With no
    // client-held keys and no report callback, only the two basic entries remain.
    items = messageMenuItems(env, false, {}, textMessage(), nullptr, nullptr, false);
    EXPECT_EQ(ids(items), (std::vector<std::string>{"copy_message", "info"}));
    EXPECT_FALSE(items[1].onSelected);

    // The desktop menu never shows reactions, even asked for touch.
    MessageMenuItems desktop = desktopEntriesOf([&](bool touch) {
        // messageMenuItems lists reactions for a client-held message even when touch is false, so
        // it is desktopEntriesOf that has to leave them out. The select-all callback is set too,
        // yet "select_text" must not appear when the wrapper is called with true.
        return messageMenuItems(
            env, true, {}, textMessage(), [] {}, [] {}, touch);
    });
    EXPECT_EQ(ids(desktop(true)), (std::vector<std::string>{"copy_message", "info", "report"}));
    // A null builder still gives a function that can be called, and it yields an empty list.
    EXPECT_TRUE(desktopEntriesOf(nullptr)(false).empty());
}

TEST(MessageMenuItemsTest, ReplyEntryFollowsTheBubblesRule) {
    const l10n::AppLocalizations en(l10n::Language::en);
    bool replied = false;
    // Without a ReplyEntry there is no menu item at all, which differs from the disabled item
    // further down, even though a callback is passed.
    EXPECT_FALSE(replyMenuItem(en, std::nullopt, [] {}));
    auto enabled = replyMenuItem(en, ReplyEntry{true, std::nullopt}, [&] { replied = true; });
    // Guards both the dereference of the optional and the call of onSelected below.
    ASSERT_TRUE(enabled && enabled->onSelected);
    EXPECT_EQ(enabled->label, "Reply");
    enabled->onSelected();
    EXPECT_TRUE(replied);
    // A callback is passed here as well, but a disabled entry must drop it: the item keeps its
    // reason and gets no onSelected.
    auto disabled =
        replyMenuItem(en, ReplyEntry{false, "Replies aren't available in this conversation yet"},
                      [&] { replied = true; });
    ASSERT_TRUE(disabled);
    EXPECT_FALSE(disabled->onSelected);
    EXPECT_EQ(rowSubtitleOf(*disabled), "Replies aren't available in this conversation yet");
    EXPECT_FALSE(rowEnabled(*disabled));

    // A default env is enough for the link entries: its texts are English, and no navigation
    // callback is needed.
    auto links = linkMenuItems(MessageActionsEnv{}, "https://example.com", [] {});
    EXPECT_EQ(ids(links), (std::vector<std::string>{"copy_link", "open_link"}));
    EXPECT_EQ(links[0].label, "Copy link");
    EXPECT_EQ(links[1].label, "Open link");
}

TEST(ActionKeysTest, Decisions) {
    using K = ActionKey;
    using O = KeyOutcome;
    // A press is filled by position too: the key, then Shift, Ctrl, Meta and Alt, as the rows for
    // R show. A modifier that is left out is false.
    struct Case {
        const char* name;
        ActionKeyPress press;
        bool menuOpen, canReply;
        O expected;
    };
    // Shift is required for F10 but makes no difference to R, while Ctrl, Meta or Alt alone is
    // enough to pass R on. Escape is the key whose outcome depends on the open menu, and R depends
    // on canReply.
    const std::vector<Case> cases = {
        {"Escape closes an open menu", {K::escape}, true, true, O::closeMenu},
        {"Escape with the menu closed is passed on", {K::escape}, false, true, O::passOn},
        {"Enter opens", {K::enter}, false, false, O::openMenu},
        {"Space opens", {K::space}, false, false, O::openMenu},
        {"the menu key opens", {K::contextMenu}, false, false, O::openMenu},
        {"Shift+F10 opens", {K::f10, true}, false, false, O::openMenu},
        {"F10 alone is passed on", {K::f10}, false, false, O::passOn},
        {"R replies", {K::r}, false, true, O::reply},
        {"Shift+R replies", {K::r, true}, false, true, O::reply},
        {"Ctrl+R is passed on", {K::r, false, true}, false, true, O::passOn},
        {"Meta+R is passed on", {K::r, false, false, true}, false, true, O::passOn},
        {"Alt+R is passed on", {K::r, false, false, false, true}, false, true, O::passOn},
        {"R without a reply is passed on", {K::r}, false, false, O::passOn},
        {"other keys are passed on", {K::other}, true, true, O::passOn},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decideActionKey(c.press, c.menuOpen, c.canReply), c.expected) << c.name;
}

TEST(ActionsSheetTest, DividersAndTones) {
    // Sets the id alone, leaving the action, description and flags at their defaults. That is why
    // the bare "copy_message" at the end of this test counts as not enabled.
    auto item = [](std::string id) {
        MessageMenuItem i;
        i.id = std::move(id);
        return i;
    };
    using L = SheetLine;
    const L handle{L::Kind::handle, 0}, divider{L::Kind::divider, 0};
    auto row = [](std::size_t i) { return L{L::Kind::row, i}; };
    struct Case {
        const char* name;
        std::vector<std::string> items;
        std::vector<L> expected;
    };
    // A divider goes before the first "info" and before "report", but not where that entry would
    // be the first row. The handle is there even with no items.
    const std::vector<Case> cases = {
        {"info first: no divider under the handle",
         {"info", "report"},
         {handle, row(0), divider, row(1)}},
        {"copy then info", {"copy_message", "info"}, {handle, row(0), divider, row(1)}},
        {"report alone", {"report"}, {handle, row(0)}},
        {"only the first info",
         {"reply", "info", "info"},
         {handle, row(0), divider, row(1), row(2)}},
        {"the full sheet",
         {"reply", "copy_message", "info", "reactions", "report"},
         {handle, row(0), row(1), divider, row(2), row(3), divider, row(4)}},
        {"empty", {}, {handle}},
    };
    for (const Case& c : cases) {
        std::vector<MessageMenuItem> items;
        for (const auto& id : c.items)
            items.push_back(item(id));
        EXPECT_EQ(sheetLinesFor(items), c.expected) << c.name;
    }

    // An informational row counts as enabled without any onSelected, so it is drawn muted rather
    // than greyed out. Ordinary rows need an action for that.
    MessageMenuItem reactions = item("reactions");
    reactions.informational = true;
    reactions.description = "why";
    EXPECT_EQ(rowToneOf(reactions), RowTone::muted);
    EXPECT_TRUE(rowEnabled(reactions));
    EXPECT_EQ(rowSubtitleOf(reactions), "why");
    MessageMenuItem report = item("report");
    report.destructive = true;
    report.onSelected = [] {};
    EXPECT_EQ(rowToneOf(report), RowTone::danger);
    EXPECT_TRUE(rowEnabled(report));
    report.disabledReason = "reason";
    EXPECT_EQ(rowSubtitleOf(report), "reason");  // the reason wins over a description
    EXPECT_EQ(rowToneOf(item("copy_message")), RowTone::normal);
    EXPECT_FALSE(rowEnabled(item("copy_message")));
}

TEST(ChevronTest, VisibilityAndFade) {
    // Any one of the three conditions is enough to show the chevron.
    EXPECT_FALSE(chevronShown(false, false, false));
    EXPECT_TRUE(chevronShown(true, false, false));
    EXPECT_TRUE(chevronShown(false, true, false));
    EXPECT_TRUE(chevronShown(false, false, true));
    using std::chrono::milliseconds;
    // The fade is linear and takes 120 ms: 60 ms gives 0.5, and 500 ms stops at the target instead
    // of overshooting.
    EXPECT_DOUBLE_EQ(chevronOpacity(0, 1, milliseconds(0)), 0);
    EXPECT_DOUBLE_EQ(chevronOpacity(0, 1, milliseconds(60)), 0.5);
    EXPECT_DOUBLE_EQ(chevronOpacity(0, 1, milliseconds(500)), 1);
    // A fade turned back half way starts from where it was.
    EXPECT_DOUBLE_EQ(chevronOpacity(0.5, 0, milliseconds(60)), 0.25);
    // A negative elapsed time is held at the starting value, so the opacity does not leave its
    // range.
    EXPECT_DOUBLE_EQ(chevronOpacity(1, 0, milliseconds(-5)), 1);
}

TEST(SwipeToReplyTest, ThresholdDampingLimitAndReturn) {
    EXPECT_FALSE(SwipeToReply::offered(true));
    EXPECT_FALSE(SwipeToReply::offered(false));

    SwipeToReply s;
    // A refused start leaves the swipe inactive, so the update that follows has no effect on the
    // offset.
    EXPECT_FALSE(s.start(10, 400));  // too near the left edge
    EXPECT_FALSE(s.update(80, false));
    EXPECT_EQ(s.offset(), 0);
    EXPECT_FALSE(s.start(390, 400));  // too near the right edge

    ASSERT_TRUE(s.start(100, 400));
    // The drag is summed without a floor and only the offset stops at 0. That is why the next
    // update of 80 gives 50 and not 80: -30 + 80 = 50.
    EXPECT_FALSE(s.update(-30, false));
    EXPECT_EQ(s.offset(), 0);  // never below 0
    EXPECT_FALSE(s.update(80, false));
    EXPECT_EQ(s.offset(), 50);
    EXPECT_DOUBLE_EQ(s.glyphOpacity(), 50.0 / 64);
    EXPECT_TRUE(s.update(14, false));  // reaches 64: one tick
    EXPECT_TRUE(s.armed());
    EXPECT_FALSE(s.update(50, false));  // 64 + 50 * 0.4
    EXPECT_DOUBLE_EQ(s.offset(), 84);
    // The drag now sums to 214. Damping alone would give 64 + 150 * 0.4 = 124, so this is the
    // limit at work.
    EXPECT_FALSE(s.update(100, false));
    EXPECT_EQ(s.offset(), 96);  // the limit
    // The sum falls to 14, below the threshold of 64, which disarms the swipe. Only then can
    // crossing the threshold tick a second time.
    EXPECT_FALSE(s.update(-200, false));
    EXPECT_FALSE(s.armed());
    EXPECT_TRUE(s.update(200, false));  // armed again, ticks again

    // True means the reply should happen, since the swipe was armed on release. back() then takes
    // the share of the return already done: half way from 96 leaves 48.
    EXPECT_TRUE(s.end());
    s.back(0.5);
    EXPECT_DOUBLE_EQ(s.offset(), 48);
    s.back(1);
    EXPECT_EQ(s.offset(), 0);
    EXPECT_FALSE(s.end());  // no longer active

    // Right to left: the drag runs the other way; short of the threshold no reply.
    ASSERT_TRUE(s.start(200, 400));
    // Leftward movement counts as positive here, so -40 gives an offset of 40, which is under 64
    // and ends without a reply.
    s.update(-40, true);
    EXPECT_EQ(s.offset(), 40);
    EXPECT_FALSE(s.end());
}

}  // namespace
}  // namespace velmarin::chat
