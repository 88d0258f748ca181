// A message's actions in a real thread under Xvfb: the chevron on hover or
// focus and its fade on a fake clock, the keys of a focused message, the
// chevron's menu, the touch sheet's rows and dividers, the link sheet, the
// accessible actions and the jump's focus; copies read back from the
// display's CLIPBOARD.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/features/chat/message_actions_view.h"
#include "app/features/chat/message_list_view.h"
#include "app/features/chat/tests/block_makers.h"
#include "app/features/root/gtk_clipboard.h"
#include "app/features/shells/tests/view_support.h"
#include "app/features/tests/view_support.h"
#include "app/providers/preferences.h"
#include "test_support/gtk_test_program.h"
#include "toolkit/keyring/key_value_store.h"
#include "toolkit/ui/rich_text.h"

namespace velmarin::chat {
namespace {

namespace vt = velmarin::features::viewtest;
using namespace std::chrono_literals;
using models::ChatMessage;

// Each message is dated its seq in minutes after a fixed base, so times rise with seq and are the
// same on every run: seq 3 is 180000000 microseconds later. The LL suffixes keep the arithmetic in
// 64 bits, which microseconds need.
ChatMessage message(std::string id, models::ChatRole role, std::vector<models::Block> blocks,
                    int seq) {
    ChatMessage m;
    m.id = std::move(id);
    m.conversationId = "c1";
    m.seq = seq;
    m.role = role;
    m.blocks = std::move(blocks);
    m.createdAt = jsonkit::DateTime::fromUnixMicros(1767225600LL * 1000000 + seq * 60000000LL);
    return m;
}

// The spans hold the words as shown, the source the Markdown behind them. Keeping the two
// different lets the clipboard checks tell "Copy message" from "Copy as Markdown".
models::RichTextBlock rich(std::string text, std::string source) {
    models::RichTextBlock b;
    b.spans = {testing::spanOf(std::move(text))};
    b.source = std::move(source);
    return b;
}

// Hands an enter or leave event straight to the widget without moving the pointer. The widget must
// already be realized, since the event borrows the toplevel's window. With GDK_NOTIFY_INFERIOR the
// leave means the pointer went into a child window.
void crossing(Gtk::Widget& widget, GdkEventType type, GdkNotifyType detail = GDK_NOTIFY_ANCESTOR) {
    GdkEvent* e = gdk_event_new(type);
    // gdk_event_free drops a reference on the event's window, so one has to be taken here. Without
    // it each call would take away a reference that the toplevel still relies on.
    e->crossing.window = GDK_WINDOW(g_object_ref(widget.get_toplevel()->get_window()->gobj()));
    e->crossing.detail = detail;
    e->crossing.mode = GDK_CROSSING_NORMAL;
    e->crossing.time = GDK_CURRENT_TIME;
    gtk_widget_event(widget.gobj(), e);
    gdk_event_free(e);
}

// Sends a press and a release to the widget itself and pumps once after both, so the main loop
// does not run between them. The point 10, 10 lies inside the chevron's 40 x 26.
void click(Gtk::Widget& widget, guint button = 1, guint state = 0) {
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* e = gdk_event_new(type);
        e->button.window = GDK_WINDOW(g_object_ref(widget.get_window()->gobj()));
        e->button.button = button;
        e->button.state = state;
        e->button.x = 10;
        e->button.y = 10;
        e->button.time = GDK_CURRENT_TIME;
        // A new event has no device, and GTK's gestures look at the device to follow a press, so
        // the seat's pointer is filled in.
        gdk_event_set_device(
            e, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
        gtk_widget_event(widget.gobj(), e);
        gdk_event_free(e);
    }
    vt::pump();
}

// A key as the X server would deliver it to the focused window.
void key(Gtk::Window& window, guint keyval, guint state = 0) {
    // The key goes to the window, not to a chosen widget, so the focus decides who receives it.
    // The tests therefore set the focus before they press anything.
    shells::test::pressKey(window, keyval, state);
    vt::pump();
}

// wait_for_text runs the main loop until the clipboard's owner answers, so other pending events
// may be handled during this call.
std::string clipboardText() {
    auto clip = Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD);
    return clip->wait_for_text();
}

bool hasClass(Gtk::Widget& w, const char* name) {
    return w.get_style_context()->has_class(name);
}

// Builds one small thread for each test and records what the messages ask of the outside: routes
// pushed, replies, quote taps and the note after a copy. Time moves only when a test advances the
// clock.
class ActionsViewTest : public ::testing::Test {
protected:
    // Declared before jump and host because members are initialized in declaration order and both
    // are constructed from this clock.
    std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>();
    ThreadJumpController jump{clock};
    // Secure storage is replaced by a store in memory, so the tests neither read nor change a real
    // keyring. The cast gives the override the interface type rather than the concrete one.
    std::shared_ptr<state::ProviderContainer> providers =
        std::make_shared<state::ProviderContainer>(std::vector<state::Override>{
            providers::secureStorageProvider.overrideWithValue(
                std::static_pointer_cast<keyring::KeyValueStore>(
                    std::make_shared<keyring::MemoryKeyValueStore>())),
        });
    Gtk::Window window;
    ui::ViewHost host{clock};
    // A pointer because the view needs the context assembled in SetUp, and because TearDown has to
    // destroy it before the other members go.
    std::unique_ptr<MessageListView> view;
    std::vector<std::string> pushed;
    int replies = 0;
    int quoteTaps = 0;
    std::string copiedNote;

