// The composer and the command palette in a real GTK window: pastes from the
// display's CLIPBOARD, input-method commits, synthesised keys, the floating
// layer's geometry and the palette against the operator host on loopback.
#include <gtest/gtest.h>

#include "app/features/chat/composer_view.h"
#include "app/features/chat/tests/composer_support.h"
#include "app/features/commands/command_palette.h"
#include "app/features/shells/tests/view_support.h"
#include "app/models/text.h"
#include "app/providers/tests/chat_world.h"
#include "app/theme/theme_css.h"
#include "test_support/gtk_test_program.h"
#include "tests/support/src/loopback_area_kit.h"
#include "toolkit/ui/announcer.h"
#include "toolkit/ui/style.h"

namespace velmarin::chat {
namespace {

using namespace providers;
using namespace providers::testing;
namespace vt = velmarin::shells::test;
using test::HostApiFake;
using vt::pump;

// One character in the text buffer, four bytes in UTF-8 and two units in UTF-16, so a limit
// counted in units can fall in the middle of it.
const std::string kEmoji = "\xF0\x9F\x98\x80";

// Lengths here are UTF-16 units, not bytes: kEmoji gives 2 although its size() is 4. For the ASCII
// runs in these tests the two counts agree.
std::size_t units(const std::string& s) {
    return models::utf16Length(s);
}

// Holds one window with the thread above and the composer below. Tests act through keys, clicks
// and signals, then read the widgets, the provider state and what the fake host received. The bar
// and the palette are built by open(), so both pointers are null until then.
struct ComposerViewTest : ChatWorld {
    Gtk::Window window;
    ui::ViewHost frame{clock};
    Gtk::Box page{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Label thread{"thread"};
    std::unique_ptr<MessageInputBar> bar;
    std::unique_ptr<commands::CommandPaletteLayer> palette;
    std::shared_ptr<MentionInsertHandle> handle = std::make_shared<MentionInsertHandle>();
    std::vector<std::string> sent;

    ComposerViewTest() {
        auto list = overrides();
        list.insert(list.begin(), plainChatRepositoryProvider.overrideWithValue(repo));
        container = std::make_unique<state::ProviderContainer>(std::move(list));
        // Must be in place before chat() loads the conversation. It is the only message, and the
        // reply tests take it with messages->front().
        fake.messages["c1"] = {HostApiFake::message("m1", "c1", 1, "Can you check the logs?")};
        ui::installScreenCss(theme::velmarinTheme(theme::VelmarinTokens::light(), true));
        window.set_default_size(640, 480);
        page.pack_start(thread, true, true);
        frame.setContent(page);
        window.add(frame);
        // The announcement list is reached through free functions and is not owned by the fixture,
        // so lines from an earlier test could otherwise satisfy a check on back().
        ui::clearRecentAnnouncements();
    }
    // The palette and the bar were built with references to the container and the frame, so they
    // go first, while both still exist. The bar is null if a test stopped before building it.
    ~ComposerViewTest() override {
        palette.reset();
        if (bar) page.remove(*bar);
        bar.reset();
    }

    // Loads the thread first, then builds the bar and the palette, and ends with the caret in the
    // field so that typeKeys() works at once. GermanTexts builds its own bar because it needs
    // another language and a leading widget.
    void open() {
        chat();
        until([&] { return stateOf().load == ThreadLoad::loaded; }, "loaded");
        MessageInputBarOptions o;
        o.inputs.conversationId = "c1";
        // Receives plain messages only. Text that runs as a slash command ends up in
        // fake.commands, and the tests check both places to see which way it went.
        o.inputs.onSend = [this](std::string t) { sent.push_back(std::move(t)); };
        // The three names share their first letter, so typing "@s" is enough to open the mention
        // list.
        o.inputs.mentionCandidates = {{"scout", std::string("laptop"), true, true},
                                      {"scribe", std::nullopt, true, true},
                                      {"sage", std::nullopt, false, true}};
        // Gives the same name for any message, which is where "Replying to Ada" comes from.
        // GermanTexts leaves this callback out and gets the wording for a reply to oneself.
        o.inputs.replyAuthorName = [](const models::ChatMessage&) {
            return std::optional<std::string>("Ada");
        };
        o.inputs.mentionInsertHandle = handle;
        bar = std::make_unique<MessageInputBar>(*container, frame, &frame,
                                                l10n::AppLocalizations(l10n::Language::en),
                                                theme::VelmarinTokens::light(), std::move(o));
        page.pack_end(*bar, false, false);
        palette = std::make_unique<commands::CommandPaletteLayer>(
            *container, frame, l10n::AppLocalizations(l10n::Language::en),
            theme::VelmarinTokens::light(), "c1");
        // The field can take the focus only once it is on screen, so the window is shown and the
        // loop run before grab_focus().
        window.show_all();
        pump();
        bar->field().grab_focus();
        pump();
    }

    // Returns UTF-8 bytes, so size() on the result is not the length the limit uses. Use units()
    // for that.
    std::string text() { return bar->field().get_buffer()->get_text(true); }
    // Writes to the buffer directly, with no key, paste or input-method event. Tests that depend
    // on the caret place it themselves afterwards.
    void setText(const std::string& s) {
        bar->field().get_buffer()->set_text(s);
        pump(2);
    }
    // The event goes to the window, which hands it to whatever has the focus. The same helper
    // therefore types into the composer, the palette's search or its argument field.
    void key(guint keyval, guint state = 0) { vt::pressKey(window, keyval, state); }
    // The input method's own code point entry: Ctrl+Shift+U, the digits,
    // then space.
    void unicodeEntry(const std::string& hex) {
        // A key event carries the modifiers held just before it. Shift is let go first and still
        // shows both, then Control shows only itself, and the digits follow with none. The space
        // ends the entry and commits the character.
        const guint both = GDK_CONTROL_MASK | GDK_SHIFT_MASK;
        key(GDK_KEY_U, both);
        key(GDK_KEY_Shift_L, both);
        key(GDK_KEY_Control_L, GDK_CONTROL_MASK);
        typeKeys(hex + " ");
    }
    // Sends one key per byte, so it suits ASCII only. The cast keeps a byte above 127 from turning
    // negative where char is signed. Return, Tab and Escape go through key() instead.
    void typeKeys(const std::string& ascii) {
        for (char c : ascii)
            key(gdk_unicode_to_keyval(static_cast<unsigned char>(c)));
    }
    // False both for a widget that does not exist and for one that exists but is hidden, so a
    // check that something is gone accepts either.
    bool shown(const std::string& name) {
        Gtk::Widget* w = ui::findByName(window, name);
        return w != nullptr && w->get_is_drawable();
    }
    // A missing label yields a marker with its name, so a failed comparison says which widget was
    // absent.
    std::string labelText(const std::string& name) {
        auto* l = dynamic_cast<Gtk::Label*>(ui::findByName(window, name));
        return l ? l->get_text().raw() : "<missing " + name + ">";
    }
    std::string snack() {
        auto* w = dynamic_cast<Gtk::Label*>(ui::findByName(window, "snack-bar-text"));
        return w ? w->get_text().raw() : "";
    }
    // The bar and the floating widgets have different parents, so their own allocations cannot be
    // compared. This puts them all in the frame's coordinates, where y grows downwards.
    Gdk::Rectangle inHost(Gtk::Widget& w) {
        int x = 0, y = 0;
        w.translate_coordinates(frame, 0, 0, x, y);
        return Gdk::Rectangle(x, y, w.get_allocated_width(), w.get_allocated_height());
    }
    std::vector<std::string> systemLines() { return testing::systemLinesOf(stateOf()); }
};

// The limit is 16000 UTF-16 units, and it holds for a paste, an input-method commit and a line
// break alike. Text already in the field is kept and the incoming text gives way.
TEST_F(ComposerViewTest, PastesAndInputMethodCommitsAreCutBeforeTheyLand) {
    open();
    EXPECT_TRUE(shown("composer-send"));
    EXPECT_TRUE(shown("composer-hint"));
    auto clip = Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD);

