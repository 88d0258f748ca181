// The connection check screen in a real window under Xvfb, probing a
// loopback TLS listener through a test resolver.
#include <gtest/gtest.h>

#include "app/features/diagnostics/diagnostics_screen.h"
#include "app/features/root/gtk_clipboard.h"
#include "app/features/tests/view_support.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/clients_providers.h"
#include "app/providers/database_providers.h"
#include "app/providers/preferences.h"
#include "app/providers/version_providers.h"
#include "app/services/diagnostics/tests/loopback_path.h"
#include "test_support/gtk_test_program.h"
#include "test_support/loopback_host.h"
#include "test_support/loopback_resolver.h"
#include "test_support/loopback_tls.h"
#include "test_support/test_support.h"
#include "toolkit/ui/widgets.h"

using namespace velmarin;
using namespace velmarin::features;
using namespace velmarin::features::viewtest;
namespace diag = velmarin::services::diagnostics;

namespace {

// Shorthand for the host name that the loopback fixture defines.
const char* const kHost = test::LoopbackPath::kHost;

// Puts a DiagnosticsScreen in a real window, with the providers it reads replaced by test values.
// A test sets the flags it needs, calls open(), then works the screen through named widgets.
// Whatever the screen reports outwards ends up in `launched` and `messages`.
class DiagnosticsScreenTest : public ::testing::Test, public test::LoopbackPath {
protected:
    DiagnosticsScreenTest() {
        lightTheme();
        window.set_default_size(760, 900);
    }
    // The window lets go of the screen before the screen is destroyed, so it never holds a dead
    // child.
    ~DiagnosticsScreenTest() override {
        window.remove();
        screen.reset();
    }

    // Used once per test, when open() first creates the container. The store override captures
    // `this` and reads storeFails when the provider is built, so the flag has to be set before
    // that point.
    std::vector<state::Override> overrides() {
        const diag::ProbeSettings s = settings();
        return {startup::appClockProvider.overrideWithValue(
                    std::static_pointer_cast<async::Clock>(clock)),
                diag::probeSettingsProvider.overrideWithValue(s),
                providers::messageDbProvider.overrideWith(
                    [this](state::Ref&) -> std::shared_ptr<data::MessageDb> {
                        if (storeFails) throw std::runtime_error("store exploded");
                        // A null store is not an error for the check: the healthy report then
                        // reads "store not opened".
                        return nullptr;
                    }),
                providers::appVersionProvider.overrideWithValue(std::string("1.4.0+7"))};
    }

    // May be called again in one test, after window.remove(), because a GTK window holds a single
    // child. The new screen replaces the old one.
    void open(std::optional<std::string> routeHost) {
        // The container is kept across calls, so provider state set between two open() calls is
        // seen by the second screen.
        if (!container) container = std::make_unique<state::ProviderContainer>(overrides());
        DiagnosticsScreenHooks hooks;
        hooks.launcher = [this](const std::string& url) {
            launched.push_back(url);
            // Read at each launch, so a test can turn a failing launcher into a working one
            // without reopening the screen.
            return async::Future<bool>::ready(launcherWorks);
        };
        hooks.clipboard = [this] {
            services::ClipboardContext context;
            // Clipboard confirmations go to the same list as the screen's notices, so an exact
            // check on `messages` covers both.
            context.confirm = [this](const std::string& text) { messages.push_back(text); };
            return context;
        };
        hooks.message = [this](const std::string& text) { messages.push_back(text); };
        screen = std::make_unique<DiagnosticsScreen>(*container, routeHost, hooks);
        window.add(*screen);
        // As the page stack shows a page: the page alone, not its parts.
        screen->show();
        window.show();
        // Lets GTK map and draw the widgets before a test asks what is shown.
        pump();
    }

    // Throws when the widget is missing or is not a button, so a test stops with the name instead
    // of using a null pointer.
    Gtk::Button& button(const std::string& name) {
        auto* b = dynamic_cast<Gtk::Button*>(ui::findByName(*screen, name));
        if (b == nullptr) throw std::runtime_error("no button " + name);
        return *b;
    }
    void runAndWait() {
        button("diagnostics-run").clicked();
        waitUntilDone();
    }
    // ASSERT_TRUE returns from this helper only; after a timeout the test body goes on and its own
    // checks run too.
    void waitUntilDone() {
        ASSERT_TRUE(test::spinUntil(
            [&] {
                pump();
                return !screen->model().running();
            },
            8000));
        // One more round, so widget changes made as the run ended are also drawn.
        pump();
    }

