// The thread selection in a real GTK window: drags and right clicks sent as
// GDK events over the real thread list, the context menu, Ctrl+C and Escape,
// a selection scrolled out of the band and back, link taps that only end a
// selection, and the display's real CLIPBOARD read back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/features/chat/message_list_view.h"
#include "app/features/chat/tests/block_makers.h"
#include "app/features/chat/tests/pointer_events.h"
#include "app/features/root/gtk_clipboard.h"
#include "app/features/tests/view_support.h"
#include "app/theme/theme_css.h"
#include "test_support/gtk_test_program.h"
#include "toolkit/ui/style.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::chat {
namespace {

namespace vt = velmarin::features::viewtest;
using models::ChatMessage;
using testing::localMicros;

// "mine" sets the role, and the role is what the fixture uses later both to mark the bubble as
// one's own and to name the sender "Me" or "Ann".
ChatMessage textMessage(std::string id, std::string text, int64_t micros, bool mine = false) {
    ChatMessage m;
    m.id = std::move(id);
    m.conversationId = "c1";
    m.role = mine ? models::ChatRole::user : models::ChatRole::assistant;
    models::TextBlock b;
    b.text = std::move(text);
    m.blocks.push_back(b);
    m.createdAt = models::DateTime::fromUnixMicros(micros);
    return m;
}

// wait_for_text runs the main loop until the clipboard's owner has answered, so this reads what
// another program would get when pasting.
std::string clipboardText() {
    auto clip = Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD);
    return clip->wait_for_text();
}

// The tests put a marker there before a copy, so that a copy that did not happen shows up as the
// marker and not as the result of an earlier step.
void setClipboard(const std::string& text) {
    Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD)->set_text(text);
    vt::pump();
}

// Shows a real MessageListView in a window under a fake clock. The clock is declared first because
// the jump controller and the host are both constructed from it.
class SelectionViewTest : public ::testing::Test {
protected:
    // Noon of 27 December. The headers in the copied text depend on it: messages from that day
    // show the time alone, older ones their date as well.
    std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>(
        async::WallTime(std::chrono::microseconds(localMicros(2026, 12, 27, 12, 0))));
    ThreadJumpController jump{clock};
    Gtk::Window window;
    ui::ViewHost host{clock};
    ThreadContext context;
    std::unique_ptr<MessageListView> view;
    MessageListInputs inputs;
    std::vector<std::string> notices;

    void SetUp() override {
        ui::installScreenCss(theme::velmarinTheme(theme::VelmarinTokens::light(), true));
        context.clock = clock;
        context.host = [this] { return &host; };
        context.clipboardContext = [this] {
            services::ClipboardContext c;
            // Collects the confirmation instead of showing it, so a test can check its wording
            // without a snack bar in the window.
            c.confirm = [this](const std::string& t) { notices.push_back(t); };
            return c;
        };
        window.set_default_size(600, 700);
        view = std::make_unique<MessageListView>(context, jump, [](const ChatMessage& m) {
            BubbleInputs in;
            in.mine = m.role == models::ChatRole::user;
            in.ownName = "me";
            return in;
        });
        // These names end up in the headers of the copied text, so they must agree with
        // kThreeCopied.
        view->selection().setSenderName([](const ChatMessage& m) {
            return m.role == models::ChatRole::user ? std::string("Me") : std::string("Ann");
        });
        host.setContent(*view);
        window.add(host);
        window.show_all();
        inputs.emptyState = std::nullopt;
    }
    // The view goes while the host, the context and the jump controller it was built on still
    // exist; then the window gives up the host, which is a member of the fixture and not owned by
    // the window.
    void TearDown() override {
        view.reset();
        window.remove();
    }
    // The pump lays the list out. Before it the rows are not built, and textOf would return null.
    void showThread(std::vector<ChatMessage> messages) {
        inputs.messages = std::make_shared<const providers::MessageList>(std::move(messages));
        view->update(inputs);
        vt::pump();
    }
    // The thread of 300 messages, of which the newest three are dragged over:
    // one sent yesterday, two today.
    void showLongThread() {
        // The list view counts from the newest message, so row 0 is "t2", row 1 "t1", row 2 "y",
        // row 3 "m296" and row 299 "m0".
        std::vector<ChatMessage> list;
        for (int i = 0; i < 297; ++i)
            list.push_back(textMessage("m" + std::to_string(i), "old " + std::to_string(i),
                                       localMicros(2026, 12, 20, 8, 0)));
        list.push_back(textMessage("y", "From yesterday", localMicros(2026, 12, 26, 23, 40)));
        list.push_back(textMessage("t1", "Morning note", localMicros(2026, 12, 27, 9, 5), true));
        list.push_back(textMessage("t2", "Last words here", localMicros(2026, 12, 27, 11, 30)));
        showThread(std::move(list));
    }