    void SetUp() override {
        vt::lightTheme();
        // The default direction applies to the whole process. Fixing it keeps the locale from
        // mirroring the layout that the geometry checks measure.
        gtk_widget_set_default_direction(GTK_TEXT_DIR_LTR);
        ThreadContext context;
        context.clock = clock;
        context.host = [this] { return &host; };
        context.providers = providers;
        context.push = [this](const std::string& location) { pushed.push_back(location); };
        // The confirmation after a copy is caught as plain text, which lets a test compare the
        // note itself.
        context.clipboardContext = [this] {
            services::ClipboardContext c;
            c.confirm = [this](const std::string& text) { copiedNote = text; };
            return c;
        };
        // The view asks this callback for a message's surroundings. The lambdas capture the
        // fixture, which is sound because TearDown destroys the view while the fixture is still
        // whole.
        view = std::make_unique<MessageListView>(context, jump, [this](const ChatMessage& m) {
            BubbleInputs in;
            in.mine = m.role == models::ChatRole::user;
            in.ownName = "me";
            models::Conversation c;
            c.id = "c1";
            c.targetVelmarin = "bob.example";
            c.title = "Bob";
            c.counterpartyKind = "peer";
            in.conversation = c;
            // m2 is in a conversation whose keys stay on this device.
            in.clientHeld = m.id == "m2";
            // Every message gets the callback, so where R does nothing on m1 the cause is its
            // disabled reply and not a missing handler.
            in.onReply = [this] { ++replies; };
            in.onQuoteTap = [this] { ++quoteTaps; };
            return in;
        });
        window.set_default_size(560, 620);
        host.setContent(*view);
        window.add(host);
        window.show_all();
        // The four messages cover the cases the tests need: a system line without actions, a plain
        // text with a link, a rich text with a Markdown source, and the user's own message.
        auto list = std::make_shared<providers::MessageList>();
        list->push_back(message("s0", models::ChatRole::system, {testing::textBlock("joined")}, 0));
        list->push_back(message("m1", models::ChatRole::assistant,
                                {testing::textBlock("Plain words, https://example.com/x")}, 1));
        list->push_back(
            message("m2", models::ChatRole::assistant, {rich("Bold claim", "**Bold claim**")}, 2));
        list->push_back(message("m3", models::ChatRole::user, {testing::textBlock("mine")}, 3));
        MessageListInputs in;
        in.messages = list;
        // The pump after the update lets the rows be built and laid out. The tests look widgets up
        // and measure them straight away.
        view->update(in);
        vt::pump();
    }
    // The sheet is closed first, and the host is taken out of the window before the view it shows
    // is destroyed. The last pump handles what is still queued while the host and the clock exist.
    void TearDown() override {
        host.closeSheet();
        window.remove();
        view.reset();
        vt::pump();
    }

