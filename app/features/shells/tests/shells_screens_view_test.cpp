// The shells screens under Xvfb in the app's own window, router and view
// host, signed in to the loopback shell host with a real /bin/sh; the
// presence prompt is the real dialog, answered by clicking.
#include <gtest/gtest.h>

#include <cstring>

#include "app/features/root/velmarin_chat_app.h"
#include "app/features/shells/presence/presence_dialog.h"
#include "app/features/shells/providers/shells_providers.h"
#include "app/features/shells/screens/shell_session_view.h"
#include "app/features/shells/tests/screens_support.h"
#include "app/features/shells/tests/view_support.h"
#include "app/providers/app_lifecycle.h"
#include "app/providers/app_phase.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/clients_providers.h"
#include "app/providers/preferences.h"
#include "app/providers/version_providers.h"
#include "app/routing/routes.h"
#include "crypto_core/x25519.h"
#include "test_support/gtk_test_program.h"
#include "toolkit/ui/style.h"

using namespace velmarin;
using namespace velmarin::shells;
using namespace velmarin::shells::testing;
using namespace std::chrono_literals;
using velmarin::shells::test::pump;
using velmarin::shells::test::shoot;

namespace {

// Each test runs once per language, with a world, container, window and app of its own. The
// helpers drive the real widgets by name and wait by pumping the main loop, since the sessions and
// dialogs finish their work there.
class ShellsScreensView : public ::testing::TestWithParam<std::string> {
protected:
    // Declared first and so destroyed last: the container, the window and the app are gone before
    // the world they were built on.
    ShellWorld w;
    std::shared_ptr<state::ProviderContainer> c;
    Gtk::Window window;
    Gtk::Box box;
    std::unique_ptr<features::VelmarinChatApp> app;

    // Container and presence handler come before the app, so both are in place when the first page
    // is built.
    void SetUp() override {
        // The app phase is fixed to ready, which lets the router go straight to the shells pages.
        c = signedInContainer(w, realTerm(),
                              {providers::appPhaseProvider.overrideWith([](state::Ref&) {
                                  return providers::AppPhase(providers::PhaseReady{});
                              })});
        const std::string language = GetParam();
        // The verifier gets functions, not values, and calls them later. The language is therefore
        // captured as a copy, because the local variable ends with SetUp.
        platform::installShellPresenceHandler(
            w.channels,
            std::make_shared<platform::ShellPresenceHandler>(
                w.store, features::dialogPresenceVerifier(
                             [this] { return &window; },
                             [language] {
                                 return l10n::AppLocalizations(
                                     language == "en" ? l10n::Language::en : l10n::Language::de);
                             })));
        w.enroll();
        // The last check of the second test relies on this width.
        window.set_default_size(900, 640);
        window.add(box);
        app = std::make_unique<features::VelmarinChatApp>(box, c, language,
                                                          features::ThemeMode::light);
        window.show_all();
        pump();
    }
    // GTK keeps one list of toplevels for the whole process, so a dialog left open would be found
    // by the next test. The app goes before the window and box it was built into.
    void TearDown() override {
        for (Gtk::Window* t : Gtk::Window::list_toplevels())
            if (t != &window && t->get_visible()) t->hide();
        app.reset();
        pump(2);
    }

