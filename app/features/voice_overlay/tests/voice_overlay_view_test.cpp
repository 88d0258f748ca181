// The overlay instance in a real window: overlayMain over the keyring's
// override (or none), the panel driven by the native side's calls, the
// relay on loopback, the real CLIPBOARD, and what each state shows.
#include <gtest/gtest.h>

#include "app/features/root/gtk_clipboard.h"
#include "app/features/tests/screen_driver.h"
#include "app/features/voice_overlay/overlay_main.h"
#include "app/features/voice_overlay/tests/overlay_world.h"
#include "app/providers/identity_providers.h"
#include "app/providers/preferences.h"
#include "app/providers/profile_providers.h"
#include "app/providers/version_providers.h"
#include "test_support/gtk_test_program.h"

namespace velmarin::voice_overlay {
namespace {

using channels::Value;
using channels::ValueMap;
using providers::testing::json;

// Runs the complete overlay app in a window and checks what a user would see in each state.
// launch() gives the app its own container, tied through overrides to this world's stored
// sessions, clock and identity host; native() then plays the platform side, and the labels are
// read back by name. Sessions or a relay override have to be in the store before launch(), and a
// paired test waits for the pairing before it sends a recording. After launch() the state is read
// through overlay(), since the world's container is gone.
const std::string kShots = VELMARIN_ARTEFACTS_DIR;

// A keyring that cannot be read.
class LockedKeyring : public keyring::KeyValueStore {
public:
    // The failure arrives through the future, as a real reading's would. Only the store passed as
    // `keyring` fails this way; sessions and tokens still come from the world's own store.
    async::Future<std::optional<std::string>> read(std::string) override {
        return async::Future<std::optional<std::string>>::failedWith(
            keyring::KeyringError("locked"));
    }
    async::Future<void> write(std::string, std::string) override {
        return async::Future<void>::failedWith(keyring::KeyringError("locked"));
    }
    async::Future<void> remove(std::string) override {
        return async::Future<void>::failedWith(keyring::KeyringError("locked"));
    }
};

struct OverlayView : testing::OverlayWorld, features::viewtest::ScreenDriver {
    Gtk::Box root{Gtk::ORIENTATION_VERTICAL};
    std::shared_ptr<OverlayApp> app;
    std::unique_ptr<test::ScriptedChannel> side;

