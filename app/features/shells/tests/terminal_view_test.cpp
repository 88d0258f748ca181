// The terminal view and its input controls in a real GTK window under Xvfb,
// over the real terminal library, with synthesized key and pointer events.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/features/root/gtk_clipboard.h"
#include "app/features/shells/terminal/input_controls.h"
#include "app/features/shells/terminal/terminal_view.h"
#include "app/services/app_clipboard.h"
#include "app/theme/theme_css.h"
#include "app/theme/velmarin_tokens.h"
#include "terminal_fixture.h"
#include "test_support/gtk_test_program.h"
#include "toolkit/log/logger.h"
#include "toolkit/ui/style.h"
#include "toolkit/ui/widgets.h"
#include "view_support.h"

namespace velmarin::shells {
namespace {

using test::feed;
using test::newModel;
using test::pump;

// Places views at the corner of a shown window and records what their callbacks report: sizes in
// order of arrival, and the number of taps.
class TerminalViewTest : public ::testing::Test {
protected:
    Gtk::Window window;
    Gtk::Fixed fixed;
    std::vector<std::pair<int, int>> sizes;
    int taps = 0;

    void SetUp() override {
        ui::installScreenCss(theme::velmarinTheme(theme::VelmarinTokens::dark(), true));
        window.set_default_size(1200, 700);
        window.add(fixed);
        window.show_all();
        pump();
    }

    // Cell size of the base font at this display's scale.
    static GlyphAtlas& cell() {
        // Built once and shared; tests use it to turn columns and rows into widget sizes before a
        // view has an atlas of its own.
        static GlyphAtlas atlas(1.0, 13);
        return atlas;
    }

    std::unique_ptr<TerminalView> place(std::shared_ptr<TerminalModel> model, int w, int h,
                                        bool fit = false) {
        TerminalViewOptions o;
        o.fit = fit;
        o.active = true;
        // A fitted view gets no size callback, so sizes stays empty in that mode.
        if (!fit) o.onSize = [this](int c, int r) { sizes.emplace_back(c, r); };
        o.onTap = [this] { ++taps; };
        // The caller owns the view, not the container. Its callbacks hold this fixture, so the
        // view must be gone before the fixture is.
        auto view = std::make_unique<TerminalView>(std::move(model), o);
        view->set_size_request(w, h);
        fixed.put(*view, 0, 0);
        view->show();
        // The first allocation and draw happen here, so sizes and the view's atlas are ready when
        // place() returns.
        pump();
        return view;
    }
};

TEST_F(TerminalViewTest, TheViewReportsTheSizeThatFitsOncePerPair) {
    auto model = newModel(80, 24);
    // Rounded up, because a width cut to whole pixels could fall just short of the hundredth
    // column.
    const int w = static_cast<int>(std::ceil(100 * cell().cellWidth()));
    const int h = static_cast<int>(std::ceil(30 * cell().cellHeight()));
    auto view = place(model, w, h);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0], std::make_pair(100, 30));
    // A redraw at an unchanged size must not report again.
    view->queue_draw();
    pump();
    EXPECT_EQ(sizes.size(), 1u);
    // Less than one cell each way, yet the report is 2 by 2, the smallest size given.
    view->set_size_request(5, 5);
    pump();
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[1], std::make_pair(2, 2));
}

TEST_F(TerminalViewTest, FitShrinksTheFontToTheHostsColumns) {
    const int w = static_cast<int>(std::ceil(100 * cell().cellWidth()));
    struct Case {
        uint16_t hostCols;
        double font;
    };
    // The width holds 100 columns at size 13. For 200 columns that is 13 * 100 / 200 = 6.5; for
    // 300 it is 4.33, which comes out as 4.25. 1000 columns would need 1.3 and stop at the minimum
    // of 4, and 60 would allow 21.7 but stay at the base size of 13.
    for (const Case c : {Case{200, 6.5}, Case{300, 4.25}, Case{1000, 4}, Case{60, 13}}) {
        auto model = newModel(c.hostCols, 24);
        auto view = place(model, w, 200, true);
        ASSERT_NE(view->atlas(), nullptr);
        EXPECT_DOUBLE_EQ(view->atlas()->fontSize(), c.font) << c.hostCols;
        // Taken out before its owner destroys it and before the next view goes to the same place.
        fixed.remove(*view);
    }
    EXPECT_TRUE(sizes.empty());
}