    // 20000 units with a pair across the cut: the pair goes whole.
    clip->set_text(std::string(15999, 'a') + kEmoji + std::string(3999, 'b'));
    pump();
    // The same signal the paste shortcut raises. The clipboard answers through the main loop, so
    // the text arrives later and the test has to spin until it does.
    g_signal_emit_by_name(bar->field().gobj(), "paste-clipboard");
    ASSERT_TRUE(test::spinUntil([&] {
        pump(1);
        return !text().empty();
    }));
    // 15999 + 2 + 3999 makes 20000 units. A cut at 16000 would split the pair, so 15999 stay and 2
    // + 3999 = 4001 are dropped, the number in the notice.
    EXPECT_EQ(text(), std::string(15999, 'a'));
    EXPECT_EQ(bar->composer().value().text, text());
    EXPECT_FALSE(shown("composer-hint"));
    pump();
    EXPECT_EQ(snack(), "Paste shortened by 4001 characters");

    // 5000 at the start of 14000: the head of the paste stays, the caret
    // after it.
    setText(std::string(14000, 'x'));
    bar->field().get_buffer()->place_cursor(bar->field().get_buffer()->begin());
    clip->set_text(std::string(5000, 'p'));
    pump();
    g_signal_emit_by_name(bar->field().gobj(), "paste-clipboard");
    // The field already held text before this paste, so the wait is for the full length and not
    // merely for something to appear.
    ASSERT_TRUE(test::spinUntil([&] {
        pump(1);
        return units(text()) == 16000;
    }));
    // 16000 - 14000 leaves room for 2000 units, so 3000 of the 5000 are dropped. The caret offset
    // counts characters, which equals units here because the text is ASCII.
    EXPECT_EQ(text(), std::string(2000, 'p') + std::string(14000, 'x'));
    EXPECT_EQ(bar->field().get_buffer()->get_insert()->get_iter().get_offset(), 2000);
    pump();
    EXPECT_EQ(snack(), "Paste shortened by 3000 characters");  // replaced the first