    // The scripted side is in place before any launch. The one call it answers is "stopService",
    // which the dismiss button makes.
    OverlayView() {
        features::installClipboard();
        window.set_default_size(360, 440);
        window.add(root);
        side =
            std::make_unique<test::ScriptedChannel>(platform::appChannels(), kVoiceOverlayChannel);
        side->on("stopService", Value());
    }
    // The app is a widget inside `root`, so it is taken out and released while the box and the
    // window still exist. The check covers a test that ended before launch() had set it.
    ~OverlayView() override {
        if (app) root.remove(*app);
        app.reset();
        pump();
    }
    // The overlay's own container over this world's keyring and pairing.
    void launch(std::shared_ptr<keyring::KeyValueStore> keyring,
                l10n::Language language = l10n::Language::en) {
        OverlayMainOptions options;
        options.keyring = std::move(keyring);
        options.language = language;
        // The same folder speak() writes to; recordings from anywhere else would be refused by the
        // panel.
        options.panel.recordingsDir = folder;
        // The overrides point the new container at the same store as the world, so what
        // signInHere() saved is found there.
        options.overrides = {
            providers::secureStorageProvider.overrideWithValue(mem),
            providers::profileRegistryProvider.overrideWithValue(
                std::make_shared<profiles::ProfileRegistry>(mem)),
            providers::tokenStoreProvider.overrideWithValue(
                std::make_shared<identity::TokenStore>(mem)),
            startup::appClockProvider.overrideWithValue(clock),
            providers::oidcConfigProvider.overrideWithValue(
                identity::OidcConfig::application(*net::Url::parse(account.baseUrl()))),
        };
        // Afterwards `c` is empty, so the world's helpers that read it, such as recording(),
        // mode() and agent(), must not be used in a launched test.
        c.reset();  // the world's own container gives the channel up
        app = async::waitFor(overlayMain(&root, std::move(options)));
        window.show_all();
        pump();
    }
    state::ProviderContainer& overlay() { return app->providers(); }
    RecordingState overlayState() { return overlay().read(recordingStateProvider); }
    // Stores the same session as pair() but restarts nothing, because launch() builds its
    // container later and reads the store then.
    void signInHere() {
        signIn("B");
        auto s = session("e-1", "ann.test", models::KnownAccount{"B"});
        s.operatorBaseUrl = operatorBase();
        store({s});
    }
    // The pairing resolves some time after the launch. A recording handed over before that would
    // find no relay and end in an error.
    void waitPaired() {
        spin([&] {
            const auto v = overlay().read(providers::chatPairingProvider);
            return v.valueOrNull() &&
                   std::holds_alternative<providers::PairingAuthenticated>(*v.valueOrNull());
        });
    }
    void shoot(const std::string& name) { shot(app->panel(), kShots, name); }
    // Asks the real selection and waits for its owner to answer, so it sees what another program
    // would get on pasting.
    std::string clipboard() {
        auto text = Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD)->wait_for_text();
        return text;
    }
};

TEST_F(OverlayView, DictationFromRecordingToTheClipboard) {
    signInHere();
    launch(mem);
    waitPaired();
    relay.result = json(
        R"({"transcript":"hello there","enhanced_text":"Hello there.","audio_duration_secs":2.7,)"
        R"("asr_duration_ms":120,"model":"test-asr"})");
    EXPECT_EQ(text("overlay-status"), "Ready");
    EXPECT_EQ(text("overlay-hint"), "Tap bubble to start recording");
    EXPECT_FALSE(visible("overlay-copy"));
    shoot("overlay-idle");

    const auto file = speak("dictation.wav", "hello there");
    const std::string bytes = bytesOf(file);
    native("onRecordingStarted");
    pump();
    EXPECT_EQ(text("overlay-status"), "Recording");
    EXPECT_EQ(text("overlay-recording"), "Recording...");
    shoot("overlay-recording");
    native("onRecordingStopped", ValueMap{{"durationMs", int64_t{2700}}, {"hasSpeech", true}});
    pump();
    EXPECT_EQ(text("overlay-processing"), "Transcribing...");
    EXPECT_TRUE(visible("overlay-progress"));
    shoot("overlay-processing");

    native("onAudioReady", ValueMap{{"path", file.string()}, {"durationMs", int64_t{2700}}});
    // The state changes before the widgets do, so the last line of the result is awaited along
    // with it.
    spin([&] { return overlayState() == RecordingState::done && visible("overlay-meta"); });
    EXPECT_EQ(text("overlay-transcript"), "hello there");
    EXPECT_EQ(text("overlay-enhanced"), "Hello there.");
    // Put together from the relay's answer: 2.7 from the audio's seconds, 120 from the
    // recognition's milliseconds, then the model's name.
    EXPECT_EQ(text("overlay-meta"), "2.7s audio · 120ms ASR · test-asr");
    // A screen reader is given the enhanced text, not the raw transcript shown beside it.
    EXPECT_EQ(find("overlay-transcription")->get_accessible()->get_name(),
              "Transcription result: Hello there.");
    ASSERT_EQ(relay.uploads.size(), 1u);
    EXPECT_EQ(relay.uploads[0].named("audio")[0].bytes, bytes);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(visible("overlay-copy"));
    shoot("overlay-transcribed");

    // The native side asks for the result: answered, and on the clipboard
    // without a notice.
    EXPECT_EQ(native("copyResult"), Value("Hello there."));
    spin([&] { return clipboard() == "Hello there."; });
    EXPECT_EQ(app->snackBar(), nullptr);

    // The copy button confirms.
    Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD)->set_text("other");
    // The selection now holds "other", so the wait after the click cannot be met by the text that
    // the native side's request left there.
    pump();
    click("overlay-copy");
    spin([&] { return clipboard() == "Hello there." && app->snackBar() != nullptr; });
    EXPECT_EQ(text("snack-bar-text"), "Copied to clipboard");

    click("overlay-dismiss");
    EXPECT_EQ(side->count("stopService"), 1u);
}