TEST_F(TerminalViewTest, ADragOfTwoAndAHalfCellsScrollsTwoLines) {
    auto model = newModel(40, 10);
    std::string lines;
    // 100 lines on ten rows leave plenty of history to scroll into.
    for (int i = 0; i < 100; ++i)
        lines += "line " + std::to_string(i) + "\r\n";
    feed(*model, lines);
    auto view = place(model, 400, 200);
    // Read from the view's own atlas, so the drag is measured in the same cells the view counts.
    const double ch = view->atlas()->cellHeight();
    test::deliver(test::pointerEvent(GDK_BUTTON_PRESS, *view, 50, 20));
    // Five moves of half a cell each. No single move makes a line, so the view has to carry the
    // remainder from one event to the next: 2.5 cells give two lines and half a cell left over.
    for (int i = 1; i <= 5; ++i)
        test::deliver(test::pointerEvent(GDK_MOTION_NOTIFY, *view, 50, 20 + 2.5 * ch * i / 5));
    // Dragging down brings older lines into view, so the offset from the bottom grows.
    EXPECT_EQ(model->state().displayOffset, 2u);
    EXPECT_NEAR(view->dragRemainder(), 0.5 * ch, 1e-6);
    test::deliver(test::pointerEvent(GDK_BUTTON_RELEASE, *view, 50, 20 + 2.5 * ch));
    // The release drops the half cell, so the next drag starts from zero.
    EXPECT_EQ(view->dragRemainder(), 0);
    EXPECT_EQ(taps, 0) << "a drag is no tap";

    // Up again, then the wheel: a notch up is three older lines.
    test::drag(*view, 50, 100, -2 * ch);
    // Two cells up undo the two lines, so the wheel starts from the bottom.
    EXPECT_EQ(model->state().displayOffset, 0u);
    GdkEvent* wheel = test::pointerEvent(GDK_SCROLL, *view, 50, 50);
    wheel->scroll.direction = GDK_SCROLL_UP;
    test::deliver(wheel);
    EXPECT_EQ(model->state().displayOffset, 3u);

    // A press and release at one point, with no motion between them, is a tap. The drags before
    // left the count at 0.
    test::deliver(test::pointerEvent(GDK_BUTTON_PRESS, *view, 30, 30));
    test::deliver(test::pointerEvent(GDK_BUTTON_RELEASE, *view, 30, 30));
    EXPECT_EQ(taps, 1);
}

TEST_F(TerminalViewTest, TheAlternateScreenIgnoresDragsAndTheWheel) {
    auto model = newModel(40, 10);
    // The history is filled on the main screen before the switch to the alternate one, so there
    // are older lines the gestures could have reached by mistake.
    for (int i = 0; i < 50; ++i)
        feed(*model, "x\r\n");
    feed(*model, "\x1b[?1049h");
    auto view = place(model, 400, 200);
    test::drag(*view, 50, 20, 5 * view->atlas()->cellHeight());
    GdkEvent* wheel = test::pointerEvent(GDK_SCROLL, *view, 50, 50);
    wheel->scroll.direction = GDK_SCROLL_UP;
    test::deliver(wheel);
    // Neither a drag of five cells nor a notch of the wheel moved the offset.
    EXPECT_EQ(model->state().displayOffset, 0u);
}