    // An input-method commit (Ctrl+Shift+U 1f600 space) into 15999 units:
    // the pair does not fit and goes whole.
    setText(std::string(15999, 'c'));
    bar->field().get_buffer()->place_cursor(bar->field().get_buffer()->end());
    unicodeEntry("1f600");
    EXPECT_EQ(text(), std::string(15999, 'c'));
    pump();
    // Commits share the paste notice. The count is in units, so one refused emoji reads as 2.
    EXPECT_EQ(snack(), "Paste shortened by 2 characters");
    setText("");
    unicodeEntry("1f600");
    EXPECT_EQ(text(), kEmoji);  // with room it lands

    // Shift+Enter at 16000 inserts nothing; a plain Enter sends.
    setText(std::string(16000, 'd'));
    // A line break is one more unit and would make 16001. With room it does land, as the slash
    // test shows with "/echo two words".
    key(GDK_KEY_Return, GDK_SHIFT_MASK);
    EXPECT_EQ(units(text()), 16000u);
    key(GDK_KEY_Return);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], std::string(16000, 'd'));
    EXPECT_EQ(text(), "");
    EXPECT_TRUE(shown("composer-hint"));
}

TEST_F(ComposerViewTest, SlashSuggestionsByKeyAndTheSendButton) {
    // Together with echo this makes three matches for "/e", at indexes 0 to 2. The wrap-around
    // checks below depend on that number.
    testing::registerTwoMore(*container->read(commandRegistryProvider));
    open();
    typeKeys("/");
    EXPECT_TRUE(shown("slash-row:echo"));
    EXPECT_TRUE(shown("slash-row:ecology"));
    EXPECT_TRUE(shown("slash-row:eject"));
    vt::shoot(window, "composer-slash-suggestions");
    // The highlight starts at 0 and wraps at both ends: Up goes to 2, Down returns to 0. Tab then
    // takes row 0, which is echo.
    key(GDK_KEY_Up);
    EXPECT_EQ(bar->composer().slashIndex(), 2u);
    key(GDK_KEY_Down);
    EXPECT_EQ(bar->composer().slashIndex(), 0u);
    key(GDK_KEY_Tab);
    // Accepting writes the name and a space, six characters, with the caret behind them. What is
    // typed next becomes the arguments, and the list closes.
    EXPECT_EQ(text(), "/echo ");
    EXPECT_FALSE(shown("slash-row:echo"));
    EXPECT_EQ(bar->field().get_buffer()->get_insert()->get_iter().get_offset(), 6);
    typeKeys("two words");
    key(GDK_KEY_Return, GDK_SHIFT_MASK);
    EXPECT_EQ(text(), "/echo two words\n");
    auto* send = dynamic_cast<Gtk::Button*>(ui::findByName(window, "composer-send"));
    ASSERT_NE(send, nullptr);
    EXPECT_EQ(send->get_allocated_width(), 44);
    // The button treats a slash command as Enter would: it goes to the host and not to onSend. The
    // trailing line break is gone from the arguments in the request.
    send->clicked();
    until([&] { return fake.commands.size() == 1; }, "echo ran");
    EXPECT_EQ(jsonkit::write(fake.commands[0].body), R"({"name":"echo","args":"two words"})");
    EXPECT_EQ(text(), "");
    EXPECT_TRUE(sent.empty());

    typeKeys("/e");
    // Escape closes only the list. The typed text stays as it was.
    key(GDK_KEY_Escape);
    EXPECT_FALSE(shown("slash-row:echo"));
    EXPECT_EQ(text(), "/e");
}

