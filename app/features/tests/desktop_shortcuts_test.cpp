/*
 * Checks the desktop keyboard shortcuts from the table of entries through to the key presses that
 * set them off, along with the shortcut sheet, the focus ring, the app menu and the composer's
 * focus handoff. The window tests build a real GTK window, put synthetic events into GDK's queue
 * and pump both GTK's loop and the async queue before they look at the result. Handlers only
 * append a word to a list, so a test compares what fired with what it expected. Keyboard mode and
 * the pending composer focus are static state that outlives a window, so the order of calls within
 * those tests matters.
 */
#include "app/features/desktop/desktop_shortcuts.h"

#include <set>

#include <gtest/gtest.h>

#include "app/features/tests/accessible_audit.h"
#include "app/features/tests/view_support.h"
#include "test_support/gtk_test_program.h"
#include "toolkit/async/microtask.h"
#include "toolkit/ui/style.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::features {
namespace {

// Settles the two queues that feed each other: a GTK handler may queue async work, and async work
// may queue GTK events. Three rounds let a short chain between them finish. The iteration does not
// block, so an empty queue ends the inner loop at once.
void pump() {
    for (int i = 0; i < 3; ++i) {
        while (Gtk::Main::events_pending())
            Gtk::Main::iteration(false);
        async::runUntilIdle();
    }
}

// Puts a key press into GDK's queue, as the X server would deliver it, so it
// takes the whole road: the global event route, the window, the focus widget.
void sendKey(Gtk::Window& window, guint keyval, GdkModifierType state) {
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    // gdk_event_free drops a reference on the event's window, so the event has to hold one of its
    // own. The GTK window must already be realized, or there is no GDK window to take.
    event->key.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.state = state;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    // Finds a physical key that gives this keyval on the current layout. When the layout has none,
    // hardware_keycode stays zero and the event carries the keyval alone.
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()),
                                          keyval, &keys, &count) &&
        count > 0) {
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        g_free(keys);
    }
    // GTK asks input events for their device and warns when one has none, so the seat's keyboard
    // is filled in by hand.
    gdk_event_set_device(
        event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    // The queue takes a copy, so this event is still ours to free. The pump below then delivers
    // the copy, which means the handlers have run by the time sendKey returns.
    gdk_event_put(event);
    gdk_event_free(event);
    pump();
}

