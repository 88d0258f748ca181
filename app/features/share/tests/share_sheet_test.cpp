/*
 * Drives the share sheet in a real GTK window against a test host and checks what it shows while
 * loading, with a full record, with an incomplete one and without a session. Apart from the test
 * without a session, each test pairs first, then opens the screen and pumps the GTK and async
 * loops until what it waits for has happened. The fixture records confirmations and pushed
 * locations instead of acting on them. The clipboard runs on the world's clock, so a test can move
 * its time forward.
 */
#include "app/features/share/screens/share_sheet_screen.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/features/root/gtk_clipboard.h"
#include "app/features/tests/qr_read.h"
#include "app/providers/clients_providers.h"
#include "app/providers/tests/pairing_world.h"
#include "app/theme/theme_css.h"
#include "test_support/gtk_test_program.h"
#include "toolkit/ui/qr_code_view.h"
#include "toolkit/ui/style.h"

namespace velmarin::features {
namespace {

using providers::testing::json;

// Handling GTK events can queue async work and the other way round, so both queues are drained in
// turn. The rounds are limited to three; a test that needs more goes through waitFor(), which
// pumps again until its condition holds.
void pump() {
    for (int i = 0; i < 3; ++i) {
        while (Gtk::Main::events_pending())
            Gtk::Main::iteration(false);
        async::runUntilIdle();
        // Settles pending size requests now, so that allocated sizes are up to date when a test
        // reads or draws them.
        for (Gtk::Window* w : Gtk::Window::list_toplevels())
            w->check_resize();
    }
}

// A missing or textless widget gives a marker string instead of a null access, so the failed
// comparison names the widget that was not found.
std::string textOf(Gtk::Widget& root, const std::string& name) {
    Gtk::Widget* w = ui::findByName(root, name);
    if (w == nullptr) return "<missing " + name + ">";
    if (auto* label = dynamic_cast<Gtk::Label*>(w)) return label->get_text();
    if (auto* button = dynamic_cast<Gtk::Button*>(w)) return button->get_label();
    return "<not text>";
}

using viewtest::scanQr;

struct ShareSheet : providers::testing::PairingWorld {
    // Kept beside the AppClipboard built on it, so that clipboardText() can read the contents
    // without going through AppClipboard.
    std::shared_ptr<GtkClipboardPlatform> platform = std::make_shared<GtkClipboardPlatform>();
    std::shared_ptr<services::AppClipboard> clipboard =
        std::make_shared<services::AppClipboard>(platform, clock);
    std::vector<std::string> pushed;
    std::vector<std::string> confirmed;
    Gtk::Window window;
    std::unique_ptr<ShareSheetScreen> screen;

    ShareSheet() {
        ui::installScreenCss(theme::velmarinTheme(theme::VelmarinTokens::light(), true));
        window.set_default_size(480, 640);
    }
    ~ShareSheet() override {
        // Takes the screen out while both widgets are still alive; the members are destroyed after
        // this body, the screen before the window.
        if (screen) window.remove();
    }
    ShareSheetScreen& open(l10n::Language language = l10n::Language::en) {
        ShareSheetActions actions;
        actions.clipboard = clipboard;
        actions.clipboardContext = [this] {
            services::ClipboardContext context;
            // Tests wait for an entry here to know that the copy has gone through.
            context.confirm = [this](const std::string& text) { confirmed.push_back(text); };
            return context;
        };
        actions.push = [this](const std::string& l) { pushed.push_back(l); };
        // On a second open() the new screen is built first, then the assignment destroys the old
        // one, which takes it out of the window. A Gtk::Window holds a single child, so this has
        // to happen before add().
        screen = std::make_unique<ShareSheetScreen>(l10n::AppLocalizations(language), *c,
                                                    std::move(actions));
        window.add(*screen);
        window.show_all();
        pump();
        return *screen;
    }
    // Stores a session with the id and token of a fresh enrollment, so that the restarted world
    // authenticates with it. Call it before open(), which hands the screen the container as it is
    // at that moment.
    void paired() {
        const auto& made = endpoints.addEnrollment("ann.test", "Laptop");
        models::Session s = session(made.id, "ann.test", models::NoAccount{});
        s.token = made.token;
        store({s});
        restart();
        ASSERT_TRUE(authenticated());
    }
    std::optional<std::string> clipboardText() {
        auto read = platform->getText();
        // The read completes only while the async loop runs, so the loop is driven until the
        // result is ready.
        async::runUntil([&read] { return read.isReady(); });
        return async::waitFor(read);
    }
    void waitFor(const std::function<bool()>& done) {
        test::spinUntil([&] {
            pump();
            return done();
        });
    }
    void screenshot(const std::string& name) {
        const char* dir = std::getenv("VELMARIN_SCREENSHOT_DIR");
        // Without the variable nothing is drawn or written, so an ordinary run leaves no files
        // behind.
        if (dir == nullptr) return;
        const int w = window.get_allocated_width(), h = window.get_allocated_height();
        auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, w, h);
        auto cr = Cairo::Context::create(surface);
        gtk_widget_draw(GTK_WIDGET(window.gobj()), cr->cobj());
        surface->write_to_png(std::string(dir) + "/" + name + ".png");
    }
};

TEST_F(ShareSheet, ShowsTheLinkAsACodeThatScansBackToIt) {
    paired();
    hostApi.me = json(R"({"velmarin":"ann.test","operator_base_url":"https://op.example",
        "velmarin_root_public_key":{"public_key":"q83vEjRWeJCrze8SNFZ4kKvN7xI0VniQq83vEjRWeJA"}})");
    auto& s = open();
    EXPECT_EQ(textOf(s, "app-bar-title"), "Share my velmarin");
    waitFor([&] { return ui::findByName(s, "share-qr") != nullptr; });
    // The operator URL is percent-encoded, its ':' and '/' becoming %3A and %2F, while the key is
    // the record's text unchanged.
    const std::string link =
        "velmarin-chat://pair?a=ann.test&u=https%3A%2F%2Fop.example&k="
        "q83vEjRWeJCrze8SNFZ4kKvN7xI0VniQq83vEjRWeJA";
    EXPECT_EQ(s.link(), link);
    auto* qr = dynamic_cast<ui::QrCodeView*>(ui::findByName(s, "share-qr"));
    ASSERT_NE(qr, nullptr);
    EXPECT_EQ(qr->get_allocated_width(), 240);
    EXPECT_EQ(scanQr(*qr), std::vector<std::string>{link});
    EXPECT_EQ(textOf(s, "share-address"), "ann.test");
    EXPECT_EQ(textOf(s, "share-operator"), "https://op.example");
    EXPECT_EQ(textOf(s, "share-copy-uri"), "Copy URI");
    EXPECT_EQ(textOf(s, "share-add-device"), "Add a device");
    screenshot("share-sheet");