// Without a suggestion, Tab and Shift+Tab move the focus on and type nothing:
// a keyboard user can leave the composer for the list and the thread.
TEST_F(ComposerViewTest, TabLeavesTheComposerAndTypesNothing) {
    open();
    // The cast gives both entries the type guint, which the braced list needs to deduce one
    // element type.
    for (guint state : {0u, static_cast<guint>(GDK_SHIFT_MASK)}) {
        // The Tab of the first round moved the focus away, so each round takes it back. "hi" opens
        // no suggestion list, which would otherwise claim the key.
        bar->field().grab_focus();
        pump();
        setText("hi");
        key(GDK_KEY_Tab, state);
        pump();
        EXPECT_EQ(text(), "hi") << state;
        EXPECT_FALSE(bar->field().has_focus()) << state;
    }
}

TEST_F(ComposerViewTest, TheFieldGrowsToEightLinesThenScrollsWithTheWheel) {
    open();
    ComposerFieldBox& box = bar->fieldBox();
    auto adjustment = box.vadjustment();
    // Builds n numbered lines joined by n - 1 line breaks, with none at the end.
    auto lines = [](int n) {
        std::string s = "line 1";
        for (int i = 2; i <= n; ++i)
            s += "\nline " + std::to_string(i);
        return s;
    };
    // The field lays its lines out in idles: each step waits for the height
    // it should reach.
    auto height = [&] { return box.get_allocated_height(); };
    // Heights depend on the font, so they are compared with each other and with the box's own
    // limits. This one is also the height the box must return to at the end.
    const int empty = height();
    EXPECT_GE(empty, box.minimumHeight());
    setText(lines(3));
    until([&] { return height() > empty; }, "three lines taller than one");
    const int three = height();
    setText(lines(7));
    until([&] { return height() > three; }, "seven lines taller than three");
    EXPECT_LT(height(), box.maximumHeight());
    // When the adjustment's upper bound equals the box height, the whole text is in view and there
    // is nothing to scroll.
    until([&] { return adjustment->get_upper() == height(); }, "seven lines laid out");
    EXPECT_FALSE(box.overflows());
    EXPECT_EQ(box.indicator(), nullptr);  // nothing to scroll yet

    // Past eight lines the box stays and the field scrolls: typing at the
    // end keeps the caret in view.
    setText(lines(30));
    bar->field().get_buffer()->place_cursor(bar->field().get_buffer()->end());
    typeKeys("x");
    until([&] { return height() == box.maximumHeight() && box.overflows(); }, "thirty lines");
    Gdk::Rectangle caret, visible;
    // Both rectangles are in buffer coordinates, so they compare directly without a conversion for
    // the scroll position.
    bar->field().get_iter_location(bar->field().get_buffer()->get_insert()->get_iter(), caret);
    bar->field().get_visible_rect(visible);
    EXPECT_GE(caret.get_y(), visible.get_y());
    EXPECT_LE(caret.get_y() + caret.get_height(), visible.get_y() + visible.get_height());
    EXPECT_GT(adjustment->get_value(), 0);
    // The indicator is null until the text first overflows. After that it stays and is only
    // hidden, as the last check of this test shows.
    ASSERT_NE(box.indicator(), nullptr);
    EXPECT_TRUE(box.indicator()->get_visible());
    EXPECT_EQ(box.indicator()->get_adjustment(), adjustment);

    // The wheel moves it up and down within its bounds.
    const double typed = adjustment->get_value();
    auto wheel = [&](GdkScrollDirection direction, int times) {
        for (int i = 0; i < times; ++i) {
            GdkEvent* e = vt::pointerEvent(GDK_SCROLL, bar->field(), 20, 20);
            e->scroll.direction = direction;
            vt::deliver(e);
        }
    };
    // The indicator fades a second after the text last moved.
    advance(std::chrono::milliseconds(1100));
    EXPECT_FALSE(box.indicator()->get_visible());
    wheel(GDK_SCROLL_UP, 1);
    EXPECT_LT(adjustment->get_value(), typed);
    // Any movement of the text brings the faded indicator back, here a single wheel step.
    EXPECT_TRUE(box.indicator()->get_is_drawable());
    // At the field's right edge, as tall as the field.
    int x = -1, y = -1;
    ASSERT_TRUE(box.indicator()->translate_coordinates(bar->field(), 0, 0, x, y));
    EXPECT_EQ(x + box.indicator()->get_allocated_width(), bar->field().get_allocated_width());
    EXPECT_EQ(y, 0);
    EXPECT_EQ(box.indicator()->get_allocated_height(), bar->field().get_allocated_height());
    vt::shoot(window, "composer-thirty-lines");
    // Fifty steps are more than thirty lines need, so this checks that the value stops at the
    // bound.
    wheel(GDK_SCROLL_UP, 50);
    EXPECT_EQ(adjustment->get_value(), adjustment->get_lower());
    wheel(GDK_SCROLL_DOWN, 50);
    // The largest value is the upper bound less one page, since the value marks the top of the
    // visible part.
    EXPECT_EQ(adjustment->get_value(), adjustment->get_upper() - adjustment->get_page_size());

    // Back to one line: the box shrinks and the indicator goes.
    setText("short");
    until([&] { return height() == empty; }, "one line again");
    EXPECT_FALSE(box.overflows());
    EXPECT_FALSE(box.indicator()->get_visible());
}