    ThreadSelectionScope& scope() { return view->selection(); }
    // Null in two cases: the row is outside the band of built rows, or it shows no text, as an
    // image message does.
    ui::RichText* textOf(std::size_t index) {
        Gtk::Widget* row = view->list().rowWidget(index);
        return row ? dynamic_cast<ui::RichText*>(ui::findByName(*row, "block-text")) : nullptr;
    }
    void button(Gtk::Widget& target, GdkEventType type, guint number, double x, double y,
                guint state = 0) {
        testing::button(target, type, number, x, y, state);
    }
    void motion(Gtk::Widget& target, double x, double y) { testing::motion(target, x, y); }
    // Keys go to the window, not to a text, so they reach the selection only by way of the
    // window's own key handling and focus.
    void key(guint keyval, guint state = 0) {
        testing::keyPress(window, keyval, state);
        vt::pump();
    }
    void drag(ui::RichText& from, ui::RichText& to) {
        testing::dragAcross(from, to);
        vt::pump();
    }
    // A right click; the menu opens after the next frame.
    Gtk::Menu* rightClick(Gtk::Widget& target, double x, double y) {
        button(target, GDK_BUTTON_PRESS, 3, x, y);
        // The event state tells which buttons were down just before the event, so a release of
        // button 3 still carries its mask while the press before it carries none.
        button(target, GDK_BUTTON_RELEASE, 3, x, y, GDK_BUTTON3_MASK);
        vt::pump();
        return scope().contextMenu();
    }
    // Reads the names in menu order, so the tests compare the order of the entries too. Disabled
    // entries are insensitive menu items.
    static std::vector<std::string> entries(Gtk::Menu& menu, bool enabledOnly = false) {
        std::vector<std::string> out;
        for (Gtk::Widget* w : menu.get_children())
            if (!enabledOnly || w->get_sensitive()) out.push_back(w->get_name());
        return out;
    }
    // Activating an item from code does not go through a click, so the menu is closed by hand. A
    // failed ASSERT leaves just this function, and the test goes on.
    static void choose(Gtk::Menu& menu, const std::string& name) {
        Gtk::Widget* w = ui::findByName(menu, name);
        ASSERT_NE(w, nullptr) << name;
        dynamic_cast<Gtk::MenuItem*>(w)->activate();
        menu.popdown();
        vt::pump();
    }
};

// The sender changes from message to message, and the date appears only for the message sent the
// day before the fake clock's noon.
constexpr const char* kThreeCopied =
    "Ann, 2026-12-26 23:40\nFrom yesterday\n\n"
    "Me, 09:05\nMorning note\n\n"
    "Ann, 11:30\nLast words here";