TEST_F(TerminalViewTest, AFailingLibraryIsCaughtAtTheDrawAndLoggedOnce) {
    auto model = newModel(80, 24, test::failingSnapshotLibrary());
    int warnings = 0;
    std::string text;
    // Subscribed before the view is placed, since the first draw already fails. The callback
    // refers to locals of this test, so it is removed again before they end.
    const auto id = log::subscribe([&](const log::LogRecord& r) {
        if (r.level == log::Level::warning) {
            ++warnings;
            text = r.message;
        }
    });
    auto view = place(model, 400, 200);
    // Feeding still works, as the snapshot is the only call replaced; the draw that follows is a
    // second chance to warn.
    feed(*model, "hello");
    view->queue_draw();
    pump();
    log::unsubscribe(id);
    EXPECT_TRUE(view->failed());
    // Still one after the second draw was requested.
    EXPECT_EQ(warnings, 1);
    // The message names the call and carries the status the stub returned.
    EXPECT_NE(text.find("velmarin_term_snapshot: status 99"), std::string::npos) << text;
    test::drag(*view, 10, 10, 40);  // still alive, still answering
}

TEST_F(TerminalViewTest, ScreenshotOfAColouredTerminal) {
    auto model = newModel(90, 14);
    // Nine lines on 14 rows, so nothing scrolls away. They mix bold, underline (4), strike (9),
    // inverse (7) and italic (3) with palette, 256-colour and 24-bit colours, wide characters,
    // emoji and a combining accent.
    feed(*model,
         "\x1b[1;32muser@studio\x1b[0m:\x1b[1;34m~/src\x1b[0m$ ls -l --color\r\n"
         "total 12\r\n"
         "drwxr-xr-x 2 user user 4096 Dec 26 \x1b[1;34mdocs\x1b[0m\r\n"
         "-rwxr-xr-x 1 user user  812 Dec 26 \x1b[1;32mbuild.sh\x1b[0m\r\n"
         "-rw-r--r-- 1 user user 1200 Dec 26 \x1b[4mREADME.md\x1b[0m \x1b[9mold\x1b[0m\r\n"
         "\x1b[38;5;208m256-colour orange\x1b[0m \x1b[38;2;120;200;255mtrue colour\x1b[0m "
         "\x1b[7m inverse \x1b[0m \x1b[3mitalic\x1b[0m \x1b[1;3mbold italic\x1b[0m\r\n"
         "\xe4\xb8\xad\xe6\x96\x87 \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e "
         "\xf0\x9f\x98\x80 \xf0\x9f\x9a\x80 e\xcc\x81 \xe2\x9c\x85\r\n"
         "\x1b[41m red \x1b[42m green \x1b[44m blue \x1b[0m\r\n"
         "\x1b[1;32muser@studio\x1b[0m:\x1b[1;34m~/src\x1b[0m$ ");
    auto view = place(model, 760, 240);
    test::shoot(*view, "terminal-coloured");
    // The picture is for people to look at; the test itself only checks that drawing didn't fail.
    EXPECT_FALSE(view->failed());
}

TEST_F(TerminalViewTest, AtScaleTwoTheViewMakesAnAtlasOfRatioTwo) {
    const char* scale = std::getenv("GDK_SCALE");
    // GDK takes the scale from the environment when it opens the display, too early for the test
    // to set it, so at other scales the test is skipped.
    if (scale == nullptr || std::string(scale) != "2") GTEST_SKIP() << "needs GDK_SCALE=2";
    auto model = newModel(40, 10);
    feed(*model, "scale two");
    auto view = place(model, 400, 200);
    ASSERT_NE(view->atlas(), nullptr);
    EXPECT_EQ(view->get_scale_factor(), 2);
    EXPECT_EQ(view->atlas()->pixelRatio(), 2);
    // Cairo reports the width in device pixels, and the atlas's own figure must agree with it.
    EXPECT_EQ(cairo_image_surface_get_width(view->atlas()->image()), view->atlas()->imageWidth());
    test::shoot(*view, "terminal-scale-2");
}