    // Finds a message's actions by walking the rows, where row i belongs to order()[i]. It returns
    // null for an unknown id, a row without a widget, or a system line. The pointer belongs to the
    // view, so it is looked up afresh after an update that replaces the messages.
    MessageActions* actionsOf(const std::string& id) {
        for (std::size_t i = 0; i < view->list().itemCount(); ++i) {
            Gtk::Widget* row = view->list().rowWidget(i);
            if (row == nullptr) continue;
            Gtk::Widget* found = nullptr;
            // The walk visits all descendants, so the check on found is what keeps the first match
            // instead of the last.
            ui::forEachDescendant(*row, [&](Gtk::Widget& w) {
                if (!found && w.get_name() == "message-actions") found = &w;
            });
            if (auto* a = dynamic_cast<MessageActions*>(found); a && view->order()[i] == id)
                return a;
        }
        return nullptr;
    }
    // Unlike actionsOf, this also works for a system line, since it returns the whole row.
    Gtk::Widget* rowOf(const std::string& id) {
        const auto order = view->order();
        for (std::size_t i = 0; i < order.size(); ++i)
            if (order[i] == id) return view->list().rowWidget(i);
        return nullptr;
    }
    // Moves the fake clock and then pumps, so the view can react to the new time before a test
    // reads the opacity or the state.
    void fade(async::Duration d) {
        clock->advance(d);
        vt::pump();
    }
    // Entries are found by "menu-" plus their id. The result is null before a menu has been made,
    // and also when the entry is not offered.
    Gtk::MenuItem* menuItem(MessageActions& a, const std::string& id) {
        if (!a.menu()) return nullptr;
        return dynamic_cast<Gtk::MenuItem*>(ui::findByName(*a.menu(), "menu-" + id));
    }
    // Needs an open menu. It lists every direct child, so a separator would appear here as well
    // and make a comparison of the whole list fail.
    std::vector<std::string> menuIds(MessageActions& a) {
        std::vector<std::string> out;
        for (Gtk::Widget* w : a.menu()->get_children())
            out.push_back(w->get_name());
        return out;
    }
};

TEST_F(ActionsViewTest, ChevronShowsOnHoverOrFocusAndFades) {
    // A system line sits outside any actions: no ring, no chevron.
    Gtk::Widget* system = rowOf("s0");
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(ui::findByName(*system, "message-actions"), nullptr);
    EXPECT_EQ(ui::findByName(*system, "message-chevron"), nullptr);
    EXPECT_EQ(ui::findByName(*system, "message-focus-ring"), nullptr);

    MessageActions* a = actionsOf("m1");
    ASSERT_NE(a, nullptr);
    MessageChrome& chrome = a->chrome();
    EXPECT_EQ(chrome.chevronOpacity(), 0);
    EXPECT_FALSE(chrome.chevronShown());

    // The chevron counts as shown at once, while its opacity follows the clock. This is why the
    // state is checked before any fade.
    crossing(*a, GDK_ENTER_NOTIFY);
    EXPECT_TRUE(a->hovered());
    EXPECT_TRUE(chrome.chevronShown());
    EXPECT_EQ(chrome.chevron().get_tooltip_text(), "Message actions");
    EXPECT_STREQ(atk_object_get_name(chrome.chevron().get_accessible()->gobj()), "Message actions");
    fade(60ms);
    // Half of the 120 ms has passed. The tolerance covers a frame that falls slightly off the
    // middle, while the end of the fade is compared exactly.
    EXPECT_NEAR(chrome.chevronOpacity(), 0.5, 0.05);
    fade(60ms);
    EXPECT_EQ(chrome.chevronOpacity(), 1);

    // Onto a child's window is still over the message.
    crossing(*a, GDK_LEAVE_NOTIFY, GDK_NOTIFY_INFERIOR);
    EXPECT_TRUE(a->hovered());
    // The default detail, GDK_NOTIFY_ANCESTOR, means the pointer has really left, unlike the move
    // into a child window above.
    crossing(*a, GDK_LEAVE_NOTIFY);
    EXPECT_FALSE(chrome.chevronShown());
    fade(120ms);
    EXPECT_EQ(chrome.chevronOpacity(), 0);

    // The real pointer: over the text (a window of its own) it stays shown.
    auto* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    // Moves the real pointer to a point given from the widget's top left corner. A widget without
    // a window of its own reports its parent's, so its allocation is added; for one with its own
    // window that would count the offset twice.
    auto warpOnto = [&](Gtk::Widget& w, int x, int y) {
        int rx = 0, ry = 0;
        w.get_window()->get_origin(rx, ry);
        Gtk::Allocation at = w.get_allocation();
        if (!w.get_has_window()) rx += at.get_x(), ry += at.get_y();
        gdk_device_warp(pointer, gdk_screen_get_default(), rx + x, ry + y);
        vt::pump();
    };
    Gtk::Widget* text = ui::findByName(*a, "block-text");
    ASSERT_NE(text, nullptr);
    warpOnto(*a, 2, 2);
    EXPECT_TRUE(a->hovered());
    warpOnto(*text, 4, 4);
    EXPECT_TRUE(a->hovered());
    // Besides testing the leave, this parks the pointer outside the message, so the focus checks
    // below do not pass merely because of a hover.
    warpOnto(*system, 2, 2);
    EXPECT_FALSE(a->hovered());
    fade(120ms);

    // Focused, it shows without the pointer and stays after it leaves.
    a->grab_focus();
    vt::pump();
    EXPECT_TRUE(a->focused());
    EXPECT_TRUE(chrome.chevronShown());
    // An enter and a leave while focused: losing the hover must not hide a chevron that the focus
    // still holds.
    crossing(*a, GDK_ENTER_NOTIFY);
    crossing(*a, GDK_LEAVE_NOTIFY);
    EXPECT_TRUE(chrome.chevronShown());
    fade(120ms);
    EXPECT_EQ(chrome.chevronOpacity(), 1);

    // The chevron sits at the bubble's top end: 4 in, 2 down, 40 x 26.
    const Gdk::Rectangle bubble = chrome.bubbleArea();
    Gtk::Allocation c = chrome.chevron().get_allocation();
    int cx = 0, cy = 0;
    chrome.chevron().translate_coordinates(*a, 0, 0, cx, cy);
    EXPECT_EQ(c.get_width(), 40);
    EXPECT_EQ(c.get_height(), 26);
    EXPECT_EQ(cx + c.get_width(), bubble.get_x() + bubble.get_width() - 4);
    EXPECT_EQ(cy, bubble.get_y() + 2);
    Gtk::Allocation ring = chrome.ring().get_allocation();
    EXPECT_EQ(ring.get_width(), bubble.get_width());
    // The ring's outline is drawn in the accent colour on the bubble's edge.
    const theme::Color accent = theme::VelmarinTokens::light().accent;
    // Sampled at the middle of the top edge, away from any rounding at the corners, where the
    // outline alone decides the colour. The expected value packs red, green and blue into one
    // number, as 0xRRGGBB.
    const uint32_t edge = vt::pixelAt(chrome.ring(), ring.get_width() / 2, 1);
    EXPECT_EQ(edge, (uint32_t(accent.r) << 16) | (uint32_t(accent.g) << 8) | accent.b);
    vt::saveShot(window, "Actions-focused-chevron");

    // Right to left: 4 in from the bubble's left edge.
    a->set_direction(Gtk::TEXT_DIR_RTL);
    a->queue_resize();
    vt::pump();
    chrome.chevron().translate_coordinates(*a, 0, 0, cx, cy);
    EXPECT_EQ(cx, chrome.bubbleArea().get_x() + 4);
    a->set_direction(Gtk::TEXT_DIR_LTR);

    // Neither the pointer nor the focus is on the message now, so nothing is left to hold the
    // chevron.
    window.unset_focus();
    vt::pump();
    EXPECT_FALSE(chrome.chevronShown());
}

TEST_F(ActionsViewTest, KeysOpenTheMenuAndReplyButCtrlRPassesOn) {
    MessageActions* a = actionsOf("m2");
    ASSERT_NE(a, nullptr);
    // m2 is used because its reply is enabled; without the focus on it the keys below would not
    // reach its handler.
    a->grab_focus();
    vt::pump();

    key(window, GDK_KEY_r);
    EXPECT_EQ(replies, 1);
    // With Ctrl or Alt the key belongs to someone else, so the count must stay at 1 after both
    // presses.
    key(window, GDK_KEY_r, GDK_CONTROL_MASK);
    key(window, GDK_KEY_r, GDK_MOD1_MASK);
    EXPECT_EQ(replies, 1);
    key(window, GDK_KEY_Escape);  // menu closed: passed on
    EXPECT_FALSE(a->menuOpen());

    // All four ways in must lead to the same state: menu open, chevron shown, first usable entry
    // selected.
    for (auto [keyval, state] :
         std::vector<std::pair<guint, guint>>{{GDK_KEY_Return, 0},
                                              {GDK_KEY_space, 0},
                                              {GDK_KEY_Menu, 0},
                                              {GDK_KEY_F10, GDK_SHIFT_MASK}}) {
        key(window, keyval, state);
        ASSERT_TRUE(a->menuOpen()) << keyval;
        EXPECT_TRUE(a->chrome().chevronShown());
        // The first entry that can act has the keyboard.
        Gtk::Widget* selected = a->menu()->get_selected_item();
        ASSERT_NE(selected, nullptr);
        EXPECT_EQ(selected->get_name(), "menu-reply");
        // Escape has to close the menu and also return the focus to the message, since the next
        // key in this loop relies on it.
        key(window, GDK_KEY_Escape);
        EXPECT_FALSE(a->menuOpen()) << keyval;
        EXPECT_TRUE(a->focused());  // focus back on the message
    }
    key(window, GDK_KEY_F10);  // without Shift: passed on
    EXPECT_FALSE(a->menuOpen());

    // A message whose reply is disabled: R does nothing.
    MessageActions* m1 = actionsOf("m1");
    m1->grab_focus();
    vt::pump();
    key(window, GDK_KEY_r);
    EXPECT_EQ(replies, 1);
}

TEST_F(ActionsViewTest, ChevronMenuEntriesAndTheirActions) {
    MessageActions* a = actionsOf("m1");
    ASSERT_NE(a, nullptr);
    // Brings the chevron up through a hover and lets it fade in fully, as it would be when someone
    // clicks it.
    crossing(*a, GDK_ENTER_NOTIFY);
    fade(120ms);
    // A press with a modifier does not arm it.
    click(a->chrome().chevron(), 1, GDK_CONTROL_MASK);
    EXPECT_FALSE(a->menuOpen());
    click(a->chrome().chevron());
    ASSERT_TRUE(a->menuOpen());
    {
        // Anchored under the chevron: its top end corner 2 px below the
        // chevron's bottom end (flipped to the chevron's start where the
        // screen leaves no room for it).
        vt::pump();
        // Both origins are in screen coordinates, because the menu has a window of its own. With
        // the chevron from 500 to 540, a menu 200 wide starts near 340; with the chevron from 20
        // to 60 there is no room, so it starts near 20.
        int cx = 0, cy = 0, mx = 0, my = 0;
        a->chrome().chevron().get_window()->get_origin(cx, cy);
        Gtk::Widget* top = a->menu()->get_toplevel();
        ASSERT_NE(top, nullptr);
        top->get_window()->get_origin(mx, my);
        const Gtk::Allocation c = a->chrome().chevron().get_allocation();
        const int width = top->get_allocated_width();
        if (cx + c.get_width() >= width)
            EXPECT_NEAR(mx + width, cx + c.get_width(), 4);
        else
            EXPECT_NEAR(mx, cx, 4);
        EXPECT_NEAR(my, cy + c.get_height() + 2, 4);
    }
    // m1 has no Markdown source, so "copy_markdown" is missing, while its disabled reply stays
    // listed.
    EXPECT_EQ(menuIds(*a), (std::vector<std::string>{"menu-reply", "menu-copy_message", "menu-info",
                                                     "menu-report"}));
    // Outside device-held conversations the reply is disabled, its reason under it.
    EXPECT_FALSE(menuItem(*a, "reply")->get_sensitive());
    EXPECT_EQ(vt::textOf(*a->menu(), "menu-reply-reason"),
              "Replies aren't available in this conversation yet");
    EXPECT_EQ(vt::textOf(*a->menu(), "menu-copy_message-label"), "Copy message");
    EXPECT_TRUE(hasClass(*ui::findByName(*a->menu(), "menu-report-label"), "vm-danger"));
    Gtk::Widget* selected = a->menu()->get_selected_item();
    ASSERT_NE(selected, nullptr);
    // The keyboard starts on the first entry that can act, so the disabled reply above it is
    // skipped.
    EXPECT_EQ(selected->get_name(), "menu-copy_message");
    if (Gtk::Window* top = dynamic_cast<Gtk::Window*>(a->menu()->get_toplevel())) {
        vt::pump();
        vt::saveShot(*top, "Actions-chevron-menu");
    }

    // Runs the entry without the pointer. The pump lets the menu finish closing and the copy take
    // effect before either is checked.
    menuItem(*a, "copy_message")->activate();
    vt::pump();
    EXPECT_FALSE(a->menuOpen());
    EXPECT_EQ(clipboardText(), "Plain words, https://example.com/x");
    EXPECT_EQ(copiedNote, "Copied to clipboard");

    // The chevron toggles: a second click closes.
    click(a->chrome().chevron());
    ASSERT_TRUE(a->menuOpen());
    click(a->chrome().chevron());
    EXPECT_FALSE(a->menuOpen());

    a->openMenu();
    menuItem(*a, "info")->activate();
    vt::pump();
    // The exact list shows that opening the menus and copying pushed no route. These ids need no
    // encoding.
    EXPECT_EQ(pushed, (std::vector<std::string>{"/c/c1/m/m1"}));

    // Report opens the report sheet on the page.
    a->openMenu();
    menuItem(*a, "report")->activate();
    vt::pump();
    ASSERT_NE(host.sheet(), nullptr);
    EXPECT_EQ(host.sheet()->get_name(), "report-sheet");
    // The sheet is closed here so that the menus opened next are not tested beneath it.
    host.closeSheet();
    vt::pump();

    // The user's own message offers no report; Markdown only with a source.
    MessageActions* mine = actionsOf("m3");
    mine->openMenu();
    EXPECT_EQ(menuIds(*mine),
              (std::vector<std::string>{"menu-reply", "menu-copy_message", "menu-info"}));
    mine->closeMenu();
    vt::pump();
    MessageActions* m2 = actionsOf("m2");
    m2->openMenu();
    EXPECT_EQ(menuIds(*m2),
              (std::vector<std::string>{"menu-reply", "menu-copy_message", "menu-copy_markdown",
                                        "menu-info", "menu-report"}));
    EXPECT_TRUE(menuItem(*m2, "reply")->get_sensitive());
    // The clipboard receives the source with its asterisks, not the text as shown.
    menuItem(*m2, "copy_markdown")->activate();
    vt::pump();
    EXPECT_EQ(clipboardText(), "**Bold claim**");
}

TEST_F(ActionsViewTest, TouchSheetRowsDividersAndTheMutedReactions) {
    MessageActions* a = actionsOf("m2");
    ASSERT_NE(a, nullptr);
    // The sheet is opened directly with the touch entries, so no long press has to be imitated.
    // The returned value becomes ready once the sheet has closed, which is checked after the tap.
    auto sheet = showMessageActionsSheet(host, a->inputs().items(true));
    vt::pump();
    Gtk::Widget* s = host.sheet();
    ASSERT_NE(s, nullptr);
    std::vector<std::string> lines;
    // Collects the handle, the rows and the dividers in the order of the walk. Labels and
    // subtitles share the rows' prefix and are left out by name. The handle is named separately
    // because "message-actions-" does not begin with "message-action-".
    ui::forEachDescendant(*s, [&](Gtk::Widget& w) {
        const std::string n = w.get_name();
        if (n == "message-action-divider" || n == "message-actions-sheet-grab-handle" ||
            (n.rfind("message-action-", 0) == 0 && n.find("-label") == std::string::npos &&
             n.find("-subtitle") == std::string::npos))
            lines.push_back(n);
    });
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "message-actions-sheet-grab-handle", "message-action-reply",
                  "message-action-copy_message", "message-action-copy_markdown",
                  "message-action-select_text", "message-action-divider", "message-action-info",
                  "message-action-reactions", "message-action-divider", "message-action-report"}));
    EXPECT_EQ(vt::textOf(*s, "message-action-info-subtitle"),
              "Who sent it, when it arrived, how it was protected");
    // Reactions: muted, explained, drawn enabled, and a tap does nothing.
    auto* reactions = dynamic_cast<Gtk::Button*>(ui::findByName(*s, "message-action-reactions"));
    ASSERT_NE(reactions, nullptr);
    EXPECT_TRUE(reactions->get_sensitive());
    EXPECT_TRUE(hasClass(*ui::findByName(*s, "message-action-reactions-label"), "vm-muted"));
    EXPECT_EQ(vt::textOf(*s, "message-action-reactions-subtitle"),
              "Reactions aren't available yet on end-to-end encrypted conversations.");
    EXPECT_TRUE(hasClass(*ui::findByName(*s, "message-action-report-label"), "vm-danger"));
    vt::saveShot(window, "Actions-touch-sheet");
    // Clicking must leave the very same sheet in place, which the comparison of the pointers
    // confirms.
    reactions->clicked();
    vt::pump();
    EXPECT_EQ(host.sheet(), s);

    // A tap closes the sheet, then runs the entry.
    dynamic_cast<Gtk::Button*>(ui::findByName(*s, "message-action-copy_message"))->clicked();
    vt::pump();
    EXPECT_EQ(host.sheet(), nullptr);
    EXPECT_TRUE(sheet.isReady());
    // Copying a rich message gives its words without the Markdown marks.
    EXPECT_EQ(clipboardText(), "Bold claim");

    // A disabled reply shows its reason and cannot be tapped.
    MessageActions* m1 = actionsOf("m1");
    // m1 is not client-held, so its sheet has a disabled reply and no reactions row at all, where
    // m2's had a muted one.
    auto second = showMessageActionsSheet(host, m1->inputs().items(true));
    vt::pump();
    s = host.sheet();
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(ui::findByName(*s, "message-action-reply")->get_sensitive());
    EXPECT_EQ(vt::textOf(*s, "message-action-reply-subtitle"),
              "Replies aren't available in this conversation yet");
    EXPECT_EQ(ui::findByName(*s, "message-action-reactions"), nullptr);
    vt::saveShot(window, "Actions-touch-sheet-disabled-reply");
    host.closeSheet();
    vt::pump();
}