TEST_F(SelectionViewTest, ADragOverThreeMessagesCopiesThemHeadedAndTheMenuCopiesTheSame) {
    showLongThread();
    ui::RichText* yesterday = textOf(2);
    ui::RichText* middle = textOf(1);
    ui::RichText* last = textOf(0);
    ASSERT_TRUE(yesterday && middle && last);
    // Downwards from the message of yesterday to the newest one, over the user's own bubble in the
    // middle.
    drag(*yesterday, *last);
    // Each text paints its own part.
    for (ui::RichText* t : {yesterday, middle, last}) {
        // The drag starts and ends at the outer edges, so all three texts are covered completely.
        // The texts are plain ASCII, where the byte count from size() equals the number of
        // selected units.
        const std::pair<std::size_t, std::size_t> whole{0, t->text().size()};
        EXPECT_EQ(t->selection(), whole);
    }
    // Row 3 is the next older message, just above the start of the drag, and must stay unpainted.
    EXPECT_EQ(textOf(3)->selection().second, 0u);
    vt::saveShot(window, "Selection-three-messages");

    setClipboard("before");
    // No text is clicked or focused by hand: after the drag, the thread must already take the
    // shortcut.
    key(GDK_KEY_c, GDK_CONTROL_MASK);
    EXPECT_EQ(clipboardText(), kThreeCopied);
    EXPECT_EQ(notices.back(), "Copied to clipboard");

    // The right click over a selected bubble: the selection stays, and the
    // menu's "Copy" puts the same text there.
    setClipboard("before");
    Gtk::Menu* menu = rightClick(*middle, 5, 5);
    ASSERT_NE(menu, nullptr);
    // Then the bubble's own entries (info is disabled: this thread pushes
    // no routes).
    EXPECT_EQ(entries(*menu),
              (std::vector<std::string>{"context-menu-copy_selection", "context-menu-select_all",
                                        "context-menu-copy_message", "context-menu-info"}));
    EXPECT_EQ(entries(*menu, true).size(), 3u);
    for (Gtk::Widget* w : menu->get_children())
        EXPECT_EQ(w->get_allocated_height(), 48);
    if (auto* top = dynamic_cast<Gtk::Window*>(menu->get_toplevel()))
        vt::saveShot(*top, "Selection-context-menu");
    // The right click on the middle bubble has not narrowed its painted range, so "Copy" still
    // covers all three.
    EXPECT_EQ(middle->selection().second, middle->text().size());
    choose(*menu, "context-menu-copy_selection");
    EXPECT_EQ(clipboardText(), kThreeCopied);

    // Over a bubble without selected text "Copy" is disabled although
    // another holds some; "Select all" takes that message alone.
    menu = rightClick(*textOf(3), 5, 5);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(entries(*menu, true),
              (std::vector<std::string>{"context-menu-select_all", "context-menu-copy_message"}));
    choose(*menu, "context-menu-select_all");
    // Row 3 is "m296", whose text is "old 296". It comes without a header because one message
    // alone is selected, and the old selection is gone, as the empty range of the newest text
    // shows.
    EXPECT_EQ(scope().selectedText(), "old 296");
    EXPECT_EQ(last->selection().second, 0u);
}

TEST_F(SelectionViewTest, ASelectionScrolledOutOfTheBandAndBackIsIntactAndEscapeClearsIt) {
    showLongThread();
    drag(*textOf(2), *textOf(0));
    ui::LazyList& list = view->list();
    // Item 299 is the oldest message, as far from the selected three as the thread allows, so
    // their rows are dropped. The null row below proves it before anything is copied.
    list.scrollToItem(299, 0);
    vt::pump();
    EXPECT_EQ(list.rowWidget(0), nullptr);
    // Copied while none of the three is built: from their blocks.
    setClipboard("before");
    key(GDK_KEY_c, GDK_CONTROL_MASK);
    EXPECT_EQ(clipboardText(), kThreeCopied);
    list.scrollToItem(0, 1);
    vt::pump();
    ASSERT_NE(textOf(1), nullptr);
    // These are newly built widgets that never saw the drag. They must take their painted range
    // from the state, which keeps the selection by message and offset, not by widget.
    EXPECT_EQ(textOf(1)->selection().second, textOf(1)->text().size());
    EXPECT_EQ(textOf(2)->selection().second, textOf(2)->text().size());

    key(GDK_KEY_Escape);
    // Escape must reach the widgets as well as the state, otherwise the texts would go on looking
    // selected.
    for (std::size_t i : {0, 1, 2})
        EXPECT_EQ(textOf(i)->selection().second, 0u) << i;
    EXPECT_FALSE(scope().state().hasSelectedText());
    // With nothing selected Ctrl+C leaves the clipboard alone.
    setClipboard("kept");
    key(GDK_KEY_c, GDK_CONTROL_MASK);
    EXPECT_EQ(clipboardText(), "kept");
}