// ---- input controls ----

class InputTest : public ::testing::Test {
protected:
    Gtk::Window window;
    Gtk::Box box{Gtk::ORIENTATION_VERTICAL, 4};
    // One entry per call of the sink, so tests can check how the bytes were split as well as what
    // they were.
    std::vector<std::string> sent;
    int interrupts = 0;
    bool appCursor = false;
    bool bracketed = false;
    // Shared by the key row and the text field, so a Ctrl clicked in the row applies to the next
    // key typed in the field.
    std::shared_ptr<StickyMods> mods = std::make_shared<StickyMods>();
    // The lambdas read the fixture's fields when they are called, so a test can change appCursor
    // or bracketed after the widgets exist.
    TerminalInputSink sink{[this](const KeyBytes& b) { sent.emplace_back(b.begin(), b.end()); },
                           [this] { return appCursor; }, [this] { return bracketed; },
                           [this] {
                               ++interrupts;
                               return true;
                           }};
    l10n::AppLocalizations en{l10n::Language::en};
    // The three controls are declared after the sink, the modifiers and the texts because members
    // are built in that order and these constructors take them.
    ExtrasRow extras{sink, mods, en};
    DirectKeysField direct{sink, mods};
    ComposeBar compose{sink, en};

    void SetUp() override {
        ui::installScreenCss(theme::velmarinTheme(theme::VelmarinTokens::light(), true));
        window.set_default_size(900, 300);
        box.pack_start(extras, false, false);
        box.pack_start(direct, false, false);
        box.pack_start(compose, false, false);
        window.add(box);
        window.show_all();
        window.present();
        // Focus is set once the window is shown, so key events reach the direct field unless a
        // test moves it.
        direct.grab_focus();
        pump();
    }

    void click(const std::string& name) {
        auto* b = dynamic_cast<Gtk::Button*>(ui::findByName(window, name));
        // A missing button fails the test but only leaves this helper; the caller goes on.
        ASSERT_NE(b, nullptr) << name;
        b->clicked();
        pump();
    }

    void pressKey(guint keyval, guint state = 0) { test::pressKey(window, keyval, state); }

    bool highlighted(const std::string& name) {
        // The style class is what marks a sticky key as on. The name must belong to a widget in
        // the window.
        return ui::findByName(window, name)->get_style_context()->has_class("vm-key-on");
    }
};

TEST_F(InputTest, StickyCtrlThenTheUpButtonSendsCtrlUpAndClearsTheHighlight) {
    click("shell-extra-Ctrl");
    EXPECT_TRUE(highlighted("shell-extra-Ctrl"));
    click("shell-extra-↑");
    ASSERT_EQ(sent.size(), 1u);
    // Ctrl gives the parameter 1 + 4 = 5.
    EXPECT_EQ(sent[0], "\x1b[1;5A");
    // A sticky modifier lasts for one key, so the highlight goes as soon as the key is sent.
    EXPECT_FALSE(highlighted("shell-extra-Ctrl"));
    click("shell-extra-Ctrl");
    click("shell-extra-/");
    EXPECT_EQ(sent.back(), "\x1f");
    // Nothing is rebuilt: the mode is asked for at the press, and Home changes to its application
    // form. Ctrl was used up by the slash, so no modifier parameter appears.
    appCursor = true;
    click("shell-extra-Home");
    EXPECT_EQ(sent.back(), "\x1bOH");
}

TEST_F(InputTest, TheInterruptButtonAsksTheSessionAndSendsNoByte) {
    click("shell-extra-^C");
    // The request goes to the interrupt callback, which returns true here, and no 0x03 is sent as
    // well.
    EXPECT_EQ(interrupts, 1);
    EXPECT_TRUE(sent.empty());
}