TEST_F(ComposerViewTest, TheReplyStripAndMentionListFloatAboveTheBar) {
    open();
    typeKeys("@s");
    ASSERT_TRUE(shown("mention-suggestions"));
    const Gdk::Rectangle barBox = inHost(*bar);
    const Gdk::Rectangle without = inHost(*bar->mentionList());
    EXPECT_EQ(without.get_x(), barBox.get_x());
    EXPECT_EQ(without.get_width(), barBox.get_width());
    // With no reply strip, the list's lower edge sits kMentionListGap above the bar.
    EXPECT_EQ(without.get_y() + without.get_height(), barBox.get_y() - kMentionListGap);

    auto notifier = chat();
    notifier->startReply(stateOf().messages->front(), owner);
    pump();
    ASSERT_TRUE(shown("reply-strip"));
    const Gdk::Rectangle strip = inHost(*bar->replyStrip());
    EXPECT_EQ(strip.get_y() + strip.get_height(), barBox.get_y());
    EXPECT_EQ(strip.get_height(), kReplyStripHeight);
    EXPECT_EQ(strip.get_width(), barBox.get_width());
    EXPECT_EQ(strip.get_x(), barBox.get_x());
    const Gdk::Rectangle with = inHost(*bar->mentionList());
    // The strip takes its place directly on the bar and the list moves up by exactly the strip's
    // height, so the gap below the list is unchanged.
    EXPECT_EQ(without.get_y() - with.get_y(), kReplyStripHeight);
    // is_focus() asks which widget the window would give keys to. Unlike has_focus() it does not
    // need the window itself to be active.
    EXPECT_TRUE(bar->field().is_focus());
    // An assertion and not an expectation, because back() on an empty list is undefined.
    ASSERT_FALSE(ui::recentAnnouncements().empty());
    EXPECT_EQ(ui::recentAnnouncements().back(), "Replying to Ada");
    vt::shoot(window, "composer-reply-and-mentions");

    // A click on a suggestion keeps the field's focus.
    auto* row = ui::findByName(window, "mention-row:scribe");
    ASSERT_NE(row, nullptr);
    vt::deliver(vt::pointerEvent(GDK_BUTTON_PRESS, *row, 5, 5));
    vt::deliver(vt::pointerEvent(GDK_BUTTON_RELEASE, *row, 5, 5));
    // The pick replaces the typed "@s" with the full name and a space, so the next word can follow
    // at once.
    EXPECT_EQ(text(), "@scribe ");
    auto buffer = bar->field().get_buffer();
    auto tag = buffer->get_tag_table()->lookup("composer-mention");
    ASSERT_TRUE(tag);
    EXPECT_TRUE(buffer->get_iter_at_offset(0).has_tag(tag));  // a known name is coloured
    // "@scribe" covers offsets 0 to 6. Offset 7 is the space, which must stay uncoloured.
    EXPECT_TRUE(buffer->get_iter_at_offset(6).has_tag(tag));
    EXPECT_FALSE(buffer->get_iter_at_offset(7).has_tag(tag));
    EXPECT_TRUE(bar->field().is_focus());
    EXPECT_FALSE(shown("mention-suggestions"));

    auto* close = dynamic_cast<Gtk::Button*>(ui::findByName(window, "reply-strip-close"));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->get_tooltip_text(), "Cancel reply");
    close->clicked();
    pump();
    EXPECT_FALSE(stateOf().replyTarget);
    EXPECT_FALSE(shown("reply-strip"));
    EXPECT_EQ(ui::recentAnnouncements().back(), "Reply cancelled");
    EXPECT_TRUE(bar->field().is_focus());
}