// The drag starts in the newest message and is held above the upper edge, so the thread scrolls
// towards older messages while the selection grows with it.
TEST_F(SelectionViewTest, ADragPastTheTopScrollsAndKeepsSelecting) {
    showLongThread();
    ui::RichText* last = textOf(0);
    ASSERT_NE(last, nullptr);
    const double before = view->list().get_vadjustment()->get_value();
    int sx = 0, sy = 0;
    // The events are sent in the coordinates of the pressed text. With sy as its offset from the
    // top of the scope, -sy is that top edge as seen from the text, and -sy - 40 lies 40 px above
    // it.
    last->translate_coordinates(scope(), 0, 0, sx, sy);
    button(*last, GDK_BUTTON_PRESS, 1, 2, 2);
    motion(*last, 30, 2);
    // 40 px above the thread's top edge.
    motion(*last, 30, -sy - 40);
    // The pointer no longer moves; what happens from here on comes from the scrolling alone, which
    // needs frames to run.
    vt::pump();
    vt::pump();
    // A smaller adjustment value means further up. More than 40 px are asked for, so a single
    // small step does not pass.
    EXPECT_LT(view->list().get_vadjustment()->get_value(), before - 40);
    const std::size_t grown = scope().state().selectedMessageIds().size();
    // The selection has to keep up with the scrolling and take in messages that came into view
    // after the last motion event.
    EXPECT_GT(grown, 12u);
    button(*last, GDK_BUTTON_RELEASE, 1, 30, -sy - 40, GDK_BUTTON1_MASK);
    vt::pump();
    // Released: the scrolling stops and the selection stays.
    const double stopped = view->list().get_vadjustment()->get_value();
    vt::pump();
    EXPECT_EQ(view->list().get_vadjustment()->get_value(), stopped);
    EXPECT_EQ(scope().state().selectedMessageIds().size(), grown);
    // The last id in reading order is the message where the press was: that end stays fixed
    // although the thread has moved beneath the pointer.
    EXPECT_EQ(scope().state().selectedMessageIds().back(), "t2");
}

TEST_F(SelectionViewTest, LinksEmptySpaceAndImages) {
    std::vector<ChatMessage> list;
    list.push_back(
        textMessage("a", "see https://example.org/x now", localMicros(2026, 12, 27, 9, 0)));
    ChatMessage image;
    image.id = "img";
    image.role = models::ChatRole::assistant;
    image.blocks.push_back(models::ImageBlock{"not-a-url", {}});
    image.createdAt = models::DateTime::fromUnixMicros(localMicros(2026, 12, 27, 9, 1));
    list.push_back(image);
    // The newest message comes last, so the rows are "b" at 0, the image at 1 and the linked text
    // at 2.
    list.push_back(textMessage("b", "plain words", localMicros(2026, 12, 27, 9, 2)));
    showThread(std::move(list));
    ui::RichText* linked = textOf(2);
    ASSERT_NE(linked, nullptr);
    // The x of the link's middle.
    const std::string& text = linked->text();
    const auto at = text.find("example");
    // index_to_pos takes a byte index, which is what find returns. The rectangle comes back in
    // Pango units, so it is divided by PANGO_SCALE; 4 px more lands inside the line of the link
    // rather than on a corner.
    Pango::Rectangle r = linked->layout()->index_to_pos(static_cast<int>(at));
    const double lx = r.get_x() / PANGO_SCALE + 4, ly = r.get_y() / PANGO_SCALE + 4;

    Gtk::Menu* menu = rightClick(*linked, lx, ly);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(entries(*menu),
              (std::vector<std::string>{"context-menu-copy_link", "context-menu-open_link",
                                        "context-menu-copy_selection", "context-menu-select_all",
                                        "context-menu-copy_message", "context-menu-info"}));
    choose(*menu, "context-menu-copy_link");
    EXPECT_EQ(clipboardText(), "https://example.org/x");

    // Empty space above the short thread: only "Copy", disabled.
    menu = rightClick(*view->list().get_child(), 20, 10);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(entries(*menu), std::vector<std::string>{"context-menu-copy_selection"});
    EXPECT_TRUE(entries(*menu, true).empty());
    menu->popdown();

    // An image alone: nothing to select.
    Gtk::Widget* imageRow = view->list().rowWidget(1);
    ASSERT_NE(imageRow, nullptr);
    menu = rightClick(*imageRow, 30, 30);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(entries(*menu),
              (std::vector<std::string>{"context-menu-copy_selection", "context-menu-select_all",
                                        "context-menu-info"}));
    // Select all is listed but disabled, because the message has no text block. The entry for
    // copying the message is not offered either.
    EXPECT_TRUE(entries(*menu, true).empty());
    menu->popdown();

    // A tap on the link while text is selected only ends the selection; the
    // next one opens the link's sheet.
    scope().state().selectAllIn("b");
    vt::pump();
    button(*linked, GDK_BUTTON_PRESS, 1, lx, ly);
    button(*linked, GDK_BUTTON_RELEASE, 1, lx, ly, GDK_BUTTON1_MASK);
    vt::pump();
    EXPECT_FALSE(scope().state().hasSelectedText());
    // No sheet yet: the first tap was used up by clearing the selection. The same press and
    // release then opens it.
    EXPECT_EQ(host.sheet(), nullptr);
    button(*linked, GDK_BUTTON_PRESS, 1, lx, ly);
    button(*linked, GDK_BUTTON_RELEASE, 1, lx, ly, GDK_BUTTON1_MASK);
    vt::pump();
    EXPECT_NE(host.sheet(), nullptr);
}