    // Declared before the screen, so it is destroyed after it: the screen's model keeps a plain
    // reference to the container.
    std::unique_ptr<state::ProviderContainer> container;
    Gtk::Window window;
    std::unique_ptr<DiagnosticsScreen> screen;
    std::vector<std::string> launched, messages;
    bool launcherWorks = false;
    bool storeFails = false;
};

}  // namespace

// Covers the order of the first text: the route's host wins, then the paired host, else the field
// is empty. The three screens share one container.
TEST_F(DiagnosticsScreenTest, TheHostFieldStartsFromTheRouteThenThePairedHost) {
    open(std::string("bob.velmarin.test"));
    EXPECT_EQ(textOf(*screen, "diagnostics-host"), "bob.velmarin.test");
    window.remove();

    open(std::nullopt);
    EXPECT_EQ(textOf(*screen, "diagnostics-host"), "");
    window.remove();

    auto pairing = container->listen(providers::chatPairingProvider,
                                     [](const state::AsyncValue<providers::ChatPairingState>*,
                                        const state::AsyncValue<providers::ChatPairingState>&) {});
    // Work queued by the first listen runs out before the state is set by hand, so it cannot land
    // on top of it.
    async::runUntilIdle();
    models::Session s;
    s.enrollmentId = "e-1";
    s.velmarin = "ann.velmarin.test";
    s.token = "tok";
    s.operatorBaseUrl = "https://op.velmarin.test";
    container->read(providers::chatPairingProvider.notifier())
        ->setForTest(state::AsyncValue<providers::ChatPairingState>::data(
            providers::PairingAuthenticated{s}));
    async::runUntilIdle();
    // Still no route host, but now the pairing state is authenticated, so the session's host fills
    // the field.
    open(std::nullopt);
    EXPECT_EQ(textOf(*screen, "diagnostics-host"), "ann.velmarin.test");

    // A blank field does nothing.
    dynamic_cast<Gtk::Entry*>(ui::findByName(*screen, "diagnostics-host"))->set_text("   ");
    button("diagnostics-run").clicked();
    pump();
    EXPECT_FALSE(screen->model().running());
    // Not running could also mean already finished; an unasked resolver shows that no check began.
    EXPECT_TRUE(resolver.asked().empty());
    EXPECT_FALSE(shown(*screen, "diagnostics-report"));
}

// Guards the constructor's own show_all(): open() shows the page alone, so without it the children
// would stay hidden.
TEST_F(DiagnosticsScreenTest, ItsTitleLineFieldAndButtonShowAtOnce) {
    open(std::nullopt);
    for (const char* name : {"app-bar-title", "diagnostics-host", "diagnostics-run"})
        EXPECT_TRUE(shown(*screen, name)) << name;
    // The intro label has no widget name, so it is found by its opening words. get_is_drawable()
    // needs the label to be both visible and mapped, which a mere visible flag would not prove.
    bool intro = false;
    ui::forEachDescendant(*screen, [&](Gtk::Widget& w) {
        if (auto* label = dynamic_cast<Gtk::Label*>(&w))
            intro = intro || (label->get_text().raw().starts_with("Checks each step") &&
                              label->get_is_drawable());
    });
    EXPECT_TRUE(intro);
    EXPECT_FALSE(shown(*screen, "diagnostics-progress"));
    EXPECT_FALSE(shown(*screen, "diagnostics-error"));
}

