// The talk key in the real composer under Xvfb, over the real transmitter
// and chat state, the loopback floor, espeak-ng speech as the microphone
// and the fake clock; presses, moves, releases and grab breaks are GDK
// events on the key's window. Also the talk button and the talk pad.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "app/features/chat/composer_view.h"
#include "app/features/ptt/composer_talk_control_view.h"
#include "app/features/ptt/ptt_pad_sheet.h"
#include "app/features/ptt/tests/talk_world.h"
#include "app/features/shells/tests/view_support.h"
#include "app/features/tests/view_support.h"
#include "app/routing/app_router.h"
#include "app/theme/theme_css.h"
#include "test_support/gtk_test_program.h"
#include "toolkit/ui/style.h"

namespace velmarin::ptt {
namespace {

using namespace std::chrono_literals;
namespace vt = velmarin::shells::test;
namespace ft = velmarin::features::viewtest;

// Keeps the cues as names in call order, so a test compares the whole list and also catches a cue
// that is extra, repeated or out of turn.
struct RecordingFeedback : PttFeedback {
    std::vector<std::string> played;
    void talkPermit() override { played.push_back("talkPermit"); }
    void busy() override { played.push_back("busy"); }
    void preempted() override { played.push_back("preempted"); }
};

// Reads the name from the ATK object, which is what a screen reader gets, and not the text painted
// on the widget.
std::string spokenName(Gtk::Widget& w) {
    return w.get_accessible()->get_name();
}

// Fixture with the composer inside a ViewHost in a real window. The control is held here apart
// from the key widget, because the composer replaces the key when the text changes while the
// control carries on. The destructor body and these members go before the TalkWorld base, so the
// widgets are gone before the provider container they read from is released.
struct TalkKeyViewTest : testing::TalkWorld {
    Gtk::Window window;
    std::unique_ptr<ui::ViewHost> frame;
    Gtk::Box page{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Label thread{"thread"};
    std::unique_ptr<chat::MessageInputBar> bar;
    std::shared_ptr<ComposerTalkControl> control;
    std::shared_ptr<RecordingFeedback> feedback = std::make_shared<RecordingFeedback>();
    std::vector<std::string> sent;
    std::filesystem::path dir;

    // Builds only the frame and a placeholder thread. The composer needs running providers, so it
    // waits for open(). The light theme is set here because the expected pixel colours belong to
    // it.
    TalkKeyViewTest() {
        ft::lightTheme();
        frame = std::make_unique<ui::ViewHost>(clock);
        window.set_default_size(480, 560);
        page.pack_start(thread, true, true);
        frame->setContent(page);
        window.add(*frame);
    }
    // The bar is taken out of the page before it is destroyed, and the control goes after the bar
    // that uses it. The pump then lets pending GTK work run while the window and frame still
    // exist.
    ~TalkKeyViewTest() override {
        if (bar) page.remove(*bar);
        bar.reset();
        control.reset();
        vt::pump();
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }

    // Speech from espeak-ng through GStreamer as the microphone.
    bool speech() {
        // The shell's exit status tells whether the program is installed; when it isn't, the
        // caller skips the test.
        if (std::system("command -v espeak-ng >/dev/null") != 0) return false;
        // The process id keeps test programs running side by side out of each other's directory.
        // From here on dir is not empty, so the destructor removes it even if the synthesis below
        // fails.
        dir =
            std::filesystem::temp_directory_path() / ("velmarin_talk_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        auto phrase = dir / "phrase.wav";
        if (std::system(("espeak-ng -s 190 -w '" + phrase.string() +
                         "' 'Unit four, holding at the north gate.'")
                            .c_str()) != 0)
            return false;
        // The recorder factory in TalkWorld looks at gstSource when a recorder is made, so
        // speech() has to run before the press. With a source set no memory recorder is added to
        // mics, and micOpen() then stays false.
        gstSource = "filesrc location=" + phrase.string() + " ! wavparse";
        return true;
    }

    // Starts the providers, opens the floor session, then builds the control and the composer
    // around it, in that order, since each step uses the one before. Call it once per test, after
    // speech() if that is needed; sent text lands in the sent list.
    void open(models::Conversation c = testing::conversationNamed("c1", "Ann"),
              bool session = true) {
        auto providers = start();
        if (session) openSession(c.id);
        chat::MessageInputBarOptions o;
        o.inputs.conversationId = c.id;
        o.inputs.onSend = [this](std::string t) { sent.push_back(std::move(t)); };
        // The builder hands over two things: the control, kept for the tests to question, and the
        // build callback with which the composer makes its key.
        TalkKeyBuilder builder = composerTalkControlBuilder(
            {providers, frame.get(), c, l10n::AppLocalizations(l10n::Language::en),
             theme::VelmarinTokens::light(), clock, feedback});
        control = builder.control;
        o.talkControlBuilder = builder.build;
        bar = std::make_unique<chat::MessageInputBar>(*providers, *frame, frame.get(),
                                                      l10n::AppLocalizations(l10n::Language::en),
                                                      theme::VelmarinTokens::light(), std::move(o));
        page.pack_end(*bar, false, false);
        // The key must be shown and laid out before it has a GDK window for events and pixels to
        // read, hence the pump after show_all.
        window.show_all();
        vt::pump();
    }
    // Looks the key up afresh on each call. Don't keep the reference across type(), because the
    // composer may have built a new key by then.
    Gtk::Widget& key() {
        Gtk::Widget* k = ui::findByName(window, "composer-talk-key");
        EXPECT_NE(k, nullptr);
        return *k;
    }
    void type(const std::string& text) {
        bar->field().get_buffer()->set_text(text);
        vt::pump();
    }
    // Presses at the point where release() lets go by default, so the two together make a press
    // without travel. Running the async queue afterwards lets the work started by the event get
    // going before the next step.
    void press() {
        vt::deliver(vt::pointerEvent(GDK_BUTTON_PRESS, key(), 22, 22));
        async::runUntilIdle();
    }
    // Moves in four steps, as a real pointer would, and not in one jump. For moveBy(0, -50) the y
    // values are 9.5, -3, -15.5 and -28; a negative y lies above the key, whose own coordinates
    // these are.
    void moveBy(double dx, double dy) {
        for (int i = 1; i <= 4; ++i)
            vt::deliver(
                vt::pointerEvent(GDK_MOTION_NOTIFY, key(), 22 + dx * i / 4, 22 + dy * i / 4));
        async::runUntilIdle();
    }
    void release(double x = 22, double y = 22) {
        vt::deliver(vt::pointerEvent(GDK_BUTTON_RELEASE, key(), x, y));
        async::runUntilIdle();
    }
    // Builds the event by hand to imitate the pointer being taken away in the middle of a press.
    // Freeing a GDK event drops a reference on its window, so the event is given one of its own.
    void breakGrab() {
        GdkEvent* e = gdk_event_new(GDK_GRAB_BROKEN);
        e->grab_broken.window = GDK_WINDOW(g_object_ref(key().get_window()->gobj()));
        e->grab_broken.send_event = TRUE;
        gdk_event_set_device(e, vt::pointer());
        vt::deliver(e);
        async::runUntilIdle();
    }
    // Samples near the left edge, three pixels in, at the height of the presses.
    uint32_t keyFill() { return ft::pixelAt(key(), 3, 22); }
    // Waits on the state the control reports, pumping GTK between checks so that the widgets can
    // follow. The text names the wait.
    void settleOn(PttButtonState s, const char* what) {
        until(
            [&] {
                vt::pump(1);
                return control->display() == s;
            },
            what);
    }
    // Returns an empty string while there is no snack bar, so a test can poll until the text
    // appears.
    std::string notice() {
        Gtk::Widget* bar = frame->snackBar();
        return bar ? ft::textOf(*bar, "snack-bar-text") : "";
    }
};

// With an empty field the key talks; with text in it the same place offers Send and takes another
// fill. A short press on it must send the text and make no key request to the floor.
TEST_F(TalkKeyViewTest, TheKeysRolesAndATapThatSends) {
    open();
    EXPECT_EQ(spokenName(key()), "HOLD TO TALK");
    EXPECT_EQ(key().get_accessible()->get_role(), Atk::ROLE_PUSH_BUTTON);
    EXPECT_EQ(key().get_tooltip_text(), "HOLD TO TALK");
    EXPECT_EQ(keyFill(), 0x2F6DB0u);
    ft::saveShot(window, "TalkKey-talk");
    type("on my way");
    EXPECT_EQ(spokenName(key()), "Hold Send to talk");
    EXPECT_EQ(keyFill(), 0x0F8A72u);
    ft::saveShot(window, "TalkKey-hold-send");
    press();
    // Short enough to count as a tap. The hold test below advances 300 ms with text in the field
    // and goes on air.
    advance(100ms);
    release();
    vt::pump();
    EXPECT_EQ(sent, std::vector<std::string>{"on my way"});
    EXPECT_EQ(keys(), 0u);
}

TEST_F(TalkKeyViewTest, TheKeyShowsWhenItHoldsTheKeyboardFocus) {
    open();
    const uint32_t fill = 0x2F6DB0u, ring = 0x0F8A72u;
    EXPECT_EQ(ft::pixelAt(key(), 1, 22), fill);
    vt::activateWindow(window);
    // GTK draws focus only while the window's focus-visible flag is set, so it is set here to make
    // the ring appear.
    gtk_window_set_focus_visible(window.gobj(), TRUE);
    bar->field().grab_focus();
    vt::pressKey(window, GDK_KEY_Tab);  // from the field to the key
    ASSERT_TRUE(key().has_focus());
    // One pixel in lies on the ring and five pixels in lies on the fill again, so the pair shows a
    // ring and not a recoloured key.
    EXPECT_EQ(ft::pixelAt(key(), 1, 22), ring);
    EXPECT_EQ(ft::pixelAt(key(), 5, 22), fill);  // inside the gap
    ft::saveShot(window, "TalkKey-focused");
    bar->field().grab_focus();
    EXPECT_EQ(ft::pixelAt(key(), 1, 22), fill);
}

// The field holds a draft, so this press could still become a tap that sends. Held long enough it
// must talk instead, post one burst on release and leave the draft unsent and untouched.
TEST_F(TalkKeyViewTest, AHoldShowsOnAirAndTheReleasePostsOneBurst) {
    if (!speech()) GTEST_SKIP() << "espeak-ng makes the speech";
    open();
    type("draft");
    press();
    // With text in the field the press has to last before it becomes a hold. The tests with an
    // empty field wait for the state without advancing the clock first.
    advance(300ms);
    settleOn(PttButtonState::transmitting, "on air");
    ASSERT_TRUE(ft::shown(window, "ptt-hold-overlay"));
    EXPECT_EQ(ft::textOf(window, "ptt-button-label"), "ON AIR");
    ft::saveShot(window, "TalkKey-hold-overlay");
    // The overlay lets the pointer through to the key.
    EXPECT_TRUE(gtk_overlay_get_overlay_pass_through(
        frame->gobj(), ui::findByName(window, "ptt-hold-overlay")->gobj()));
    EXPECT_EQ(feedback->played, std::vector<std::string>{"talkPermit"});
    release();
    until(
        [&] {
            vt::pump(1);
            return bursts().size() == 1;
        },
        "one burst");
    EXPECT_FALSE(ft::shown(window, "ptt-hold-overlay"));
    // The lower bound is well above the 300 ms advanced here, so a burst holding only a scrap of
    // the phrase would fail.
    EXPECT_GT(bursts()[0]["duration_ms"].get<int64_t>(), 1000);
    EXPECT_EQ(bar->field().get_buffer()->get_text(), "draft");
    EXPECT_TRUE(sent.empty());
}

TEST_F(TalkKeyViewTest, BusyShowsTheWarningFill) {
    open();
    // The reply is queued before the press, because the press itself sends the key request that
    // takes it. A 409 means the floor is held by someone else.
    floor.keyReplies.push_back(test::Reply::status(409));
    press();
    settleOn(PttButtonState::busy, "busy");
    EXPECT_EQ(ft::textOf(window, "ptt-button-label"), "BUSY");
    // The fill is checked by name as well as by pixel, since the scrim changes the colour that is
    // painted.
    EXPECT_EQ(control->fill(), TalkKeyFill::warning);
    EXPECT_EQ(keyFill(), 0x603A1Au);  // the warning fill under the overlay's scrim
    ft::saveShot(window, "TalkKey-busy");
    release();
    settleOn(PttButtonState::idle, "idle");
    EXPECT_EQ(feedback->played, std::vector<std::string>{"busy"});
}

TEST_F(TalkKeyViewTest, ASwipeUpSendsWhatWasSaidAndPushesThePad) {
    if (!speech()) GTEST_SKIP() << "espeak-ng makes the speech";
    open();
    auto router = shared->read(routing::appRouterProvider);
    // Counted before the press, so that the wait below can ask for exactly one page more.
    const std::size_t pages = router->pages().size();
    press();
    settleOn(PttButtonState::transmitting, "on air");
    moveBy(0, -50);
    // Lets go where moveBy ended: 22 - 50 = -28.
    release(22, -28);
    until(
        [&] {
            vt::pump(1);
            // Waits for both results together, so the test doesn't depend on whether the send or
            // the push comes first.
            return bursts().size() == 1 && router->pages().size() == pages + 1;
        },
        "sent and pushed");
    EXPECT_TRUE(control->padOpen());
    EXPECT_EQ(router->pages().back().name, "PttPadSheet");
}

// Losing the grab is not a release: the transmission ends as cut off and is held back until the
// user picks the action in the notice.
TEST_F(TalkKeyViewTest, AGrabBreakOffersSendAnyway) {
    if (!speech()) GTEST_SKIP() << "espeak-ng makes the speech";
    open();
    press();
    settleOn(PttButtonState::transmitting, "on air");
    breakGrab();
    settleOn(PttButtonState::preempted, "cut off");
    until(
        [&] {
            vt::pump(1);
            return !notice().empty();
        },
        "notice");
    EXPECT_EQ(notice(), "Your transmission was cut short — it wasn't sent.");
    EXPECT_EQ(ft::textOf(*frame->snackBar(), "talk-notice-action"), "Send anyway");
    ft::saveShot(window, "TalkKey-send-anyway");
    advance(15s);  // it stays until acted on
    ASSERT_NE(frame->snackBar(), nullptr);
    EXPECT_EQ(control->fill(), TalkKeyFill::info);
    dynamic_cast<Gtk::Button*>(ui::findByName(*frame->snackBar(), "talk-notice-action"))->clicked();
    until(
        [&] {
            vt::pump(1);
            return bursts().size() == 1;
        },
        "sent anyway");
    EXPECT_FALSE(bursts()[0].contains("envelope"));
}

TEST_F(TalkKeyViewTest, AFailedSendShowsTheMutedFillAndRetry) {
    if (!speech()) GTEST_SKIP() << "espeak-ng makes the speech";
    open();
    // Only the posting of messages is made to fail. The floor still grants the key, so the press
    // gets on air and the failure comes at the send after release.
    host.on("POST", "/v1/chat/conversations/:id/messages",
            [](const test::HandlerRequest&) { return test::Reply::status(500); });
    press();
    settleOn(PttButtonState::transmitting, "on air");
    release();
    settleOn(PttButtonState::offline, "failed");
    until(
        [&] {
            vt::pump(1);
            return !notice().empty();
        },
        "notice");
    EXPECT_EQ(notice(), "The transmission could not be sent.");
    EXPECT_EQ(ft::textOf(*frame->snackBar(), "talk-notice-action"), "Retry");
    EXPECT_EQ(control->fill(), TalkKeyFill::muted);
    ft::saveShot(window, "TalkKey-retry");
}

// Changing the text replaces the key under the pointer, so the old widget can't be counted on to
// see the release. The control has to end the press itself: give the floor back once and close the
// microphone.
TEST_F(TalkKeyViewTest, TypingDuringAPressEndsItWithTheOldKey) {
    open();
    press();
    settleOn(PttButtonState::transmitting, "on air");
    type("x");  // the composer builds a new key
    until(
        [&] {
            vt::pump(1);
            return !control->active() && releases() == 1 && !micOpen();
        },
        "the press ended");
    EXPECT_EQ(spokenName(key()), "Hold Send to talk");
    EXPECT_FALSE(ft::shown(window, "ptt-hold-overlay"));
}

// The "home" kind turns talking off for the key. Even 400 ms, longer than the hold that goes on
// air elsewhere, ends in a plain send on release.
TEST_F(TalkKeyViewTest, AHomeConversationShowsSendAndAsksNoFloor) {
    open(testing::conversationNamed("h1", "Kitchen", "home"));
    EXPECT_EQ(spokenName(key()), "Send");
    type("lights on");
    press();
    advance(400ms);
    release();
    vt::pump();
    EXPECT_EQ(sent, std::vector<std::string>{"lights on"});
    EXPECT_EQ(keys(), 0u);
    EXPECT_FALSE(ft::shown(window, "ptt-hold-overlay"));
}

// Builds the button directly, without the composer, once per state and language. Idle has no
// visible hint, so its spoken name uses a fallback: "HOLD TO TALK. Press and hold to transmit."
TEST_F(TalkKeyViewTest, TheButtonsStatesInBothLanguagesAndItsFeedback) {
    struct Case {
        PttButtonState state;
        const char *label, *hint, *labelDe;
    } cases[] = {
        {PttButtonState::idle, "HOLD TO TALK", "", "ZUM SPRECHEN HALTEN"},
        {PttButtonState::transmitting, "ON AIR", "You have the channel. Release when you're done.",
         "AUF SENDUNG"},
        {PttButtonState::busy, "BUSY", "Someone else is talking. Try again in a moment.", "BELEGT"},
        {PttButtonState::preempted, "CUT OFF",
         "A priority call took the channel. Your transmission wasn't sent.", "ABGEBROCHEN"},
        {PttButtonState::offline, "NO LINK", "Can't reach your velmarin. Check your connection.",
         "KEINE VERBINDUNG"},
        {PttButtonState::micDenied, "NO MIC",
         "Velmarin needs the microphone to transmit. Turn it on in Settings.", "KEIN MIKRO"},
    };
    const auto roles = theme::SchemeRoles::light();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PttButtonProps props;
        props.state = c.state;
        PttButton en(l10n::AppLocalizations(l10n::Language::en), roles, props);
        EXPECT_EQ(ft::textOf(en, "ptt-button-label"), c.label);
        EXPECT_EQ(ft::textOf(en, "ptt-button-hint"), c.hint);
        EXPECT_EQ(spokenName(en.circle()),
                  std::string(c.label) + ". " + (*c.hint ? c.hint : "Press and hold to transmit."));
        EXPECT_EQ(ui::findByName(en, "ptt-priority"), nullptr);
        PttButton de(l10n::AppLocalizations(l10n::Language::de), roles, props);
        EXPECT_EQ(ft::textOf(de, "ptt-button-label"), c.labelDe);
    }
    l10n::AppLocalizations de(l10n::Language::de);
    EXPECT_EQ(pttSpokenLabel(PttButtonState::idle, de),
              "ZUM SPRECHEN HALTEN. Zum Senden gedrückt halten.");
    EXPECT_EQ(pttSpokenLabel(PttButtonState::busy, de),
              "BELEGT. Jemand anderes spricht gerade. Gleich nochmal versuchen.");

    // Feedback once per change of state, from the first state on.
    PttButtonProps props;
    props.state = PttButtonState::transmitting;
    props.feedback = feedback;
    PttButton button(l10n::AppLocalizations(l10n::Language::en), roles, props);
    // The constructor already plays talkPermit, so the first update, to the same state, adds
    // nothing. Busy and the first micDenied each play busy, the repeated micDenied is no change,
    // idle is silent, preempted plays its own cue and offline is silent.
    for (PttButtonState s :
         {PttButtonState::transmitting, PttButtonState::busy, PttButtonState::micDenied,
          PttButtonState::micDenied, PttButtonState::idle, PttButtonState::preempted,
          PttButtonState::offline})
        button.update(s, audio::PttPriority::routine);
    EXPECT_EQ(feedback->played,
              (std::vector<std::string>{"talkPermit", "busy", "busy", "preempted"}));
    // The recorder is shared by both buttons, so it is emptied before checking that a button
    // starting in idle makes no sound.
    feedback->played.clear();
    props.state = PttButtonState::idle;
    PttButton quiet(l10n::AppLocalizations(l10n::Language::en), roles, props);
    EXPECT_TRUE(feedback->played.empty());
}

// The pad is shown in a window of its own, wired to the control by the same kind of callbacks the
// button takes. A priority chosen there must be kept by the control and sent with the next press
// of the composer's key.
TEST_F(TalkKeyViewTest, ThePadsPriorityReachesTheNextKeyRequest) {
    open();
    std::vector<audio::PttPriority> chosen;
    PttButtonProps props;
    props.priority = control->priority();
    props.onDown = [this](audio::PttPriority p) { control->padDown(p); };
    props.onUp = [this] { control->padUp(); };
    props.onPriorityChanged = [&](audio::PttPriority p) {
        chosen.push_back(p);
        control->setPriority(p);
    };
    bool closed = false;
    auto pad = std::make_unique<PttPadSheet>(l10n::AppLocalizations(l10n::Language::de),
                                             theme::VelmarinTokens::light(), "Ann", props,
                                             [&] { closed = true; });
    Gtk::Window padWindow;
    padWindow.set_default_size(420, 640);
    padWindow.add(*pad);
    padWindow.show_all();
    vt::pump();
    EXPECT_EQ(ft::textOf(*pad, "ptt-pad-title"), "Ann");
    EXPECT_EQ(ft::textOf(*pad, "ptt-pad-hint"), "Zum Senden gedrückt halten.");
    EXPECT_EQ(ft::textOf(*pad, "ptt-priority-emergency"), "Notruf");
    dynamic_cast<Gtk::ToggleButton*>(ui::findByName(*pad, "ptt-priority-emergency"))->clicked();
    vt::pump();
    EXPECT_EQ(chosen, std::vector<audio::PttPriority>{audio::PttPriority::emergency});
    // The pad is told the state and priority from outside. Feeding back what the control now holds
    // must leave the emergency button active.
    pad->update(control->display(), control->priority());
    EXPECT_TRUE(dynamic_cast<Gtk::ToggleButton*>(ui::findByName(*pad, "ptt-priority-emergency"))
                    ->get_active());
    ft::saveShot(padWindow, "TalkPad");
    dynamic_cast<Gtk::Button*>(ui::findByName(*pad, "ptt-pad-close"))->clicked();
    EXPECT_TRUE(closed);
    // The pad is taken out of the window before it is destroyed, because the unique_ptr owns it
    // and not the window.
    padWindow.remove();
    pad.reset();

    press();
    until(
        [&] {
            vt::pump(1);
            return !floor.holders.empty();
        },
        "keyed");
    // Read from the floor's own record of the holder, so it proves the priority travelled in the
    // request and was not just stored in the control.
    EXPECT_EQ(floor.holders.at("c1").priority, "emergency");
    release();
}

}  // namespace
}  // namespace velmarin::ptt