// Sends a press of the primary button near the window's top left corner, with no release after it.
// The press alone is what the keyboard mode test needs.
void sendClick(Gtk::Window& window) {
    GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
    event->button.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
    event->button.button = 1;
    event->button.x = 1;
    event->button.y = 1;
    gdk_event_set_device(
        event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gdk_event_put(event);
    gdk_event_free(event);
    pump();
}

// The whole table is compared in order, so a new, dropped or moved entry fails here. The second
// list keeps entries the shell owns and gives an intent; the third is the part of those that also
// works while typing.
TEST(DesktopShortcutTableTest, ListsTenEntriesWithSixBoundToTheShell) {
    std::vector<std::string> ids, shell, typing;
    for (const DesktopShortcut& s : desktopShortcuts()) {
        ids.push_back(s.id);
        if (s.owner == ShortcutOwner::shell && s.intent != ShellIntent::none) {
            shell.push_back(s.id);
            if (s.worksWhileTyping) typing.push_back(s.id);
        }
    }
    EXPECT_EQ(ids,
              (std::vector<std::string>{"palette", "new", "search", "adjacent", "lists", "settings",
                                        "sheet", "list-keys", "regions", "escape"}));
    EXPECT_EQ(shell, (std::vector<std::string>{"new", "search", "adjacent", "lists", "settings",
                                               "sheet"}));
    EXPECT_EQ(typing, (std::vector<std::string>{"new", "search", "settings"}));
}

TEST(DesktopShortcutTableTest, DescribesActivators) {
    struct Case {
        KeyActivator activator;
        const char* text;
    };
    // The flags after the keyval are Ctrl, Alt and Shift in that order, and the text names them in
    // the same order. A lower-case keyval prints as a capital: GDK_KEY_a with all three flags
    // gives "Ctrl+Alt+Shift+A".
    for (Case c :
         {Case{{GDK_KEY_k, true}, "Ctrl+K"}, Case{{GDK_KEY_Up, false, true}, "Alt+↑"},
          Case{{GDK_KEY_Down, false, true}, "Alt+↓"}, Case{{GDK_KEY_comma, true}, "Ctrl+,"},
          Case{{GDK_KEY_slash, true}, "Ctrl+/"}, Case{{GDK_KEY_1, true}, "Ctrl+1"},
          Case{{GDK_KEY_Escape}, "Esc"}, Case{{GDK_KEY_Return}, "Enter"},
          Case{{GDK_KEY_a, true, true, true}, "Ctrl+Alt+Shift+A"}}) {
        EXPECT_EQ(describeActivator(c.activator), c.text);
    }
}

// A shown window with one text field and one plain button, the two kinds of focus the shortcuts
// tell apart.
class ShortcutWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        box_.pack_start(entry_);
        box_.pack_start(button_);
        button_.set_can_focus(true);
        window_.add(box_);
        // The handlers are matched by position: new, search, settings, sheet, list, adjacent.
        // Swapping two of the same type would still compile, and the recorded words are what would
        // show it.
        shortcuts_ = std::make_unique<DesktopShortcuts>(
            box_,
            DesktopShortcutHandlers{
                [this] { fired_.push_back("new"); }, [this] { fired_.push_back("search"); },
                [this] { fired_.push_back("settings"); }, [this] { fired_.push_back("sheet"); },
                [this](int i) { fired_.push_back("list " + std::to_string(i)); },
                [this](int step) { fired_.push_back("adjacent " + std::to_string(step)); }});
        // Showing realizes the window, which sendKey and sendClick rely on for its GDK window.
        window_.show_all();
        pump();
    }

    Gtk::Window window_;
    Gtk::Box box_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Entry entry_;
    Gtk::Button button_{"row"};
    // Declared after the widgets, so it is destroyed before the box it was built on.
    std::unique_ptr<DesktopShortcuts> shortcuts_;
    std::vector<std::string> fired_;
};

TEST_F(ShortcutWindowTest, ShellShortcutsFireAndLeaveTextFieldsTheirKeys) {
    const auto C = GDK_CONTROL_MASK, A = GDK_MOD1_MASK;
    struct Case {
        bool inTextField;
        guint key;
        GdkModifierType state;
        const char* fired;  // empty: the key went on to the focused widget
    };
    // List numbers count from zero, so Ctrl+1 records "list 0" and Ctrl+3 "list 2"; the adjacent
    // step is -1 for up and 1 for down. In the entry only new, search and settings still fire, the
    // same three the table marks as working while typing.
    for (Case c :
         {Case{false, GDK_KEY_n, C, "new"}, Case{false, GDK_KEY_f, C, "search"},
          Case{false, GDK_KEY_comma, C, "settings"}, Case{false, GDK_KEY_slash, C, "sheet"},
          Case{false, GDK_KEY_1, C, "list 0"}, Case{false, GDK_KEY_3, C, "list 2"},
          Case{false, GDK_KEY_Up, A, "adjacent -1"}, Case{false, GDK_KEY_Down, A, "adjacent 1"},
          // NumLock is ignored.
          Case{false, GDK_KEY_n, GdkModifierType(C | GDK_MOD2_MASK), "new"},
          Case{false, GDK_KEY_n, GdkModifierType(0), ""},
          Case{false, GDK_KEY_k, C, ""},  // the thread's own shortcut
          Case{true, GDK_KEY_n, C, "new"}, Case{true, GDK_KEY_f, C, "search"},
          Case{true, GDK_KEY_comma, C, "settings"}, Case{true, GDK_KEY_Up, A, ""},
          Case{true, GDK_KEY_1, C, ""}, Case{true, GDK_KEY_slash, C, ""}}) {
        SCOPED_TRACE(testing::Message() << (c.inTextField ? "entry " : "button ")
                                        << gdk_keyval_name(c.key) << " state " << c.state);
        if (c.inTextField) {
            // The text is set afresh because an earlier key may have changed it. Focusing an entry
            // can select its text, so the selection is cleared afterwards; otherwise the Ctrl+/
            // check could pass on a selection that was there before the key.
            entry_.set_text("some text");
            entry_.grab_focus();
            entry_.select_region(0, 0);
        } else {
            button_.grab_focus();
        }
        pump();
        // Confirms the focus is where the row wants it before the key goes out; otherwise a wrong
        // result would say nothing about the shortcut.
        ASSERT_EQ(focusIsInTextField(window_), c.inTextField);
        fired_.clear();
        sendKey(window_, c.key, c.state);
        // An empty string starts with its terminating zero, so such a row expects that nothing
        // fired.
        EXPECT_EQ(fired_,
                  c.fired[0] ? std::vector<std::string>{c.fired} : std::vector<std::string>{});
        if (c.inTextField && c.key == GDK_KEY_slash) {
            // The text field took Ctrl+/ for itself: it selected everything.
            int start = 0, end = 0;
            EXPECT_TRUE(entry_.get_selection_bounds(start, end));
            // "some text" is nine characters long, so the selection covers the whole entry.
            EXPECT_EQ(end - start, 9);
        }
    }
}

