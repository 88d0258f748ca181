// The voice overlay settings screen in a real window of the main instance:
// with no native side at all, and with the native side played in process
// for the switch's permission steps.
#include <gtest/gtest.h>

#include "app/features/tests/screen_driver.h"
#include "app/features/voice_overlay/tests/overlay_world.h"
#include "app/features/voice_overlay/voice_overlay_settings_screen.h"
#include "app/theme/theme_css.h"
#include "test_support/gtk_test_program.h"

namespace velmarin::voice_overlay {
namespace {

using channels::Value;

// Drives the settings screen through its widgets, looked up by name, and checks the shown texts
// together with what the providers hold. The fixture joins the paired world with the window
// driver, so the screen and the tests read the same container. A test prepares the pairing or the
// scripted native side first, then calls show(), then waits with spin(), because the rows fill in
// from answers that arrive later. Screenshots of the main states go to the artefacts folder.
const std::string kShots = VELMARIN_ARTEFACTS_DIR;

// The window driver is the later base, so it is torn down before the world with its container and
// loopback host. `page` is a managed widget and is valid only from show() to the next close().
struct OverlaySettings : testing::OverlayWorld, features::viewtest::ScreenDriver {
    std::unique_ptr<ui::ViewHost> view;
    Gtk::Widget* page = nullptr;