TEST_F(InputTest, HardwareKeysGoThroughTheKeyHandler) {
    // This Ctrl comes from the event's own state; no sticky key is involved.
    pressKey(GDK_KEY_c, GDK_CONTROL_MASK);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], "\x03");
    click("shell-extra-Alt");
    // The field takes the focus again so that the next key reaches it whatever the click did.
    direct.grab_focus();
    pressKey(GDK_KEY_x);
    EXPECT_EQ(sent.back(), "\x1bx");
    // The field goes back to its fixed content after each input; the typed x must not stay in it.
    EXPECT_EQ(direct.get_text(), DirectKeysField::kContent);
    // The keypad's Enter sends the same byte as the main one.
    pressKey(GDK_KEY_KP_Enter);
    EXPECT_EQ(sent.back(), "\r");
    pressKey(GDK_KEY_Up, GDK_SHIFT_MASK);
    // Shift alone gives the parameter 1 + 1 = 2.
    EXPECT_EQ(sent.back(), "\x1b[1;2A");
    pressKey(GDK_KEY_F5);
    EXPECT_EQ(sent.back(), "\x1b[15~");
    // Kept to show that the Shift press below clears the sticky Ctrl without sending anything.
    const std::size_t before = sent.size();
    click("shell-extra-Ctrl");
    direct.grab_focus();
    pressKey(GDK_KEY_Shift_L, 0);
    EXPECT_FALSE(mods->ctrl()) << "a Shift press uses the sticky Ctrl up";
    EXPECT_EQ(sent.size(), before);
}

TEST_F(InputTest, WhatInputMethodsCommitArrivesCharacterByCharacter) {
    // This GtkEntry signal inserts text with no key event, as an input method does. The two
    // characters must arrive as two sends.
    g_signal_emit_by_name(direct.gobj(), "insert-at-cursor", "ab");
    pump();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], "a");
    EXPECT_EQ(sent[1], "b");
    EXPECT_EQ(direct.get_text(), DirectKeysField::kContent);
    g_signal_emit_by_name(direct.gobj(), "insert-at-cursor", "\n");
    pump();
    // A committed newline becomes the carriage return that Enter sends.
    EXPECT_EQ(sent.back(), "\r");
    click("shell-extra-Ctrl");
    // Two commits with no pump between them: the first uses up the sticky Ctrl and the second must
    // already be plain.
    g_signal_emit_by_name(direct.gobj(), "insert-at-cursor", "c");
    g_signal_emit_by_name(direct.gobj(), "insert-at-cursor", "c");
    pump();
    EXPECT_EQ(sent[sent.size() - 2], "\x03");
    EXPECT_EQ(sent.back(), "c");
    // Deleting from the fixed content is read as a backspace, and the content is then put back for
    // the next one.
    direct.delete_text(1, 2);  // the on-screen keyboard's backspace
    pump();
    EXPECT_EQ(sent.back(), "\x7f");
    EXPECT_EQ(direct.get_text(), DirectKeysField::kContent);
    // With the fixed content gone altogether, the new text is still taken as input.
    direct.set_text("z");  // an input method that replaced everything
    pump();
    EXPECT_EQ(sent.back(), "z");
}

TEST_F(InputTest, PasteComesFromTheClipboardBracketedWithoutItsEnd) {
    auto platform = std::make_shared<features::GtkClipboardPlatform>();
    services::AppClipboard::instance().setPlatform(platform);
    // Waits for the copy to finish, so the paste can't run ahead of it. The text holds an end
    // marker that must not survive.
    async::waitFor(services::AppClipboard::instance().copy("echo hi\x1b[201~\nls"));
    bracketed = true;
    click("shell-extra-Paste");
    // The click returns before the clipboard has answered. The pump after the wait gives an
    // unwanted second send time to show up in the count.
    async::runUntil([&] { return !sent.empty(); });
    pump();
    ASSERT_EQ(sent.size(), 1u);
    // The inner marker is gone and the newline stays as it is between the brackets. No carriage
    // return follows, so a paste isn't run by itself.
    EXPECT_EQ(sent[0], "\x1b[200~echo hi\nls\x1b[201~");
    // The clipboard is shared by the process, so this test's platform is taken out again for those
    // that follow.
    services::AppClipboard::instance().setPlatform(nullptr);
}