TEST_F(ShortcutWindowTest, KeyboardModeFollowsNavigationKeysAndPointerPresses) {
    auto* ring = Gtk::manage(new KeyboardFocusRing(*Gtk::manage(new Gtk::Button("ringed"))));
    box_.pack_start(*ring);
    ring->show_all();
    // The button was made inline, so it is fetched back as the ring's first child.
    auto* ringed = dynamic_cast<Gtk::Button*>(ring->get_children().at(0));
    ringed->set_can_focus(true);
    // Attached twice to show that attaching is counted and each call needs its own detach.
    KeyboardNavigation::attach();
    KeyboardNavigation::attach();
    EXPECT_EQ(KeyboardNavigation::attachCount(), 2);
    ringed->grab_focus();
    pump();
    // Focus alone does not show the ring: no navigation key has been pressed yet.
    EXPECT_FALSE(ring->ringShown());

    struct Step {
        const char* what;
        guint key;  // 0: a pointer press
        bool mode;
    };
    // A letter leaves the mode as it was: off at the first step, still on after Tab. Arrows and
    // Tab turn it on, a click turns it off. The last step leaves it on, which the detach checks
    // below start from.
    for (Step s : {Step{"letter", GDK_KEY_a, false}, Step{"down", GDK_KEY_Down, true},
                   Step{"click", 0, false}, Step{"tab", GDK_KEY_Tab, true},
                   Step{"letter keeps it", GDK_KEY_b, true}, Step{"click", 0, false},
                   Step{"left", GDK_KEY_Left, true}}) {
        SCOPED_TRACE(s.what);
        if (s.key != 0) {
            // Keep the focus on the ringed button whatever Tab moved.
            sendKey(window_, s.key, GdkModifierType(0));
            ringed->grab_focus();
        } else {
            sendClick(window_);
        }
        pump();
        // The mode, the ring and the style class have to agree after each step, as the ringed
        // button holds the focus throughout.
        EXPECT_EQ(KeyboardNavigation::keyboardMode(), s.mode);
        EXPECT_EQ(ring->ringShown(), s.mode);
        EXPECT_EQ(ring->get_style_context()->has_class("vm-focused"), s.mode);
    }
    // The ring is off while the focus is elsewhere.
    button_.grab_focus();
    pump();
    EXPECT_FALSE(ring->ringShown());

    // The first detach leaves one attachment and keeps the mode; the second, the last, resets it.
    // The Tab sent afterwards changes nothing because the keys are no longer followed.
    KeyboardNavigation::detach();
    EXPECT_TRUE(KeyboardNavigation::keyboardMode());
    KeyboardNavigation::detach();
    EXPECT_FALSE(KeyboardNavigation::keyboardMode());
    EXPECT_EQ(KeyboardNavigation::attachCount(), 0);
    sendKey(window_, GDK_KEY_Tab, GdkModifierType(0));
    EXPECT_FALSE(KeyboardNavigation::keyboardMode());
}

