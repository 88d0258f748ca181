// Message bubbles in a real GTK window: width, alignment, footer, author
// line, quotes and the text-only reply, in light and dark.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/features/chat/message_bubble_view.h"
#include "app/features/chat/reply_quote.h"
#include "app/features/conversations/conversation_timestamp.h"
#include "app/features/tests/view_support.h"
#include "app/theme/theme_css.h"
#include "test_support/gtk_test_program.h"
#include "toolkit/ui/rich_text.h"
#include "toolkit/ui/style.h"

namespace velmarin::chat {
namespace {

namespace vt = velmarin::features::viewtest;
using models::ChatMessage;
using models::ChatRole;

models::TextBlock text(std::string t) {
    models::TextBlock b;
    b.text = std::move(t);
    return b;
}

ChatMessage message(std::string id, ChatRole role, std::vector<models::Block> blocks) {
    ChatMessage m;
    m.id = std::move(id);
    m.conversationId = "c1";
    m.role = role;
    m.blocks = std::move(blocks);
    // The instant is fixed at 2026-01-01 13:00 UTC, in microseconds. The LL suffixes keep the
    // products in 64 bits. The zone of the test machine is not fixed, so tests must format this
    // value themselves instead of expecting "13:00".
    m.createdAt = jsonkit::DateTime::fromUnixMicros(1767225600LL * 1000000 + 13 * 3600000000LL);
    return m;
}

BubbleInputs inputsOf(ChatMessage m) {
    BubbleInputs in;
    in.message = std::move(m);
    return in;
}

// Stacks real bubbles in one 600 pixel column, so a test can measure them after layout. Tests
// build inputs, pass them to add() and then look up parts by widget name, or ask the view's frame
// for areas that have no name here.
class BubbleTest : public ::testing::Test {
protected:
    Gtk::Window window;
    Gtk::Box column{Gtk::ORIENTATION_VERTICAL, 4};
    ThreadContext context;
    models::Conversation conversation;