TEST_F(OverlayView, AgentChatOverTheOverriddenRelay) {
    // A second host apart from the world's own: uploads that reach it can have come only through
    // the override.
    test::LoopbackHost relayHost;
    auto& service = test::installTranscribe(relayHost);
    // Must be stored before launch(), since the override is taken from the keyring as the overlay
    // starts.
    mem->put(kTranscribeOverrideKey, relayHost.baseUrl());
    launch(mem);
    click("overlay-mode-agent");
    EXPECT_EQ(overlay().read(overlayModeProvider), OverlayMode::agent);
    EXPECT_EQ(text("overlay-hint"), "Tap bubble to start a conversation");

    const auto first = speak("agent-1.wav", "what is the weather");
    native("onRecordingStarted");
    native("onRecordingStopped", ValueMap{{"hasSpeech", true}});
    pump();
    EXPECT_EQ(text("overlay-processing"), "Thinking...");
    native("onAudioReady", ValueMap{{"path", first.string()}});
    spin([&] { return !service.chatStreams.empty() && service.chatStream().attached(); });
    // No pairing, so no token.
    EXPECT_FALSE(service.uploads[0].authorization);
    service.chatStream().send("", json(R"({"type":"transcript","text":"what is the weather"})"));
    service.chatStream().send("", json(R"({"type":"token","text":"Sunny, "})"));
    // The unfinished reply is already on screen, while the copy button stays hidden until the
    // stream is over.
    spin([&] { return text("overlay-turn-0-reply") == "Sunny, "; });
    EXPECT_EQ(text("overlay-turn-0-user"), "what is the weather");
    EXPECT_FALSE(visible("overlay-copy"));
    shoot("overlay-agent-streaming");
    service.chatStream().send("", json(R"({"type":"token","text":"22 degrees."})"));
    service.chatStream().send("", json(R"({"type":"done","session_id":"s-7"})"));
    service.chatStream().end();
    // The button's return marks the end of the reply; the recording is removed at that point too.
    spin([&] { return visible("overlay-copy") && !std::filesystem::exists(first); });
    EXPECT_EQ(text("overlay-turn-0-reply"), "Sunny, 22 degrees.");

    const auto second = speak("agent-2.wav", "and tomorrow");
    native("onRecordingStarted");
    pump();
    // The status alone shows the recording; the chat stays.
    EXPECT_EQ(text("overlay-status"), "Recording");
    // In agent mode a new recording does not replace the earlier turns, unlike dictation, where
    // the panel turns to the recording view.
    EXPECT_TRUE(visible("overlay-agent"));
    native("onAudioReady", ValueMap{{"path", second.string()}});
    spin([&] { return service.chatStreams.size() == 2 && service.chatStream().attached(); });
    EXPECT_EQ(service.uploads[1].named("session_id")[0].bytes, "s-7");
    service.chatStream().send("", json(R"({"type":"transcript","text":"and tomorrow"})"));
    service.chatStream().send("", json(R"({"type":"token","text":"Rain."})"));
    service.chatStream().send("", json(R"({"type":"done","session_id":"s-7"})"));
    service.chatStream().end();
    spin([&] { return text("overlay-turn-1-reply") == "Rain."; });
    shoot("overlay-agent-two-turns");

    // An error hides the chat until the next recording.
    native("onError", ValueMap{{"code", "MIC"}, {"message", "Microphone unavailable"}});
    pump();
    EXPECT_EQ(text("overlay-status"), "Error");
    EXPECT_FALSE(visible("overlay-agent"));
    // Only the message is shown; the code "MIC" stays out of the text.
    EXPECT_EQ(text("overlay-error"), "Microphone unavailable");
    shoot("overlay-error");
    native("onRecordingStarted");
    pump();
    EXPECT_TRUE(visible("overlay-agent"));
}

TEST_F(OverlayView, ALongRelayErrorPageIsWrappedAndScrolled) {
    signInHere();
    launch(mem);
    waitPaired();
    const std::string html = "<html><body>" + std::string(1 << 20, 'x') + "</body></html>";
    host.on("POST", "/transcribe", test::Reply::bytes(500, html, "text/html"));
    const auto file = speak("long.wav", "long");
    native("onAudioReady", ValueMap{{"path", file.string()}});
    spin([&] { return overlayState() == RecordingState::error && find("overlay-error"); });
    // The model holds the page uncut. The limit applies only to the label, which ends in an
    // ellipsis.
    EXPECT_EQ(app->panel().model().errorMessage(), html);
    const std::string shown = text("overlay-error");
    EXPECT_EQ(shown, html.substr(0, OverlayPanel::kShownErrorLimit) + "…");
    // The panel keeps its size: the page scrolls inside it.
    EXPECT_LE(app->panel().get_allocated_height(), window.get_allocated_height());
    EXPECT_TRUE(visible("overlay-dismiss"));
    EXPECT_FALSE(std::filesystem::exists(file));
    shoot("overlay-error-long");
    // Cut on a character, never inside one.
    std::string umlauts;
    // Each "ä" takes two bytes in UTF-8, so this makes 10000 bytes, and a cut at an odd byte would
    // split a character.
    for (int i = 0; i < 5000; ++i)
        umlauts += "ä";
    native("onError", ValueMap{{"message", umlauts}});
    pump();
    const std::string cut = text("overlay-error");
    // Half a character at the end would make the text invalid UTF-8, which is what this check
    // catches.
    EXPECT_TRUE(g_utf8_validate(cut.data(), static_cast<gssize>(cut.size()), nullptr));
    EXPECT_EQ(cut, umlauts.substr(0, OverlayPanel::kShownErrorLimit) + "…");
}

TEST_F(OverlayView, ALockedKeyringStartsWithoutOverride) {
    // The failed reading must not stop the launch. As nobody is signed in either, no relay address
    // can be derived, and the overlay starts without one.
    launch(std::make_shared<LockedKeyring>(), l10n::Language::de);
    EXPECT_FALSE(overlay().read(transcribeBaseUrlProvider));
    EXPECT_EQ(text("overlay-hint"), "Tippe auf die Blase, um die Aufnahme zu starten");
    EXPECT_EQ(text("overlay-mode-transcribe"), "Transkription");
    EXPECT_EQ(find("overlay-copy")->get_tooltip_text(), "Kopieren");
    const auto file = speak("kept.wav", "kept");
    native("onAudioReady", ValueMap{{"path", file.string()}});
    // A single pump is enough, because the missing relay is noticed within the native call and
    // nothing goes over the network.
    pump();
    EXPECT_EQ(text("overlay-error"), "Relay not configured");
    EXPECT_TRUE(std::filesystem::exists(file));
    shoot("overlay-no-relay-de");
}

}  // namespace
}  // namespace velmarin::voice_overlay