// Run with VELMARIN_SELECTION_TRACE=1 (a test of its own): the red cross at
// the last press and trace lines that carry counts, never the text.
TEST_F(SelectionViewTest, TraceDrawsTheCrossAndPrintsNoSelectedText) {
    // The switch comes from the environment, so the test needs a process started with it and is
    // skipped in an ordinary run.
    if (!selectionTraceOn()) GTEST_SKIP() << "VELMARIN_SELECTION_TRACE is not 1";
    showLongThread();
    ui::RichText* from = textOf(2);
    ui::RichText* to = textOf(0);
    ASSERT_TRUE(from && to);
    // The process id in the name keeps test programs that run at the same time from writing to one
    // file.
    const std::string log =
        std::string(g_get_tmp_dir()) + "/velmarin-trace-" + std::to_string(getpid()) + ".txt";
    std::fflush(stderr);
    // Redirecting the descriptor itself catches what is written to stderr by whatever route. The
    // duplicate remembers where it pointed, so it can be put back after the drag.
    const int saved = dup(2);
    FILE* sink = std::fopen(log.c_str(), "w");
    ASSERT_NE(sink, nullptr);
    dup2(fileno(sink), 2);
    drag(*from, *to);
    // Flushed before switching back, so that trace lines still in the buffer go to the file and
    // not to the real stderr.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::fclose(sink);
    std::ifstream in(log);
    std::vector<std::string> lines;
    // Other output, such as a toolkit warning, may land in the file too, so just lines with the
    // trace's prefix are kept.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("selection-trace ", 0) == 0) lines.push_back(line);
    // The file is removed before the checks, so a failed assertion does not leave it behind.
    std::remove(log.c_str());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().rfind("selection-trace view physical=", 0), 0u);
    bool edge = false;
    for (const std::string& line : lines) {
        // These words occur in the selected messages. Finding one in a trace line would mean that
        // the text itself was printed.
        EXPECT_EQ(line.find("yesterday"), std::string::npos) << line;
        EXPECT_EQ(line.find("Morning"), std::string::npos) << line;
        edge = edge || line.find("SelectionEdgeUpdate") != std::string::npos;
    }
    EXPECT_TRUE(edge);
    // The cross over the press, 1,2 into the first text.
    int x = 0, y = 0;
    // The press was at (1, 2) in the first text, turned here into the scope's coordinates. The
    // pixels 5 px to the right and 5 px up lie on the arms of the cross; 12 px to the right is
    // beyond its end.
    from->translate_coordinates(scope(), 1, 2, x, y);
    EXPECT_EQ(vt::pixelAt(scope(), x + 5, y), 0xFF0000u);
    EXPECT_EQ(vt::pixelAt(scope(), x, y - 5), 0xFF0000u);
    EXPECT_NE(vt::pixelAt(scope(), x + 12, y), 0xFF0000u);
}