TEST_F(ComposerViewTest, ThePaletteFindsPicksAsksAndRuns) {
    testing::registerTwoMore(*container->read(commandRegistryProvider));
    open();
    // The braces zero the whole event, and only the key and its modifier are filled in. It is
    // handed straight to the toggle function, so the window's key routing plays no part.
    GdkEventKey ctrlK{};
    ctrlK.keyval = GDK_KEY_k;
    ctrlK.state = GDK_CONTROL_MASK;
    EXPECT_TRUE(commands::toggleCommandPaletteKey(*container, ctrlK));
    pump();
    ASSERT_NE(palette->palette(), nullptr);
    EXPECT_TRUE(shown("command-palette"));
    // The search takes the focus when the palette opens, so the keys typed below reach it and not
    // the composer.
    EXPECT_TRUE(palette->palette()->search().is_focus());
    EXPECT_EQ(palette->palette()->search().get_placeholder_text(), "Type a command…");

    typeKeys("zzz");
    EXPECT_TRUE(shown("command-palette-empty"));
    // With no match there is nothing to pick, and Enter leaves the palette in its search step.
    key(GDK_KEY_Return);
    EXPECT_FALSE(palette->palette()->picked());
    palette->palette()->search().set_text("");
    pump(2);
    EXPECT_TRUE(shown("command-palette-row:eject"));
    key(GDK_KEY_Up);
    EXPECT_EQ(palette->palette()->highlighted(), 2u);
    key(GDK_KEY_Down);
    EXPECT_EQ(palette->palette()->highlighted(), 0u);
    // Moves the highlight to 1, so the reset to 0 after typing is a visible change.
    key(GDK_KEY_Down);
    vt::shoot(window, "command-palette-search");
    typeKeys("e");  // typing highlights the first result again
    EXPECT_EQ(palette->palette()->highlighted(), 0u);
    // "ech" fits echo but not ecology or eject. Echo takes an argument, so Enter leads to the
    // second step instead of running it.
    palette->palette()->search().set_text("ech");
    key(GDK_KEY_Return);
    ASSERT_TRUE(palette->palette()->picked());
    EXPECT_TRUE(shown("command-palette-arg"));
    EXPECT_TRUE(palette->palette()->argument().is_focus());
    EXPECT_EQ(palette->palette()->argument().get_placeholder_text(),
              "what the operator should say back");
    typeKeys("   ");
    key(GDK_KEY_Return);  // blank: refused
    EXPECT_TRUE(shown("command-palette-arg"));
    vt::shoot(window, "command-palette-argument");
    // Escape in the argument step closes the whole palette rather than going back to the search,
    // and nothing is sent to the host.
    key(GDK_KEY_Escape);
    EXPECT_FALSE(container->read(commandPaletteVisibleProvider));
    EXPECT_EQ(palette->palette(), nullptr);
    EXPECT_TRUE(fake.commands.empty());

    commands::toggleCommandPaletteKey(*container, ctrlK);
    pump();
    ASSERT_NE(palette->palette(), nullptr);
    EXPECT_FALSE(palette->palette()->picked());  // a new one starts in search
    typeKeys("echo");
    key(GDK_KEY_Return);
    typeKeys("hello");
    key(GDK_KEY_Return);
    // The palette is gone as soon as Enter is handled. The request is awaited separately.
    EXPECT_EQ(palette->palette(), nullptr);
    until([&] { return fake.commands.size() == 1; }, "palette ran echo");
    EXPECT_EQ(jsonkit::write(fake.commands[0].body), R"({"name":"echo","args":"hello"})");

    // A command without arguments runs straight from the search.
    commands::toggleCommandPaletteKey(*container, ctrlK);
    pump();
    typeKeys("eject");
    key(GDK_KEY_Return);
    EXPECT_EQ(palette->palette(), nullptr);
    // The fake host's list grows over the whole test, so this second command makes the count 2.
    until([&] { return fake.commands.size() == 2; }, "eject ran");

    // Replaces the route that answered until now, so it has to come after the runs that should
    // succeed. The wait below is for the line in the thread and not for a count of commands.
    host.on("POST", "/v1/chat/conversations/:id/commands",
            test::errorReply(500, "internal", "operator away"));
    commands::toggleCommandPaletteKey(*container, ctrlK);
    pump();
    typeKeys("echo");
    key(GDK_KEY_Return);
    typeKeys("again");
    key(GDK_KEY_Return);
    until([&] { return !systemLines().empty(); }, "failure line");
    // rfind with position 0 looks only at the start, so a result of 0 means the line begins with
    // this text.
    EXPECT_EQ(systemLines().back().rfind("/echo failed: ", 0), 0u);
    EXPECT_NE(systemLines().back().find("operator away"), std::string::npos);
}