    bool en() const { return GetParam() == "en"; }
    // Dialogs are windows of their own, so every visible toplevel is searched and the first match
    // is taken. A result only means that the widget exists in such a window; whether it is shown
    // itself is for appears() to tell.
    Gtk::Widget* find(const std::string& name) {
        for (Gtk::Window* t : Gtk::Window::list_toplevels()) {
            if (!t->get_visible()) continue;
            if (Gtk::Widget* found = ui::findByName(*t, name)) return found;
        }
        return nullptr;
    }
    // Runs the main loop between checks, as nothing would change if it merely slept. The limit is
    // real time, not the world's clock: 10000 ms become 10,000,000 µs, widened to 64 bits before
    // multiplying. One last check after the deadline catches a change made by the final pump.
    bool waitFor(const std::function<bool()>& done, int ms = 10000) {
        const gint64 until = g_get_monotonic_time() + gint64(ms) * 1000;
        while (g_get_monotonic_time() < until) {
            if (done()) return true;
            pump(1);
        }
        return done();
    }
    // Looks the widget up afresh on each turn, because a page may rebuild it while we wait.
    bool appears(const std::string& name) {
        return waitFor([&] {
            Gtk::Widget* wdg = find(name);
            return wdg != nullptr && wdg->is_visible() && wdg->get_mapped();
        });
    }
    // A missing widget, or one that is neither label nor button, gives a marker text. The
    // comparison then fails with the name in its message, and nothing is dereferenced.
    std::string text(const std::string& name) {
        Gtk::Widget* wdg = find(name);
        if (auto* l = dynamic_cast<Gtk::Label*>(wdg)) return l->get_text();
        if (auto* b = dynamic_cast<Gtk::Button*>(wdg)) return b->get_label();
        return "<missing " + name + ">";
    }
    // Emits the button's signal directly, without pointer events, so it waits first for the button
    // to be on screen. A failed ASSERT leaves only this helper; the calling test carries on with
    // its next line.
    void click(const std::string& name) {
        ASSERT_TRUE(appears(name)) << name;
        auto* button = dynamic_cast<Gtk::Button*>(find(name));
        ASSERT_NE(button, nullptr) << name;
        button->clicked();
        pump();
    }
    // Looks only at the top page, so null also means that another page covers the session. The
    // tests use it both ways: to wait for a launch and to show that none happened.
    ShellSessionScreen* sessionScreen() {
        auto* page = dynamic_cast<ui::Scaffold*>(app->pages().top());
        return page ? dynamic_cast<ShellSessionScreen*>(&page->body()) : nullptr;
    }
    // Every window drawn afresh before the picture.
    void snap(const std::string& what) {
        for (Gtk::Window* t : Gtk::Window::list_toplevels())
            t->queue_draw();
        pump(20);
        // The language is part of the name, so the second run doesn't overwrite the pictures of
        // the first.
        shoot(window, "shells-" + what + "-" + GetParam());
    }
    // Worked out from the host's current public key on every call, so it follows the key change
    // later on.
    std::string fingerprint() { return w.proto->fingerprint(w.machine.hostPublic); }
    void unlockWhenAsked() {
        ASSERT_TRUE(appears("shell-presence-unlock"));
        click("shell-presence-unlock");
    }
    // Fetches the screen on every turn, since it may not be on top yet when the wait begins.
    bool live() {
        return waitFor([&] {
            auto* s = sessionScreen();
            return s && s->controller().linkState() == ShellLinkState::live;
        });
    }
    // Reads the terminal model, not the pixels. Rows are searched one at a time, so text that
    // wraps onto the next row is not found.
    bool terminalShows(const std::string& needle) {
        return waitFor([&] {
            auto* s = sessionScreen();
            if (!s) return false;
            auto& m = *s->controller().model();
            for (uint16_t r = 0; r < m.state().rows; ++r) {
                std::string row;
                for (uint16_t col = 0; col < m.state().cols; ++col)
                    row += m.cellText(r, col);
                if (row.find(needle) != std::string::npos) return true;
            }
            return false;
        });
    }
    // Goes through screen, controller and connection without checks, so call it only once live()
    // has succeeded.
    std::string sessionId() {
        return sessionScreen()->controller().connection()->session().sessionId();
    }
};

// One long test because each step builds on the last: the pin from the first launch, the snippet
// from the editor and the ended session are all needed further down.
TEST_P(ShellsScreensView, TheWholeRoad) {
    // The push is not waited for; the test watches for the page's widgets instead.
    async::detach(app->router().pushAny("/shells"));
    ASSERT_TRUE(appears("shell-host-studio"));
    EXPECT_EQ(text("shell-host-condition-studio"), en() ? "Ready" : "Bereit");
    snap("list");

    // First use: the sheet with the library's fingerprint; "It matches".
    click("shell-profile-open-studio-sh");
    ASSERT_TRUE(appears("shell-host-key-first-use"));
    // The sheet must show the value the protocol library computes, because that is what the user
    // compares with the machine.
    EXPECT_EQ(text("shell-host-key-fingerprint-text"), fingerprint());
    EXPECT_EQ(fingerprint().rfind("SHA256:", 0), 0u);
    EXPECT_EQ(text("shell-host-key-first-use-title"),
              en() ? "First connection to studio" : "Erste Verbindung zu studio");
    snap("first-use");
    click("shell-host-key-matches");
    ASSERT_TRUE(waitFor([&] { return sessionScreen() != nullptr; }));
    // A launch by profile carries no session id in the location. Attaching to a running session
    // adds one, as the attention link shows in the next test.
    EXPECT_EQ(app->location(), "/shells/studio/session?profile=sh");
    unlockWhenAsked();
    ASSERT_TRUE(live());
    EXPECT_EQ(
        dynamic_cast<Gtk::Label*>(ui::findByName(*sessionScreen(), "app-bar-title"))->get_text(),
        "Shell · studio");
    const std::string id = sessionId();
    // The shell's prompt has to be there before anything is typed, so that the first line reaches
    // a shell ready to read it.
    ASSERT_TRUE(waitFor([&] { return w.fake.output(id).ends_with("$ "); }));

    // The compose bar sends a line; direct keys send Ctrl+C.
    auto* compose = dynamic_cast<Gtk::TextView*>(find("shell-compose"));
    ASSERT_NE(compose, nullptr);
    // The empty quotes keep the typed line apart from its output: the echoed input reads h""i, and
    // only the command's result contains "hi".
    compose->get_buffer()->set_text("echo h\"\"i");
    click("shell-compose-send");
    ASSERT_TRUE(terminalShows("hi"));
    // Gives Ctrl+C something to stop. The wait below lasts at most 10 s, so a command that ends
    // within it did not simply run out its 30 s.
    compose->get_buffer()->set_text("sleep 30");
    click("shell-compose-send");
    ASSERT_TRUE(waitFor([&] { return w.fake.commandRunning(id); }));
    // Key presses go straight to the shell only in this mode. It is switched off again afterwards.
    click("shell-toggle-keys");
    ASSERT_TRUE(appears("shell-direct-keys-note"));
    shells::test::pressKey(window, GDK_KEY_c, GDK_CONTROL_MASK);
    ASSERT_TRUE(waitFor([&] { return !w.fake.commandRunning(id); }));
    click("shell-toggle-keys");
    snap("live");

    // A snippet added in the editor is sent.
    click("shell-snippets-edit");
    ASSERT_TRUE(appears("shell-snippet-editor"));
    dynamic_cast<Gtk::Entry*>(find("shell-snippet-label"))->set_text("greet");
    auto* snippetText = find("shell-snippet-text");
    // The field may be a single-line entry or a text view; whichever cast succeeds fills it.
    if (auto* e = dynamic_cast<Gtk::Entry*>(snippetText)) e->set_text("echo sn\"\"ip");
    if (auto* t = dynamic_cast<Gtk::TextView*>(snippetText))
        t->get_buffer()->set_text("echo sn\"\"ip");
    click("shell-snippet-save");
    click("shell-snippets-done");
    ASSERT_TRUE(appears("shell-snippet-0"));
    click("shell-snippet-0");
    // Only the command's output can contain "snip", as the snippet itself is written with quotes
    // in the middle.
    ASSERT_TRUE(terminalShows("snip"));

    // The host keeps input at the desk: the roles banner offers to take it.
    w.fake.setTypist(id, "desk");
    ASSERT_TRUE(appears("shell-roles-banner"));
    EXPECT_EQ(text("shell-roles-banner-text"),
              en() ? "Someone is typing at the machine. Take input?"
                   : "Am Rechner wird getippt. Eingabe übernehmen?");
    click("shell-take-input");
    ASSERT_TRUE(waitFor([&] { return sessionScreen()->controller().isTypist(); }));

    // 30 s in the background: detached; Reattach after a new unlock.
    auto lifecycle = c->read(startup::appLifecycleControllerProvider);
    // Pausing starts the background grace, and the world's clock then passes the 30 s at once. The
    // waits for widgets still run on real time.
    lifecycle->handleLifecycleState(startup::AppLifecycleState::paused);
    w.advance(30s);
    ASSERT_TRUE(appears("shell-reattach"));
    EXPECT_EQ(text("shell-link-banner-text"),
              en() ? "You left this session. It is still running."
                   : "Du hast diese Sitzung verlassen. Sie läuft weiter.");
    lifecycle->handleLifecycleState(startup::AppLifecycleState::resumed);
    click("shell-reattach");
    // The earlier unlock doesn't carry over: attaching again asks for presence once more.
    unlockWhenAsked();
    ASSERT_TRUE(live());

    // End session, End: the end card; the list hides the session.
    sessionScreen()->confirmClose();
    click("shell-close-confirm");
    ASSERT_TRUE(appears("shell-ended"));
    EXPECT_EQ(text("shell-ended"), en() ? "This session has ended" : "Diese Sitzung ist beendet");
    snap("ended");
    click("shell-ended-back");
    ASSERT_TRUE(appears("shell-host-studio"));
    // Uses the id noted at the first launch, so it is that very session which must be gone from
    // the list.
    EXPECT_EQ(find("shell-session-" + id), nullptr);

    // A second launch asks nothing; the snippet is still there.
    click("shell-profile-open-studio-sh");
    ASSERT_TRUE(waitFor([&] { return sessionScreen() != nullptr; }));
    // Checked only once the session screen is up, when the launch checks are over and a sheet
    // would already have appeared.
    EXPECT_EQ(find("shell-host-key-first-use"), nullptr);
    unlockWhenAsked();
    ASSERT_TRUE(live());
    ASSERT_TRUE(appears("shell-snippet-0"));
    app->router().pop();
    pump();

    // The host's key changes: "Go back" keeps the pin; trust, Cancel, trust,
    // "Trust" pins the new key and goes on.
    auto pair = crypto::x25519Generate();
    // Secret and public half are replaced together, so the key the host reports still belongs to
    // the one it holds.
    std::memcpy(w.machine.hostSecret.data(), pair->secret.data(), 32);
    w.machine.hostPublic.assign(pair->publicKey.begin(), pair->publicKey.end());
    // The list works from the overview it last loaded, so without a reload the launch would still
    // compare the old key.
    async::waitFor(c->read(shellsOverviewProvider.notifier())->refresh());
    pump();
    // Noted before any answer is given, to compare after "Go back". The first launch has pinned a
    // key, so there is a value to dereference.
    const Bytes old = *async::waitFor(c->read(hostPinsProvider)->pinned("127.0.0.1", "studio"));
    click("shell-profile-open-studio-sh");
    ASSERT_TRUE(appears("shell-host-key-changed"));
    EXPECT_EQ(text("shell-host-key-reported-text"), fingerprint());
    snap("key-changed");
    click("shell-host-key-changed-back");
    pump();
    EXPECT_EQ(find("shell-host-key-changed"), nullptr);
    EXPECT_EQ(async::waitFor(c->read(hostPinsProvider)->pinned("127.0.0.1", "studio")), old);
    EXPECT_EQ(sessionScreen(), nullptr);
    click("shell-profile-open-studio-sh");
    click("shell-host-key-changed-trust");
    // Trusting a changed key takes two steps, and Cancel in the second leads back to the first,
    // not out of the launch.
    click("shell-host-key-changed-confirm-cancel");
    ASSERT_TRUE(appears("shell-host-key-changed"));
    click("shell-host-key-changed-trust");
    click("shell-host-key-changed-confirm");
    ASSERT_TRUE(waitFor([&] { return sessionScreen() != nullptr; }));
    EXPECT_EQ(async::waitFor(c->read(hostPinsProvider)->pinned("127.0.0.1", "studio")),
              w.machine.hostPublic);
    // The session goes live against the new key pair, so the replaced pin is not just stored but
    // used.
    unlockWhenAsked();
    ASSERT_TRUE(live());
}

TEST_P(ShellsScreensView, RefusalsShowInTheSnackBarAndAttentionAttachesOnce) {
    async::detach(app->router().pushAny("/shells"));
    ASSERT_TRUE(appears("shell-host-studio"));
    // Dismissing the first-use sheet says nothing and pins nothing.
    click("shell-profile-open-studio-sh");
    ASSERT_TRUE(appears("shell-host-key-first-use"));
    click("shell-host-key-first-use-cancel");
    // A dismissed sheet is the user's own choice and gives no message, unlike the refused
    // registration below.
    EXPECT_EQ(find("snack-bar"), nullptr);
    EXPECT_EQ(async::waitFor(c->read(hostPinsProvider)->pinned("127.0.0.1", "studio")),
              std::nullopt);
    // A 403 on registration: its message; the pin stays for the next launch.
    w.fake.refuseNext("device-keys", {403, "forbidden"});
    click("shell-profile-open-studio-sh");
    click("shell-host-key-matches");
    ASSERT_TRUE(appears("snack-bar-text"));
    EXPECT_EQ(text("snack-bar-text"), en() ? "Your velmarin did not accept this device's keys."
                                           : "Deine Velmarin hat die Schlüssel dieses Geräts "
                                             "nicht angenommen.");
    EXPECT_EQ(sessionScreen(), nullptr);
    click("shell-profile-open-studio-sh");
    ASSERT_TRUE(waitFor([&] { return sessionScreen() != nullptr; }));
    // The user accepted the key before the registration failed, and that pin spares the second
    // launch the sheet.
    EXPECT_EQ(find("shell-host-key-first-use"), nullptr);
    unlockWhenAsked();
    ASSERT_TRUE(live());
    const std::string id = sessionId();
    // Leaving the page doesn't end the session: the attention link below attaches to this same id.
    app->router().pop();
    pump();

    // The attention link attaches to the one session that needs the user.
    w.fake.sessionStates[id] = "needs_you";
    // The overview must know the new state before the link is followed, as the link chooses among
    // the sessions listed there.
    async::waitFor(c->read(shellsOverviewProvider.notifier())->refresh());
    // The link gives the profile's label, "Shell". The location checked below has its id, sh, and
    // the session that was found.
    async::detach(app->router().pushAny("/shells?attention-host=studio&attention-profile=Shell"));
    unlockWhenAsked();
    ASSERT_TRUE(live());
    EXPECT_EQ(app->location(), "/shells/studio/session?profile=sh&session=" + id);
    app->router().pop();
    pump();
    // Not again on the next reloads.
    w.advance(10s);
    async::waitFor(c->read(shellsOverviewProvider.notifier())->refresh());
    pump();
    EXPECT_EQ(sessionScreen(), nullptr);
    // An attach would ask for presence, so the missing prompt shows that none was even begun.
    EXPECT_EQ(find("shell-presence-unlock"), nullptr);

    // Odd names travel encoded and come back intact; a long one ellipsizes.
    const std::string odd = "a/b c ü " + std::string(300, 'x');
    // The host travels in the path and the profile in the query. Left as it is, the slash in "a/b"
    // would split the host into two path segments.
    async::detach(
        app->router().pushAny(routing::ShellSessionRoute{odd, "p q/ä", std::nullopt}.location()));
    ASSERT_TRUE(waitFor([&] { return sessionScreen() != nullptr; }));
    EXPECT_EQ(sessionScreen()->controller().args().host, odd);
    EXPECT_EQ(sessionScreen()->controller().args().profile, "p q/ä");
    // The world has no host of that name, so the launch ends on the card with its message and
    // never goes live.
    ASSERT_TRUE(appears("shell-ended"));
    EXPECT_EQ(text("shell-ended"),
              en() ? "Could not start the session" : "Die Sitzung konnte nicht gestartet werden");
    pump();
    // The name ends in 300 x's. A title that insisted on its full width would push the window
    // beyond the 900 set in SetUp.
    EXPECT_LE(window.get_width(), 900);
}

// The parameter becomes the end of each test's name, so a failure shows its language. gtest
// accepts only letters, digits and underscores there, which "en" and "de" satisfy.
INSTANTIATE_TEST_SUITE_P(Languages, ShellsScreensView, ::testing::Values("en", "de"),
                         [](const auto& info) { return info.param; });

}  // namespace