TEST_F(ShortcutWindowTest, ShortcutSheetListsEveryEntryInEitherLanguage) {
    // The app's own styles, so the keys are in its monospace face.
    viewtest::lightTheme();
    struct Case {
        l10n::Language language;
        const char* title;
        const char* newLabel;
        const char* regionsLabel;
    };
    for (Case c : {Case{l10n::Language::en, "Keyboard shortcuts", "Start a new conversation",
                        "Move between the list, the messages and the composer"},
                   Case{l10n::Language::de, "Tastenkürzel", "Neue Unterhaltung beginnen",
                        "Zwischen Liste, Nachrichten und Eingabefeld wechseln"}}) {
        l10n::AppLocalizations texts(c.language);
        auto closed = showDesktopShortcutSheet(window_, texts);
        pump();
        Gtk::Window* sheet = nullptr;
        // The sheet is a toplevel of its own, so it is looked up by name. The visibility test
        // passes over a hidden sheet left from the previous language.
        for (Gtk::Window* w : Gtk::Window::list_toplevels()) {
            if (w->get_name() == "desktop-shortcut-sheet" && w->get_visible()) sheet = w;
        }
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->get_title(), c.title);
        std::vector<std::string> rows;
        ui::forEachDescendant(*sheet, [&rows](Gtk::Widget& w) {
            if (w.get_name().rfind("shortcut-row-", 0) == 0) rows.push_back(w.get_name());
        });
        // Ten is the number of entries in the shortcut table. The assertion also guards the front
        // and back reads below, which need a row.
        ASSERT_EQ(rows.size(), 10u);
        // What a screen reader finds on it: every control named.
        const auto unnamed = viewtest::auditWindow(GTK_WIDGET(sheet->gobj()));
        EXPECT_TRUE(unnamed.empty()) << viewtest::describe(unnamed);
        EXPECT_EQ(rows.front(), "shortcut-row-palette");
        EXPECT_EQ(rows.back(), "shortcut-row-escape");
        // A missing label yields a marker text, so the comparison fails with a readable message
        // instead of following a null pointer.
        auto text = [sheet](const std::string& name) {
            auto* label = dynamic_cast<Gtk::Label*>(ui::findByName(*sheet, name));
            return label != nullptr ? label->get_text() : Glib::ustring("<missing>");
        };
        EXPECT_EQ(text("shortcut-keys-adjacent"), "Alt+↑ / Alt+↓");
        EXPECT_EQ(text("shortcut-keys-lists"), "Ctrl+1 / Ctrl+2 / Ctrl+3");
        EXPECT_EQ(text("shortcut-keys-list-keys"), "↑ / ↓ / Enter");
        EXPECT_EQ(text("shortcut-keys-regions"), "F6 / Shift+F6");
        EXPECT_EQ(text("shortcut-label-regions"), c.regionsLabel);
        EXPECT_EQ(text("shortcut-label-new"), c.newLabel);
        // The key column is one width on every row, so the labels beside it line up.
        std::set<int> keyWidths;
        ui::forEachDescendant(*sheet, [&keyWidths](Gtk::Widget& w) {
            auto* label = dynamic_cast<Gtk::Label*>(&w);
            if (label == nullptr || label->get_name().rfind("shortcut-keys-", 0) != 0) return;
            // Equal widths collapse to one element of the set, so a size of one means the column
            // is even.
            keyWidths.insert(label->get_allocated_width());
            // No key text is cut at the column's edge.
            int textWidth = 0, textHeight = 0;
            label->get_layout()->get_pixel_size(textWidth, textHeight);
            EXPECT_LE(textWidth, label->get_allocated_width()) << label->get_text();
        });
        EXPECT_EQ(keyWidths.size(), 1u)
            << "widths from " << *keyWidths.begin() << " to " << *keyWidths.rbegin();
        auto* close = dynamic_cast<Gtk::Button*>(ui::findByName(*sheet, "shortcut-sheet-close"));
        ASSERT_NE(close, nullptr);
        EXPECT_EQ(close->get_label(), texts.close());
        // The future from showDesktopShortcutSheet gets its value once the sheet is closed.
        // Checking that here also means the next language starts without this sheet open.
        close->clicked();
        pump();
        ASSERT_TRUE(closed.hasValue());
    }
}