TEST_F(ActionsViewTest, LinkSheetCopiesAndOpens) {
    int opened = 0;
    MessageActionsEnv env;
    // A default env is enough, since copying and opening need only the link target. The target's
    // callback counts how often the link is opened.
    auto sheet =
        showLinkActionsSheet(host, env, LinkTarget{"https://example.com/x", [&] { ++opened; }});
    vt::pump();
    Gtk::Widget* s = host.sheet();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->get_name(), "link-actions-sheet");
    EXPECT_EQ(vt::textOf(*s, "message-action-copy_link-label"), "Copy link");
    // Neither link entry is "info" or "report", the ids that bring a divider with them.
    EXPECT_EQ(ui::findByName(*s, "message-action-divider"), nullptr);
    dynamic_cast<Gtk::Button*>(ui::findByName(*s, "message-action-copy_link"))->clicked();
    vt::pump();
    EXPECT_EQ(clipboardText(), "https://example.com/x");
    // The tap on copy closed the first sheet, so a second one is needed for the other entry.
    auto again =
        showLinkActionsSheet(host, env, LinkTarget{"https://example.com/x", [&] { ++opened; }});
    vt::pump();
    dynamic_cast<Gtk::Button*>(ui::findByName(*host.sheet(), "message-action-open_link"))
        ->clicked();
    vt::pump();
    // Exactly one also shows that copying did not open the link.
    EXPECT_EQ(opened, 1);
}