TEST_F(InputTest, TheComposeBarSendsOnEnterAndBreaksLinesOnShiftEnter) {
    // An empty bar still sends Enter.
    compose.send();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], "\r");
    compose.field().grab_focus();
    pump();
    compose.field().get_buffer()->set_text("ls");
    // Shift+Enter adds a line break to the text and sends nothing, so the count stays at one.
    pressKey(GDK_KEY_Return, GDK_SHIFT_MASK);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(compose.field().get_buffer()->get_text(), "ls\n");
    // Set afresh to drop the line break, so the bytes checked next are just the command and its
    // Enter.
    compose.field().get_buffer()->set_text("ls");
    pressKey(GDK_KEY_Return);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], "ls\r");
    EXPECT_EQ(compose.field().get_buffer()->get_text(), "");
    // After sending, the field is empty and still focused, ready for the next command.
    EXPECT_TRUE(compose.field().has_focus());
}

TEST_F(InputTest, SnippetChipsSendTheirSnippetAndOfferEditing) {
    std::vector<Snippet> got;
    int edits = 0;
    SnippetChips chips(
        {{"build", "make -j"}, {"tests", "ctest"}}, [&](const Snippet& s) { got.push_back(s); },
        [&] { ++edits; }, en);
    box.pack_start(chips, false, false);
    chips.show_all();
    pump();
    // Chips are numbered from zero, so this is the second one, "tests".
    click("shell-snippet-1");
    click("shell-snippets-edit");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "ctest");
    EXPECT_EQ(edits, 1);
    // Without an edit callback the row has no edit button, even when it has no snippets either.
    SnippetChips fixed(
        {}, [](const Snippet&) {}, nullptr, en);
    EXPECT_EQ(ui::findByName(fixed, "shell-snippets-edit"), nullptr);
    test::shoot(window, "terminal-input-controls");
}

TEST_F(InputTest, TheGermanCatalogueLabelsTheKeys) {
    l10n::AppLocalizations de{l10n::Language::de};
    ExtrasRow row(sink, mods, de);
    // The widget names contain the translated labels, so finding them by name checks the
    // catalogue.
    for (const char* name : {"shell-extra-Strg", "shell-extra-Bild↑", "shell-extra-Bild↓",
                             "shell-extra-Pos1", "shell-extra-Ende", "shell-extra-Einfügen"})
        EXPECT_NE(ui::findByName(row, name), nullptr) << name;
    ComposeBar bar(sink, de);
    auto* hint = dynamic_cast<Gtk::Label*>(ui::findByName(bar, "shell-compose-hint"));
    // Also fails when the widget exists but isn't a label, since the cast then gives null.
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->get_text(), "Befehl eingeben");
}

TEST_F(InputTest, ASinkThatThrowsDoesNotEndTheProcess) {
    // Replaced before the new field is built, so that field works with the throwing callback.
    sink.send = [](const KeyBytes&) { throw std::logic_error("velmarin_term_feed: status 99"); };
    DirectKeysField failing(sink, mods);
    box.pack_start(failing, false, false);
    failing.show();
    failing.grab_focus();
    pump();
    // Sends by both routes, the key handler and inserted text. An exception let out of either
    // signal handler would end the process.
    pressKey(GDK_KEY_Up);
    g_signal_emit_by_name(failing.gobj(), "insert-at-cursor", "q");
    pump();
    // The fixed content is restored even though the send threw, so the field can take further
    // input.
    EXPECT_EQ(failing.get_text(), DirectKeysField::kContent);
}

}  // namespace
}  // namespace velmarin::shells