TEST_F(ComposerViewTest, GermanTexts) {
    chat();
    until([&] { return stateOf().load == ThreadLoad::loaded; }, "loaded");
    const l10n::AppLocalizations de(l10n::Language::de);
    MessageInputBarOptions o;
    o.inputs.conversationId = "c1";
    // An agent conversation leads with the location button.
    std::shared_ptr<state::ProviderContainer> shared(container.get(),
                                                     [](state::ProviderContainer*) {});
    // The deleter above does nothing because the fixture still owns the container. With an
    // ordinary one, the last copy of shared would delete it a second time.
    models::Conversation home, agent;
    home.counterpartyKind = "home";
    agent.isAgent = true;
    // Only the agent conversation gets a leading widget. For the home conversation the result is
    // null.
    EXPECT_EQ(composerLeadingFor(shared, de, home, &frame, {}, [](std::string) {}), nullptr);
    o.leading = composerLeadingFor(shared, de, agent, &frame, {}, [](std::string) {});
    ASSERT_NE(o.leading, nullptr);
    bar = std::make_unique<MessageInputBar>(*container, frame, &frame, de,
                                            theme::VelmarinTokens::light(), std::move(o));
    page.pack_end(*bar, false, false);
    palette = std::make_unique<commands::CommandPaletteLayer>(*container, frame, de,
                                                              theme::VelmarinTokens::light(), "c1");
    window.show_all();
    pump();
    EXPECT_EQ(labelText("composer-hint"), "Nachricht oder /Befehl eingeben");
    // The field's accessible is made when first asked for, named then.
    EXPECT_EQ(bar->field().get_accessible()->get_name(), "Nachricht oder /Befehl eingeben");
    Gtk::Widget* leading = ui::findByName(*bar, "agent-send-location-box");
    ASSERT_NE(leading, nullptr);
    // Both positions are taken in the bar's coordinates, so comparing x shows the order on screen.
    int lx = 0, ly = 0, fx = 0, fy = 0;
    leading->translate_coordinates(*bar, 0, 0, lx, ly);
    bar->field().translate_coordinates(*bar, 0, 0, fx, fy);
    EXPECT_LT(lx, fx);  // before the field
    chat()->startReply(stateOf().messages->front(), owner);
    pump();
    EXPECT_EQ(ui::recentAnnouncements().back(), "Antwort an dich selbst");
    // Opens the palette through the provider that the shortcut toggles, without a key event.
    container->read(commandPaletteVisibleProvider.notifier())->setState(true);
    pump();
    ASSERT_NE(palette->palette(), nullptr);
    EXPECT_EQ(palette->palette()->search().get_placeholder_text(), "Befehl eingeben…");
    palette->palette()->search().set_text("zzz");
    pump(2);
    EXPECT_EQ(labelText("command-palette-empty"), "Keine passenden Befehle");
    // These three texts are read from the localisation object itself, with no widget involved. The
    // count is passed as a string.
    EXPECT_EQ(de.composerPasteShortened("3"), "Einfügen um 3 Zeichen gekürzt");
    EXPECT_EQ(de.composerReplyingTo("Ada"), "Antwort an Ada");
    EXPECT_EQ(de.composerReplyCancelled(), "Antwort abgebrochen");
}

}  // namespace
}  // namespace velmarin::chat

namespace {
// The built-in input method, whatever the machine's default.
const velmarin::test::ProgramStep simpleInput(velmarin::test::ProgramStage::afterToolkit, [] {
    // The default settings exist only once GTK has a display, hence the stage after the toolkit is
    // up. unicodeEntry() relies on this module, which handles Ctrl+Shift+U itself.
    Gtk::Settings::get_default()->property_gtk_im_module() = "gtk-im-context-simple";
});
}  // namespace