    // A long link still scans from the same panel.
    const std::string longer = link + std::string(300, 'x');
    // The link has 104 characters and this one 404, so the code needs far more modules in the same
    // 240 pixels.
    Gtk::Window other;
    auto* big = Gtk::make_managed<ui::QrCodeView>(longer, 240);
    other.add(*big);
    other.show_all();
    pump();
    EXPECT_EQ(scanQr(*big), std::vector<std::string>{longer});
}

TEST_F(ShareSheet, CopyIsSensitiveAndAddADeviceOpensTheSendScreen) {
    paired();
    hostApi.me = json(
        R"({"velmarin":"ann.test","operator_base_url":"https://op.example","velmarin_root_public_key":{"public_key":"q83vEjRWeJCrze8SNFZ4kKvN7xI0VniQq83vEjRWeJA"}})");
    auto& s = open();
    waitFor([&] { return ui::findByName(s, "share-copy-uri") != nullptr; });
    dynamic_cast<Gtk::Button*>(ui::findByName(s, "share-copy-uri"))->clicked();
    waitFor([&] { return !confirmed.empty(); });
    EXPECT_EQ(clipboardText(), s.link());
    EXPECT_TRUE(clipboard->clearPending());
    // The copied link lasts 60 seconds: at 59 it is still there, and one second more removes it.
    clock->advance(std::chrono::seconds(59));
    pump();
    EXPECT_EQ(clipboardText(), s.link());
    clock->advance(std::chrono::seconds(1));
    waitFor([&] { return clipboardText() != s.link(); });
    EXPECT_NE(clipboardText(), s.link());

    dynamic_cast<Gtk::Button*>(ui::findByName(s, "share-add-device"))->clicked();
    EXPECT_EQ(pushed, std::vector<std::string>{"/share/send-device"});
}

TEST_F(ShareSheet, AnAnswerWithoutAPartOfTheLinkOffersNoLinkAndSaysWhy) {
    paired();
    hostApi.me = json(R"({"velmarin":"ann.test","operator_base_url":"https://op.example"})");
    // The record has no velmarin_root_public_key, so no link can be made. Each language gets a new
    // screen and the wait searches only that one, so the message of the first round cannot satisfy
    // the second.
    for (l10n::Language language : {l10n::Language::en, l10n::Language::de}) {
        auto& s = open(language);
        waitFor([&] { return ui::findByName(s, "share-incomplete") != nullptr; });
        EXPECT_EQ(textOf(s, "share-incomplete"),
                  l10n::AppLocalizations(language).shareIncomplete());
        EXPECT_EQ(ui::findByName(s, "share-qr"), nullptr);
        EXPECT_EQ(ui::findByName(s, "share-copy-uri"), nullptr);
        EXPECT_EQ(s.link(), "");
        screenshot(language == l10n::Language::en ? "share-sheet-incomplete"
                                                  : "share-sheet-incomplete-de");
    }
}

TEST_F(ShareSheet, WithoutASessionItSaysWhy) {
    auto& s = open(l10n::Language::de);
    waitFor([&] { return ui::findByName(s, "share-error") != nullptr; });
    EXPECT_EQ(textOf(s, "app-bar-title"), "Meine Velmarin teilen");
    // The prefix is translated, but the error's own text stays as it is, in English even on a
    // German screen.
    EXPECT_EQ(textOf(s, "share-error"), "Fehler: not authenticated");
    EXPECT_EQ(ui::findByName(s, "share-qr"), nullptr);
    screenshot("share-sheet-error");
}

TEST_F(ShareSheet, ShowsProgressWhileTheRecordLoads) {
    paired();
    // The reply is held back until release(), which keeps the screen loading for as long as the
    // checks need.
    host.on("GET", "/v1/chat/clients/me", test::Reply::hang());
    auto& s = open();
    waitFor([&] { return !host.requests("GET", "/v1/chat/clients/me").empty(); });
    EXPECT_NE(ui::findByName(s, "share-loading"), nullptr);
    host.release(test::Reply::json(
        200,
        json(
            R"({"velmarin":"ann.test","operator_base_url":"https://op.example","velmarin_root_public_key":{"public_key":"q83vEjRWeJCrze8SNFZ4kKvN7xI0VniQq83vEjRWeJA"}})")));
    waitFor([&] { return ui::findByName(s, "share-qr") != nullptr; });
    EXPECT_EQ(ui::findByName(s, "share-loading"), nullptr);
}

}  // namespace
}  // namespace velmarin::features