// The message takes the focus, yet the controls inside it (here its quote)
// stay in reach: Tab goes into them, Enter is theirs, Shift+Tab comes back.
TEST_F(ActionsViewTest, TabReachesTheControlsInsideAMessage) {
    // Replaces the thread from SetUp with two messages, the second replying to the first. The
    // actions are looked up only after the update, because the rows belong to the new list.
    auto list = std::make_shared<providers::MessageList>();
    list->push_back(message("m1", models::ChatRole::assistant, {testing::textBlock("first")}, 1));
    ChatMessage reply = message("m5", models::ChatRole::assistant, {testing::textBlock("yes")}, 5);
    models::ReplyRef ref;
    ref.from = "bob.example";
    ref.kind = models::ReplyKind::text;
    ref.snippet = "first";
    // The reference is what gives the message its quote, the control that Tab is to reach.
    reply.replyTo = ref;
    list->push_back(reply);
    MessageListInputs in;
    in.messages = list;
    view->update(in);
    vt::pump();
    MessageActions* a = actionsOf("m5");
    MessageActions* plain = actionsOf("m1");
    ASSERT_TRUE(a && plain);
    Gtk::Widget* quote = ui::findByName(*a, "reply-quote");
    ASSERT_NE(quote, nullptr);

    a->grab_focus();
    vt::pump();
    key(window, GDK_KEY_Tab);
    EXPECT_TRUE(quote->has_focus());
    // Enter is pressed while the quote has the focus, so it must reach the quote and must not be
    // taken by the message to open its menu.
    key(window, GDK_KEY_Return);
    EXPECT_EQ(quoteTaps, 1);
    EXPECT_FALSE(a->menuOpen());
    key(window, GDK_KEY_Tab, GDK_SHIFT_MASK);
    EXPECT_TRUE(a->focused());
    // On the message itself Enter is still its menu's.
    key(window, GDK_KEY_Return);
    EXPECT_TRUE(a->menuOpen());
    key(window, GDK_KEY_Escape);
    // Still one tap: the Enter that opened the menu and the Escape that closed it did not touch
    // the quote.
    EXPECT_EQ(quoteTaps, 1);

    // Past the last control Tab goes on (this window has nothing else, so
    // it comes round to the thread again).
    key(window, GDK_KEY_Tab);
    EXPECT_TRUE(quote->has_focus());
    key(window, GDK_KEY_Tab);
    EXPECT_FALSE(quote->has_focus());
}