// Where the keyboard is shows on a button of every style: a ring in the
// focus colour just outside it (a filled button is the accent colour
// itself), and none on the button beside it.
TEST(FocusRingTest, AFocusedButtonOfEveryStyleWearsTheRing) {
    viewtest::lightTheme();
    const uint32_t ring = 0x0F8A72;
    for (ui::ButtonStyle style :
         {ui::ButtonStyle::filled, ui::ButtonStyle::outlined, ui::ButtonStyle::text}) {
        SCOPED_TRACE(static_cast<int>(style));
        Gtk::Window window;
        // The spacing and border leave room to draw outside the buttons. The pixel read 3 to the
        // left of the second button is still 21 away from the first, clear of its ring.
        Gtk::Box box(Gtk::ORIENTATION_HORIZONTAL, 24);
        box.set_border_width(24);
        Gtk::Button* focused = ui::makeButton("Accept", style, "focused");
        Gtk::Button* other = ui::makeButton("Decline", style, "other");
        box.pack_start(*focused, false, false);
        box.pack_start(*other, false, false);
        window.add(box);
        window.show_all();
        // The window gets the keyboard as the X server hands it over.
        GdkEvent* in = gdk_event_new(GDK_FOCUS_CHANGE);
        in->focus_change.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
        in->focus_change.in = TRUE;
        gtk_widget_send_focus_change(GTK_WIDGET(window.gobj()), in);
        gdk_event_free(in);
        focused->grab_focus();
        // GTK draws focus only while the window marks it visible, which keyboard use normally
        // turns on.
        gtk_window_set_focus_visible(window.gobj(), TRUE);
        ASSERT_TRUE(focused->has_focus());
        // Halfway down the edge keeps the samples away from the corners. There the ring is
        // expected 3 pixels outside the button, with a gap 1 pixel outside.
        const int middle = focused->get_allocated_height() / 2;
        EXPECT_EQ(viewtest::pixelAt(*focused, -3, middle), ring);
        EXPECT_NE(viewtest::pixelAt(*focused, -1, middle), ring) << "no gap before the ring";
        EXPECT_NE(viewtest::pixelAt(*other, -3, middle), ring);
    }
}

TEST(AppMenuTest, OpenSettingsGoesToSettingsAndOtherMethodsDoNothing) {
    channels::Channels channels;
    std::vector<std::string> went;
    attachAppMenu(channels, [&went](const std::string& l) { went.push_back(l); });
    // Each method is answered with null, known or not, so the answer cannot tell them apart; only
    // the list of visited locations can.
    for (const char* method : {"openSettings", "quit", "anything"}) {
        auto answer = channels.invokeMethod("co.velmarin.chat/app_menu", method);
        async::runUntilIdle();
        ASSERT_TRUE(answer.hasValue()) << method;
        EXPECT_TRUE(answer.peek()->isNull());
    }
    EXPECT_EQ(went, std::vector<std::string>{"/settings"});
}

// One pending id is held at a time. A take with another id fails and leaves it in place, a second
// set replaces "a" with "c", and a successful take empties the slot so the same id cannot take it
// twice.
TEST(ComposerFocusHandoffTest, OnlyTheRightComposerTakesThePendingFocus) {
    ComposerFocusHandoff::set("a");
    EXPECT_FALSE(ComposerFocusHandoff::take("b"));
    EXPECT_EQ(ComposerFocusHandoff::pending(), "a");
    ComposerFocusHandoff::set("c");
    EXPECT_FALSE(ComposerFocusHandoff::take("a"));
    EXPECT_TRUE(ComposerFocusHandoff::take("c"));
    EXPECT_FALSE(ComposerFocusHandoff::take("c"));
    EXPECT_EQ(ComposerFocusHandoff::pending(), std::nullopt);
}

}  // namespace
}  // namespace velmarin::features