// The wrapper a bubble's actions call: the bubble's own entries follow the
// selection's, informational ones left out, and a chosen one runs.
TEST_F(SelectionViewTest, TheBubblesOwnEntriesFollowTheSelectionsOwn) {
    ChatMessage m = textMessage("own", "Hello there", localMicros(2026, 12, 27, 9, 0));
    std::vector<std::string> ran;
    MessageMenuItems items = [&ran](bool) {
        std::vector<MessageMenuItem> out;
        MessageMenuItem reply;
        reply.id = "reply";
        reply.label = "Reply";
        reply.onSelected = [&ran] { ran.push_back("reply"); };
        out.push_back(reply);
        MessageMenuItem sent;
        sent.id = "sent_at";
        sent.label = "Sent 09:00";
        sent.informational = true;
        out.push_back(sent);
        MessageMenuItem remove;
        remove.id = "delete";
        remove.label = "Delete";
        remove.destructive = true;
        // No action is set, so this entry is expected in the menu but disabled.
        out.push_back(remove);
        return out;
    };
    // The fixture's view gives up its place, because this test puts a scope of its own into the
    // same host.
    view.reset();
    ThreadSelectionScope scope({context.l10n, context.clipboardContext, clock});
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    BubbleInputs in;
    in.message = m;
    auto* bubble = Gtk::make_managed<MessageBubbleView>(context, in);
    // This links the bubble to the selection: it is what registers the message and its entries
    // with the scope found above the bubble.
    makeSelectable(*bubble, m, items);
    column->pack_start(*bubble, false, false);
    scope.setContent(*column);
    scope.setMessages(std::make_shared<const models::MessageList>(std::vector{m}));
    host.setContent(scope);
    scope.show_all();
    vt::pump();
    EXPECT_EQ(ThreadSelectionScope::maybeOf(*bubble), &scope);
    // One bubble, one entry. It is there once the bubble sits inside the scope and has been laid
    // out.
    EXPECT_EQ(scope.state().entryCount(), 1u);
    // No trace mark unless the trace is on.
    EXPECT_EQ(ui::findByName(scope, "thread-selection-trace"), nullptr);
    auto* text = dynamic_cast<ui::RichText*>(ui::findByName(*bubble, "block-text"));
    ASSERT_NE(text, nullptr);
    button(*text, GDK_BUTTON_PRESS, 3, 4, 4);
    button(*text, GDK_BUTTON_RELEASE, 3, 4, 4, GDK_BUTTON3_MASK);
    vt::pump();
    Gtk::Menu* menu = scope.contextMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(entries(*menu),
              (std::vector<std::string>{"context-menu-copy_selection", "context-menu-select_all",
                                        "context-menu-reply", "context-menu-delete"}));
    // Nothing has been selected yet, so "Copy" is disabled along with the entry that has no
    // action.
    EXPECT_EQ(entries(*menu, true),
              (std::vector<std::string>{"context-menu-select_all", "context-menu-reply"}));
    choose(*menu, "context-menu-reply");
    EXPECT_EQ(ran, std::vector<std::string>{"reply"});
    // "Select text" of the bubble's actions.
    MessageSelectionContainer* selection = MessageSelectionContainer::of(*bubble);
    ASSERT_NE(selection, nullptr);
    // Selecting through the container must end up in the state of the surrounding scope, which is
    // where the text is read from.
    selection->selectAll();
    EXPECT_EQ(scope.selectedText(), "Hello there");
    // A bubble that goes leaves the registry.
    scope.setContent(*Gtk::make_managed<Gtk::Box>());
    vt::pump();
    EXPECT_EQ(scope.state().entryCount(), 0u);
    // The scope is a local variable and ends with the test, while the host lives on in the
    // fixture, so the host gets other content first.
    host.setContent(*Gtk::make_managed<Gtk::Box>());
}

}  // namespace
}  // namespace velmarin::chat

namespace {
// Constructing this object at program start hands the test program a step for the stage after the
// toolkit is up. The clipboard must not be installed earlier, because GTK's clipboard needs an
// open display. The copies in these tests then reach the real CLIPBOARD that clipboardText reads.
const velmarin::test::ProgramStep clipboard(velmarin::test::ProgramStage::afterToolkit,
                                            [] { velmarin::features::installClipboard(); });
}  // namespace