// A link in a message's text is a stop of its own: Enter asks to open it,
// and the focus comes back to it when the sheet closes.
TEST_F(ActionsViewTest, TabReachesALinkInAMessageAndEnterAsksToOpenIt) {
    MessageActions* a = actionsOf("m1");
    ASSERT_NE(a, nullptr);
    a->grab_focus();
    vt::pump();
    key(window, GDK_KEY_Tab);
    // The focus lands on the text widget that holds the link rather than on a widget for the link
    // itself, hence the checks on its ancestor and on its whole text.
    auto* text = dynamic_cast<ui::RichText*>(window.get_focus());
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->is_ancestor(*a));
    EXPECT_EQ(text->text(), "Plain words, https://example.com/x");
    key(window, GDK_KEY_Return);
    ASSERT_NE(host.sheet(), nullptr);
    // Enter does not open the address at once. It brings up a sheet that shows the address first.
    EXPECT_EQ(vt::textOf(*host.sheet(), "link-sheet-url"), "https://example.com/x");
    EXPECT_FALSE(a->menuOpen());
    // Closing the sheet must give the focus back to the text, or Tab below would start from
    // somewhere else.
    key(window, GDK_KEY_Escape);
    EXPECT_EQ(host.sheet(), nullptr);
    EXPECT_TRUE(text->has_focus());
    // Its only link passed, Tab leaves the text.
    key(window, GDK_KEY_Tab);
    EXPECT_FALSE(text->has_focus());
}