    void SetUp() override {
        theme(false);
        window.set_default_size(600, 700);
        column.set_border_width(0);
        window.add(column);
        window.show_all();
        conversation.id = "c1";
        conversation.targetVelmarin = "ada.example";
        conversation.counterpartyKind = "velmarin";
    }
    // The style sheet and the context's tokens are two separate carriers of the same colours. They
    // are set together so that neither keeps the previous theme.
    void theme(bool dark) {
        const auto& t = dark ? theme::VelmarinTokens::dark() : theme::VelmarinTokens::light();
        ui::installScreenCss(theme::velmarinTheme(t, true));
        context.tokens = t;
    }
    // The returned pointer is borrowed: the view is managed and belongs to the column. Pumping
    // before the return finishes the layout, so callers can read allocations at once.
    MessageBubbleView* add(BubbleInputs in) {
        in.threadWidth = 600;
        // A test that sets its own conversation keeps it; the default one fills only an empty
        // slot.
        if (!in.conversation) in.conversation = conversation;
        auto* view = Gtk::make_managed<MessageBubbleView>(context, std::move(in));
        column.pack_start(*view, false, false);
        // The window's show_all() ran before this row existed, so the row has to be shown
        // separately.
        view->show_all();
        vt::pump();
        return view;
    }
    static Gtk::Widget* find(Gtk::Widget& root, const std::string& name) {
        return ui::findByName(root, name);
    }
    // Gives a widget's rectangle in root's coordinates. Only the size comes from the GTK
    // allocation, because its x and y are relative to another origin and could not be compared
    // across nested widgets.
    static Gtk::Allocation allocationIn(Gtk::Widget& w, Gtk::Widget& root) {
        int x = 0, y = 0;
        w.translate_coordinates(root, 0, 0, x, y);
        Gtk::Allocation a = w.get_allocation();
        return Gtk::Allocation(x, y, a.get_width(), a.get_height());
    }
};

TEST_F(BubbleTest, WidthAlignmentAndFooter) {
    // 40 repeats of 21 characters make 840, far too many for one line, so the bubble has to grow
    // to its cap and wrap.
    std::string longText;
    for (int i = 0; i < 40; ++i)
        longText += "a long line of words ";
    BubbleInputs theirs = inputsOf(message("m1", ChatRole::assistant, {text(longText)}));
    MessageBubbleView* in = add(theirs);
    BubbleInputs mineIn = inputsOf(message("m2", ChatRole::user, {text("short <b>&amp;")}));
    mineIn.mine = true;
    mineIn.ownName = "me";
    mineIn.message.status = models::DeliveryStatus::read;
    // Passed as a copy, because the creation time in mineIn is read again for the expected footer
    // text.
    MessageBubbleView* out = add(mineIn);

    Gtk::Widget* inBubble = find(*in, "message-bubble");
    Gtk::Widget* outBubble = find(*out, "message-bubble");
    ASSERT_TRUE(inBubble && outBubble);
    // The cap is 78% of the thread width: 600 * 0.78 = 468 pixels.
    EXPECT_LE(inBubble->get_allocated_width(), static_cast<int>(600 * 0.78));
    EXPECT_GT(inBubble->get_allocated_width(), 400);  // the long text fills its cap
    EXPECT_EQ(allocationIn(*inBubble, *in).get_x(), 8);
    // Mine: at the end, followed by the avatar, bottom-aligned.
    ASSERT_TRUE(out->avatarArea().has_value());
    Gtk::Allocation ob = allocationIn(*outBubble, *out);
    Gdk::Rectangle av = *out->avatarArea();
    // From the right edge inwards: 8 pixels of margin, the 24 pixel avatar, a 6 pixel gap, then
    // the bubble. In a row 600 wide the avatar starts at 568 and the bubble ends at 562.
    EXPECT_EQ(ob.get_x() + ob.get_width() + 6, av.get_x());
    EXPECT_EQ(av.get_x() + av.get_width() + 8, out->get_allocated_width());
    EXPECT_EQ(av.get_width(), 24);
    EXPECT_EQ(av.get_y() + av.get_height(), out->get_allocated_height());
    // Short text must shrink its bubble; an own bubble stretched to the cap of 468 would fail
    // here.
    EXPECT_LT(ob.get_width(), 300);

    // The footer: the local time as "Hm" at the bubble's end, below the
    // text; the check mark only for mine, after the time.
    std::string hm = conversations::formatLocalSkeleton(mineIn.message.createdAt, "Hm", "en");
    BubbleFrame* frame = out->frame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->timeText(), hm);
    auto* mark = find(*out, "check-mark");
    ASSERT_NE(mark, nullptr);
    const Gdk::Rectangle time = frame->timeArea();
    // Measured against the bubble and not the row, since the time's area is compared with it and
    // both need the same origin.
    const Gtk::Allocation mk = allocationIn(*mark, *outBubble);
    EXPECT_GT(time.get_width(), 0);
    // Time, 4 pixels, check mark, then 12 pixels of padding up to the bubble's edge; below the
    // time 8 pixels remain.
    EXPECT_EQ(time.get_x() + time.get_width() + 4, mk.get_x());
    EXPECT_EQ(mk.get_x() + mk.get_width() + 12, outBubble->get_allocated_width());
    EXPECT_EQ(time.get_y() + time.get_height() + 8, outBubble->get_allocated_height());
    auto* outBody = find(*out, "block-text");
    ASSERT_NE(outBody, nullptr);
    const Gtk::Allocation bodyIn = allocationIn(*outBody, *outBubble);
    EXPECT_GE(time.get_y(), bodyIn.get_y() + bodyIn.get_height());
    EXPECT_EQ(find(*in, "check-mark"), nullptr);
    EXPECT_FALSE(in->avatarArea().has_value());
    // Both messages come from message() with the same instant, so one expected text serves both
    // sides.
    EXPECT_EQ(in->frame()->timeText(), hm);
    // Peer text stays as typed.
    auto* body = dynamic_cast<ui::RichText*>(find(*out, "block-text"));
    ASSERT_NE(body, nullptr);
    // Parsing the text as markup would turn &amp; into & and trip over the unclosed tag, so
    // equality shows it was taken literally.
    EXPECT_EQ(body->text(), "short <b>&amp;");
    vt::saveShot(window, "Bubbles-light");
    theme(true);
    vt::saveShot(window, "Bubbles-dark");
}

TEST_F(BubbleTest, SystemLinesAndFlatMessages) {
    MessageBubbleView* sys = add(
        inputsOf(message("s1", ChatRole::system, {models::SystemBlock{"Radio session ended."}})));
    EXPECT_NE(find(*sys, "message-system"), nullptr);
    EXPECT_EQ(find(*sys, "message-bubble"), nullptr);
    // A system line has no frame at all, so code that calls frame() must allow for null.
    EXPECT_EQ(sys->frame(), nullptr);

    BubbleInputs flat = inputsOf(message("f1", ChatRole::assistant, {text("flat words")}));
    // Turns off the bubble look for an incoming message. The widget named message-bubble and its
    // frame still exist, which is why the lookups below work.
    flat.bubbleIncoming = false;
    flat.authorLabel = "<i>Scout</i>";
    MessageBubbleView* view = add(flat);
    ASSERT_NE(view->frame(), nullptr);
    EXPECT_EQ(view->frame()->authorText(), "<i>Scout</i>");
    // Above the text, across the width.
    const Gdk::Rectangle author = view->frame()->authorArea();
    auto* body = find(*view, "block-text");
    ASSERT_NE(body, nullptr);
    EXPECT_GT(author.get_height(), 0);
    EXPECT_EQ(author.get_x(), 0);
    EXPECT_LE(author.get_y() + author.get_height() + 2,
              allocationIn(*body, *find(*view, "message-bubble")).get_y());
    // Flat spans the width.
    EXPECT_EQ(find(*view, "message-bubble")->get_allocated_width(), 600 - 16);
}

TEST_F(BubbleTest, TextOnlyReplyIsAsWideAsItsWidestLine) {
    models::ReplyRef ref;
    ref.from = "ada.example";
    ref.kind = models::ReplyKind::text;
    // Much wider than the answer "ok", so the quote and not the body decides the bubble's width.
    ref.snippet = "a much longer original message than the reply itself";
    BubbleInputs reply = inputsOf(message("r1", ChatRole::assistant, {text("ok")}));
    reply.message.replyTo = ref;
    MessageBubbleView* view = add(reply);
    auto* quote = dynamic_cast<ReplyQuote*>(find(*view, "reply-quote"));
    Gtk::Widget* bubble = find(*view, "message-bubble");
    ASSERT_TRUE(quote && bubble);
    // The quote fills the bubble; the bubble is the quote's width plus its padding.
    EXPECT_EQ(quote->get_allocated_width() + 24, bubble->get_allocated_width());
    EXPECT_GE(quote->get_allocated_width(), quote->measuredWidth());
    EXPECT_EQ(allocationIn(*bubble, *view).get_x(), 8);  // incoming: at the left edge

    // A reply holding an image does not stretch its quote.
    BubbleInputs image = inputsOf(
        message("r2", ChatRole::assistant,
                {text("look"), models::ImageBlock{"https://a.example/x.png", std::nullopt}}));
    image.message.replyTo = ref;
    MessageBubbleView* imageView = add(image);
    auto* imageQuote = dynamic_cast<ReplyQuote*>(find(*imageView, "reply-quote"));
    ASSERT_NE(imageQuote, nullptr);
    // Exact equality here, where the text-only reply allows more: beside an image the quote keeps
    // its natural width even if the bubble is wider.
    EXPECT_EQ(imageQuote->get_allocated_width(), imageQuote->measuredWidth());

    // Resolving the quote later changes its texts, not its width.
    const int before = quote->get_allocated_width();
    // The found text "x" is far shorter than the snippet, so a quote that measured itself again
    // would visibly shrink.
    ChatMessage original = message("o1", ChatRole::assistant, {text("x")});
    view->updateQuote(providers::QuoteFound{original});
    vt::pump();
    EXPECT_EQ(quote->get_allocated_width(), before);
    view->updateQuote(providers::QuoteMissing{});
    vt::pump();
    EXPECT_NE(find(*view, "reply-quote-missing"), nullptr);
    vt::saveShot(window, "Bubbles-replies");
}

}  // namespace
}  // namespace velmarin::chat