    OverlaySettings() {
        ui::installScreenCss(theme::velmarinTheme(theme::VelmarinTokens::light(), true));
        window.set_default_size(420, 640);
    }
    // Closes here, while the window, the clock and the container of the bases still exist; their
    // destructors run after this body.
    ~OverlaySettings() override { close(); }
    // Takes the host out of the window before destroying it, then pumps so that pending GTK work
    // runs. With no view it does nothing, so show() and the destructor can both call it.
    void close() {
        if (!view) return;
        window.remove();
        view.reset();
        pump();
    }
    // Builds a fresh screen over the same container. State held in providers therefore survives a
    // second call: the German screen of the first test still shows the agent mode chosen on the
    // English one.
    void show(l10n::Language language = l10n::Language::en) {
        close();
        view = std::make_unique<ui::ViewHost>(clock);
        page = Gtk::manage(
            new VoiceOverlaySettingsScreen(container(), l10n::AppLocalizations(language)));
        view->setContent(*page);
        window.add(*view);
        window.show_all();
        settle();
    }
    // Pumps a fixed five rounds and waits for no condition, which suits changes that need no
    // answer from outside. The name hides OverlayWorld::settle(done), so tests here wait for a
    // condition with spin().
    void settle() {
        for (int i = 0; i < 5; ++i)
            pump();
    }
    // Rows name their second line after themselves: "voice-overlay-url" gives
    // "voice-overlay-url-subtitle".
    std::string subtitle(const std::string& row) { return text(row + "-subtitle"); }
    bool switchedOn() {
        return dynamic_cast<Gtk::Switch*>(find("voice-overlay-enabled-switch"))->get_active();
    }
    // Sets the switch as a user's toggle would. The screen may put it back later, so callers check
    // the outcome with switchedOn() after waiting.
    void flip(bool on) {
        dynamic_cast<Gtk::Switch*>(find("voice-overlay-enabled-switch"))->set_active(on);
        settle();
    }
    // A widget that is not on screen counts as not marked.
    bool marked(const std::string& name, const char* cssClass) {
        Gtk::Widget* w = find(name);
        return w != nullptr && w->get_style_context()->has_class(cssClass);
    }
};

TEST_F(OverlaySettings, WithoutANativeSideNothingStartsAndNothingComplains) {
    show();
    EXPECT_EQ(text("app-bar-title"), "Voice Overlay");
    EXPECT_EQ(subtitle("voice-overlay-enabled"), "Tap to start");
    EXPECT_EQ(subtitle("voice-overlay-relay"), "Unreachable");
    EXPECT_TRUE(marked("voice-overlay-relay-mark", "vm-danger"));
    EXPECT_EQ(subtitle("voice-overlay-url"), "Not configured");
    EXPECT_EQ(text("voice-overlay-permissions-title"), "Could not check permissions");
    EXPECT_EQ(subtitle("voice-overlay-mode"), "Transcribe only");

    // The switch falls back off, silently.
    flip(true);
    // The switch being sensitive again is taken as the end of the attempt to start; an earlier
    // check could still see it on, before it falls back.
    spin([&] { return find("voice-overlay-enabled-switch")->is_sensitive(); });
    EXPECT_FALSE(switchedOn());
    EXPECT_FALSE(c->read(overlayRunningProvider));
    EXPECT_EQ(view->snackBar(), nullptr);

    // The mode is this instance's own.
    click("voice-overlay-mode-agent");
    settle();
    EXPECT_EQ(c->read(overlayModeProvider), OverlayMode::agent);
    EXPECT_EQ(subtitle("voice-overlay-mode"), "Agent chat");
    shot(*page, kShots, "voice-overlay-settings-unpaired");

    show(l10n::Language::de);
    EXPECT_EQ(text("app-bar-title"), "Sprach-Overlay");
    EXPECT_EQ(text("voice-overlay-enabled-title"), "Overlay aktiviert");
    EXPECT_EQ(subtitle("voice-overlay-relay"), "Nicht erreichbar");
    EXPECT_EQ(subtitle("voice-overlay-url"), "Nicht konfiguriert");
    EXPECT_EQ(text("voice-overlay-permissions-title"),
              "Berechtigungen konnten nicht geprüft werden");
    EXPECT_EQ(subtitle("voice-overlay-mode"), "Agenten-Chat");
}

TEST_F(OverlaySettings, PairedTheRelayIsCheckedAgainOnTap) {
    pair();
    show();
    // The health request runs over the loopback host, so the subtitle is awaited, not read once.
    spin([&] { return subtitle("voice-overlay-relay") == "Connected"; });
    EXPECT_TRUE(marked("voice-overlay-relay-mark", "vm-success"));
    const std::string port = std::to_string(host.port());
    EXPECT_EQ(subtitle("voice-overlay-url"), "http://transcribe.localhost:" + port);
    // "localhost" and "transcribe.localhost" end at the same server, so only the Host header shows
    // that the derived name was used.
    EXPECT_EQ(*host.requests("GET", "/health").back().header("Host"),
              "transcribe.localhost:" + port);
    shot(*page, kShots, "voice-overlay-settings-connected");

    // A relay that holds its answer: checking, then unreachable.
    host.on("GET", "/health", test::Reply::hang());
    // Counted before the tap, so that `before + 1` below proves one request per tap, whatever the
    // first check sent.
    const auto before = host.requests("GET", "/health").size();
    click("voice-overlay-relay");
    spin([&] { return subtitle("voice-overlay-relay") == "Checking..."; });
    EXPECT_NE(dynamic_cast<Gtk::Spinner*>(find("voice-overlay-relay-mark")), nullptr);
    // The subtitle can change before the request has reached the host, so its arrival is awaited
    // before counting requests and releasing the held one.
    spin([&] { return host.hungCount() == 1; });
    EXPECT_EQ(host.requests("GET", "/health").size(), before + 1);
    shot(*page, kShots, "voice-overlay-settings-checking");
    host.release(test::Reply::status(503));
    spin([&] { return subtitle("voice-overlay-relay") == "Unreachable"; });

    host.on("GET", "/health", test::Reply::status(200));
    click("voice-overlay-relay");
    spin([&] { return subtitle("voice-overlay-relay") == "Connected"; });
}

TEST_F(OverlaySettings, TheSwitchAsksForPermissionsFirst) {
    test::ScriptedChannel side(platform::appChannels(), kVoiceOverlayChannel);
    // The rows' reading first, then one per switching on.
    side.sequence("hasOverlayPermission", {Value(false), Value(false), Value(true), Value(true)});
    // One entry fewer than the overlay permission, because the first switching on stops before the
    // microphone is looked at. The overlay answers serve the rows and switchings one, two and
    // three; these serve the rows and switchings two and three.
    side.sequence("hasMicrophonePermission", {Value(false), Value(false), Value(true)});
    side.on("requestOverlayPermission", Value());
    side.sequence("requestMicrophonePermission", {Value(false)});
    side.on("startService", Value());
    side.on("stopService", Value());
    show();
    spin([&] { return find("voice-overlay-permission-overlay") != nullptr; });
    EXPECT_TRUE(marked("voice-overlay-permission-overlay-mark", "vm-warning"));
    EXPECT_TRUE(marked("voice-overlay-permission-microphone-mark", "vm-warning"));
    shot(*page, kShots, "voice-overlay-settings-permissions");
    // Forgets the calls made by the rows' own reading, so the counts below belong to the switch
    // alone.
    side.clearCalls();

    // No overlay permission: only asked for; the switch stays off.
    flip(true);
    spin([&] { return side.count("requestOverlayPermission") == 1; });
    settle();
    EXPECT_FALSE(switchedOn());
    EXPECT_EQ(side.count("startService"), 0u);
    // The overlay permission is checked first, and a missing one ends the attempt before the
    // microphone's turn.
    EXPECT_EQ(side.count("hasMicrophonePermission"), 0u);

    // The microphone refused: off.
    flip(true);
    spin([&] { return side.count("requestMicrophonePermission") == 1; });
    settle();
    EXPECT_FALSE(switchedOn());
    EXPECT_EQ(side.count("startService"), 0u);

    // Both granted: the service starts.
    flip(true);
    // The running state is awaited first; the pumping after it lets the switch and its subtitle
    // follow.
    spin([&] { return c->read(overlayRunningProvider); });
    settle();
    EXPECT_TRUE(switchedOn());
    EXPECT_EQ(side.count("startService"), 1u);
    EXPECT_EQ(subtitle("voice-overlay-enabled"), "Bubble is active");
    flip(false);
    spin([&] { return !c->read(overlayRunningProvider); });
    EXPECT_EQ(side.count("stopService"), 1u);

    // A permission not granted is requested on tap; the rows are not read again.
    side.clearCalls();
    click("voice-overlay-permission-microphone");
    spin([&] { return side.count("requestMicrophonePermission") == 1; });
    click("voice-overlay-permission-overlay");
    spin([&] { return side.count("requestOverlayPermission") == 1; });
    EXPECT_EQ(side.count("hasOverlayPermission"), 0u);
}

}  // namespace
}  // namespace velmarin::voice_overlay