// Follows one run through its running state, its report and the copy of that report. The spaces
// around the route's host are there to be trimmed: the report names the bare host.
TEST_F(DiagnosticsScreenTest, AHealthyHost) {
    installClipboard();
    open(std::string("  alice.velmarin.test "));
    button("diagnostics-run").clicked();
    // The check runs on the loop; the button waits for it.
    EXPECT_EQ(textOf(*screen, "diagnostics-run"), "Checking…");
    // Nothing is pumped between the click and these checks, so the running state has to be set
    // within the click itself.
    EXPECT_FALSE(button("diagnostics-run").get_sensitive());
    EXPECT_TRUE(ui::findByName(*screen, "diagnostics-progress")->get_visible());
    waitUntilDone();
    EXPECT_EQ(textOf(*screen, "diagnostics-run"), "Run check");
    EXPECT_TRUE(button("diagnostics-run").get_sensitive());
    EXPECT_FALSE(ui::findByName(*screen, "diagnostics-progress")->get_visible());
    EXPECT_FALSE(shown(*screen, "diagnostics-error"));
    ASSERT_TRUE(shown(*screen, "diagnostics-verdict"));
    EXPECT_TRUE(ui::findByName(*screen, "diagnostics-verdict")
                    ->get_style_context()
                    ->has_class("vm-verdict-ok"));
    // Not hidden but absent: refresh() creates this button only for an outcome marked ourFault.
    EXPECT_EQ(ui::findByName(*screen, "diagnostics-status-page"), nullptr);
    const std::string report = textOf(*screen, "diagnostics-report");
    // The whole text can be compared because the clock and the app version are overridden; a real
    // clock would change the date and the timings.
    EXPECT_EQ(report,
              "velmarin diagnostics — 2026-01-01T00:00:00.000Z — app 1.4.0+7\n"
              "velmarin: alice.velmarin.test\n"
              "  A     127.0.0.1  via the relay\n"
              "      resolve ok (0ms)\n"
              "      connect ok (0ms)\n"
              "      tls     ok (0ms)\n"
              "      http    ok (0ms)\n"
              "  AAAA  ::1  direct to the velmarin\n"
              "      resolve ok (0ms)\n"
              "      connect ok (0ms)\n"
              "      tls     ok (0ms)\n"
              "      http    ok (0ms)\n"
              "  dns  system ok · independent ok\n"
              "  ipv6 available\n"
              "  store not opened\n"
              "  notifications not initialized\n"
              "verdict: Everything on this path is working.\n");
    saveShot(window, "DiagnosticsScreen-healthy");

    button("diagnostics-copy").clicked();
    // Copying is asynchronous, so the confirmation in `messages` marks the moment when the
    // clipboard can be read.
    ASSERT_TRUE(test::spinUntil([&] {
        pump();
        return !messages.empty();
    }));
    EXPECT_EQ(messages, (std::vector<std::string>{"Details copied"}));
    EXPECT_EQ(Gtk::Clipboard::get()->wait_for_text(), report);
}

// The listener answers, but with a 503: the lower steps pass, the http step fails, and the outcome
// counts as ourFault, which brings the status page button.
TEST_F(DiagnosticsScreenTest, AnErroringHostOffersTheStatusPage) {
    tls.setScript({"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n", false, false});
    open(std::string(kHost));
    runAndWait();
    ASSERT_TRUE(shown(*screen, "diagnostics-verdict"));
    EXPECT_TRUE(ui::findByName(*screen, "diagnostics-verdict")
                    ->get_style_context()
                    ->has_class("vm-verdict-failed"));
    EXPECT_NE(textOf(*screen, "diagnostics-report").find("      http    FAILED (0ms) — HTTP 503\n"),
              std::string::npos);
    EXPECT_NE(textOf(*screen, "diagnostics-report")
                  .find("verdict: Your velmarin answered with an error.\n"),
              std::string::npos);
    ASSERT_TRUE(shown(*screen, "diagnostics-status-page"));
    saveShot(window, "DiagnosticsScreen-failed");

    button("diagnostics-status-page").clicked();
    pump();
    EXPECT_EQ(launched, (std::vector<std::string>{"https://status.velmarin.test"}));
    // launcherWorks is still false here, so the address is offered as a message instead.
    EXPECT_EQ(messages, (std::vector<std::string>{"Open https://status.velmarin.test"}));
    launcherWorks = true;
    button("diagnostics-status-page").clicked();
    pump();
    EXPECT_EQ(launched.size(), 2u);
    // The second launch worked: two addresses launched, but still the one message from the first
    // click.
    EXPECT_EQ(messages.size(), 1u);

    // A new run clears the last report first; this one is healthy again.
    tls.answerStatus(200, "OK");
    // Runs on the same screen, so a status button left over from the failed run would be found
    // below.
    runAndWait();
    EXPECT_EQ(ui::findByName(*screen, "diagnostics-status-page"), nullptr);
}

// An exception from a provider the check reads is not a failed step. It ends the run with the
// error line and without a verdict card.
TEST_F(DiagnosticsScreenTest, AnErrorOutsideTheStepsIsShown) {
    storeFails = true;
    open(std::string(kHost));
    runAndWait();
    ASSERT_TRUE(shown(*screen, "diagnostics-error"));
    const std::string error = textOf(*screen, "diagnostics-error");
    // rfind from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(error.rfind("The check itself could not run: ", 0), 0u) << error;
    EXPECT_NE(error.find("store exploded"), std::string::npos) << error;
    EXPECT_FALSE(shown(*screen, "diagnostics-verdict"));
}

namespace {
// Constructed at namespace scope, so it is registered before the tests run; its function belongs
// to the program's end stage and not to any one test.
const velmarin::test::ProgramStep settleTls(velmarin::test::ProgramStage::end,
                                            [] { velmarin::test::settleTlsThreads(); });
}  // namespace