TEST_F(ActionsViewTest, AccessibleActionsAndTheJumpsFocus) {
    MessageActions* a = actionsOf("m2");
    ASSERT_NE(a, nullptr);
    AtkObject* accessible = a->get_accessible()->gobj();
    ASSERT_TRUE(ATK_IS_ACTION(accessible));
    AtkAction* actions = ATK_ACTION(accessible);
    // Every desktop entry with an action; never the informational reactions.
    ASSERT_EQ(atk_action_get_n_actions(actions), 5);
    std::vector<std::string> names;
    for (int i = 0; i < 5; ++i)
        names.push_back(atk_action_get_name(actions, i));
    EXPECT_EQ(names, (std::vector<std::string>{"Reply", "Copy message", "Copy as Markdown",
                                               "Message info", "Report"}));
    // Index 0 is Reply, following the order of the names above. The pump comes before the count is
    // read, in case the action runs from the main loop.
    ASSERT_TRUE(atk_action_do_action(actions, 0));
    vt::pump();
    EXPECT_EQ(replies, 1);
    // Other widgets keep their own accessibles.
    EXPECT_FALSE(ATK_IS_ACTION(view->list().get_accessible()->gobj()) &&
                 atk_action_get_n_actions(ATK_ACTION(view->list().get_accessible()->gobj())) == 5);

    // A jump to the message moves the keyboard focus to it.
    auto jumped = jump.jumpTo("m1");
    // The jump runs on the fake clock, so it moves on only as the loop advances it. Ten steps of
    // 100 ms bound the wait, so a jump that does not finish fails the test instead of hanging it.
    for (int i = 0; i < 10 && !jumped.isReady(); ++i)
        fade(100ms);
    // Has to hold before peek is dereferenced on the next line, which then checks that the jump
    // reported success.
    ASSERT_TRUE(jumped.isReady());
    EXPECT_TRUE(*jumped.peek());
    EXPECT_TRUE(actionsOf("m1")->focused());
}

}  // namespace
}  // namespace velmarin::chat

namespace {
// An object at namespace scope, so it is constructed before main runs. The clipboard is installed
// at the stage after the toolkit, since GTK's clipboard needs an open display, and the copies in
// these tests go through it.
const velmarin::test::ProgramStep clipboard(velmarin::test::ProgramStage::afterToolkit,
                                            [] { velmarin::features::installClipboard(); });
}  // namespace
