// The apps and homes screens and the apps card under Xvfb in the app's own
// window and router, signed in to the loopback host; each screen is
// reported (text and picture) in both languages.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/features/apps/apps_card.h"
#include "app/features/apps/apps_provider.h"
#include "app/features/homes/homes_provider.h"
#include "app/features/hosted/tests/hosted_world.h"
#include "app/features/root/velmarin_chat_app.h"
#include "app/features/root/view_report.h"
#include "app/features/shells/tests/view_support.h"
#include "app/providers/app_phase.h"
#include "app/routing/routes.h"
#include "app/theme/theme_css.h"
#include "test_support/gtk_test_program.h"
#include "toolkit/ui/style.h"

using namespace velmarin;
using namespace velmarin::hosted::testing;
using namespace std::chrono_literals;
using velmarin::shells::test::pump;

namespace {

// An app entry as the host lists it, in the given session phase, with the top-level keys of `more`
// laid over it.
jsonkit::Value unit(const std::string& name, const std::string& phase,
                    const std::string& more = "{}") {
    auto u = test::HostedFake::app(name, "Verified");
    jsonkit::Value s = jsonkit::Value::object();
    s["phase"] = phase;
    u["session"] = s;
    // Merged last and key by key, so a key in `more` replaces the whole value: a "session" there
    // would drop the phase set above.
    const jsonkit::Value extra = jsonOf(more);
    for (const auto& [k, v] : extra.items())
        u[k] = v;
    return u;
}

// Runs each test once per language; the parameter is the language code, and it also ends the names
// of the reports.
class HostedView : public ::testing::TestWithParam<std::string> {
protected:
    // The phase is fixed to ready, so the app shows its routes without going through its startup.
    HostedWorld w{{providers::appPhaseProvider.overrideWith(
        [](state::Ref&) { return providers::AppPhase(providers::PhaseReady{}); })}};
    Gtk::Window window;
    Gtk::Box box;
    std::unique_ptr<features::VelmarinChatApp> app;

    void SetUp() override {
        window.set_default_size(720, 640);
        window.add(box);
        // The app builds into `box` and shares the container `w.c` with the tests, so a refresh
        // made through the container reaches the screens.
        app = std::make_unique<features::VelmarinChatApp>(box, w.c, GetParam(),
                                                          features::ThemeMode::light);
        window.show_all();
        pump();
    }
    void TearDown() override {
        // GTK's list of toplevels spans the process. A dialog left open by one test would
        // otherwise be found by name in the next.
        for (Gtk::Window* t : Gtk::Window::list_toplevels())
            if (t != &window && t->get_visible()) t->hide();
        // The app goes while its box and window still exist; the pump after it lets pending main
        // loop work run out before the members are destroyed.
        app.reset();
        pump(2);
    }

    bool en() const { return GetParam() == "en"; }
    l10n::AppLocalizations texts() const {
        return l10n::AppLocalizations(en() ? l10n::Language::en : l10n::Language::de);
    }
    // The top page first, then dialogs and the snack bar.
    Gtk::Widget* find(const std::string& name) {
        // Pages below the top one can hold widgets of the same name, so the top page is searched
        // before the window as a whole.
        if (Gtk::Widget* top = app->pages().top())
            if (Gtk::Widget* found = ui::findByName(*top, name)) return found;
        // This also reaches widgets outside the app's window, such as the apps card in its own
        // window.
        for (Gtk::Window* t : Gtk::Window::list_toplevels()) {
            if (!t->get_visible()) continue;
            if (Gtk::Widget* found = ui::findByName(*t, name)) return found;
        }
        return nullptr;
    }
    // Runs the main loop until the condition holds or the time is up. It measures real time, which
    // `w.advance` does not move.
    bool waitFor(const std::function<bool()>& done, int ms = 10000) {
        // The monotonic clock counts microseconds: the default 10000 ms become 10,000,000.
        const gint64 until = g_get_monotonic_time() + gint64(ms) * 1000;
        while (g_get_monotonic_time() < until) {
            if (done()) return true;
            pump(1);
        }
        // One last check, for a condition that came true during the final pump.
        return done();
    }
    // Drawable means visible and mapped, so a widget that exists in a hidden parent does not count
    // as shown.
    bool shown(const std::string& name) {
        Gtk::Widget* wdg = find(name);
        return wdg != nullptr && wdg->get_is_drawable();
    }
    bool appears(const std::string& name) {
        return waitFor([&] { return shown(name); });
    }
    // Gives a marker instead of failing when the name is not found or is neither a label nor a
    // button. Comparisons then fail with a readable text, and tests can wait for the marker to go
    // away.
    std::string text(const std::string& name) {
        Gtk::Widget* wdg = find(name);
        if (auto* l = dynamic_cast<Gtk::Label*>(wdg)) return l->get_text();
        if (auto* b = dynamic_cast<Gtk::Button*>(wdg)) return b->get_label();
        return "<missing " + name + ">";
    }
    std::string title() {
        Gtk::Widget* top = app->pages().top();
        auto* l = top ? dynamic_cast<Gtk::Label*>(ui::findByName(*top, "app-bar-title")) : nullptr;
        return l ? std::string(l->get_text()) : std::string("<no title>");
    }
    // Takes the parents into account: a button inside an insensitive box is insensitive as well. A
    // missing widget counts as insensitive, so an expected false does not prove that the button
    // exists.
    bool sensitive(const std::string& name) {
        Gtk::Widget* wdg = find(name);
        return wdg != nullptr && wdg->is_sensitive();
    }
    // Waits for the widget first, so a click may directly follow the step that brings it up. A
    // failed ASSERT leaves only this helper; the calling test runs on.
    void click(const std::string& name) {
        ASSERT_TRUE(appears(name)) << name;
        auto* button = dynamic_cast<Gtk::Button*>(find(name));
        ASSERT_NE(button, nullptr) << name;
        button->clicked();
        pump();
    }
    void open(const std::string& location) {
        // The push is not awaited, so a test has to wait for a widget of the new page before it
        // reads anything.
        async::detach(app->router().pushAny(location));
        pump();
    }
    // The page's report: every named widget's text and a picture.
    void report(const std::string& what) {
        // A redraw of every window is queued and pumped through first, so that the picture shows
        // the current state.
        for (Gtk::Window* t : Gtk::Window::list_toplevels())
            t->queue_draw();
        pump(10);
        const auto dir = std::filesystem::path(VELMARIN_ARTEFACTS_DIR);
        std::filesystem::create_directories(dir);
        features::ViewReport hook(dir.string());
        // The language is appended, so "AppsRoute-rows" is reported as "AppsRoute-rows-en" and
        // "AppsRoute-rows-de" and neither run overwrites the other.
        hook.pageShown(window, what + "-" + GetParam());
        pump(10);
    }
    void refreshApps() {
        // Blocks until the reload has finished; the pump then lets the widgets take up the new
        // state.
        async::waitFor(w.c->read(apps::appsProvider.notifier())->refresh());
        pump();
    }
};

// ---- apps screen ----------------------------------------------------------

TEST_P(HostedView, AppsScreenFaces) {
    // Set before signing in, so that the signed-in load already meets the 404. That status means a
    // host without apps, not an error.
    w.host.on("GET", "/v1/apps", test::Reply::status(404));
    w.signIn();
    open("/apps");
    ASSERT_TRUE(appears("apps-absent"));
    EXPECT_EQ(title(), "Apps");
    EXPECT_EQ(text("apps-absent-text"),
              en() ? "This velmarin does not host apps." : "Diese Velmarin hostet keine Apps.");
    report("AppsRoute-absent");

    // An empty list is a face of its own, apart from the 404 above.
    w.host.on("GET", "/v1/apps", test::Reply::json(200, jsonkit::Value::array()));
    refreshApps();
    ASSERT_TRUE(appears("apps-empty"));
    EXPECT_EQ(text("apps-empty-title"),
              en() ? "No apps registered yet." : "Noch keine Apps registriert.");
    report("AppsRoute-empty");

    // The detail line joins the status and the body's "error" field: 500 and "boom" give
    // "AppsApiException(500): boom".
    w.host.on("GET", "/v1/apps", test::Reply::json(500, jsonOf(R"({"error":"boom"})")));
    refreshApps();
    ASSERT_TRUE(appears("apps-failure"));
    EXPECT_EQ(text("apps-failure-title"),
              en() ? "Couldn't reach your velmarin." : "Deine Velmarin war nicht erreichbar.");
    EXPECT_EQ(text("apps-failure-detail"), "AppsApiException(500): boom");
    report("AppsRoute-failure");

    // The first name holds a space, a slash, a question mark and a percent sign, each of which has
    // to be escaped in a path.
    w.fake.apps = {unit("web ui/1?%", "Ready"), unit("db", "Stopped"),
                   unit("cam", "MachineUnreachable")};
    // Takes the place of the fixed replies set above and reads the fake's list at each request, so
    // later changes to `w.fake.apps` would show.
    w.host.on("GET", "/v1/apps", [this](const test::HandlerRequest&) {
        jsonkit::Value list = jsonkit::Value::array();
        for (const auto& a : w.fake.apps)
            list.push_back(a);
        return test::Reply::json(200, list);
    });
    refreshApps();
    ASSERT_TRUE(appears("app-row-db"));
    EXPECT_EQ(text("app-row-glyph-web ui/1?%"), "●");
    EXPECT_EQ(text("app-row-subtitle-web ui/1?%"), en() ? "web ui/1?% is up" : "web ui/1?% läuft");
    EXPECT_EQ(text("app-row-subtitle-db"), en() ? "Ready to start" : "Startbereit");
    EXPECT_EQ(text("app-row-subtitle-cam"),
              en() ? "Your machine is offline." : "Dein Rechner ist offline.");
    report("AppsRoute-rows");
    click("app-row-web ui/1?%");
    // The route changes asynchronously after the click, so the location is read only once the
    // detail route is on top.
    ASSERT_TRUE(waitFor([&] { return app->routeName() == "AppDetailRoute"; }));
    // Space, slash, question mark and percent become %20, %2F, %3F and %25. An unescaped slash
    // would split the name into two path segments.
    EXPECT_EQ(app->location(), "/apps/web%20ui%2F1%3F%25");
    ASSERT_TRUE(appears("app-section-state"));
    EXPECT_EQ(title(), "web ui/1?%");
}

// ---- detail screen --------------------------------------------------------

TEST_P(HostedView, DetailSectionsInOrderAndAGuardedStop) {
    // The first endpoint has no protocol and the second says udp; further down they read "tcp" and
    // "udp", which pins the default.
    w.fake.apps = {unit("web", "Ready", R"({
        "endpoints":[{"name":"http","port":8080},{"name":"admin","port":9090,"protocol":"udp"}],
        "connectedClients":3,
        "ceremonies":[{"id":"c1","title":"Approve the camera","summary":"On the device.",
                       "recipe":"RCP-1234","checks":[{"name":"paired","state":"pass"},{"name":"lit","state":"fail"}]}],
        "spec":{"image":"web:1","ports":[8080,9090]}})")};
    w.signIn();
    open("/apps/web");
    ASSERT_TRUE(appears("app-section-state"));
    // The sections, in the order shown.
    std::vector<std::string> order;
    Gtk::Widget* screen = find("app-detail-screen");
    ASSERT_NE(screen, nullptr);
    ui::forEachDescendant(*screen, [&](Gtk::Widget& wdg) {
        const std::string n = wdg.get_name();
        // "app-section-" is 12 characters long, so "app-section-state" is kept as "state". The
        // walk meets the sections in tree order, which the comparison relies on.
        if (n.rfind("app-section-", 0) == 0) order.push_back(n.substr(12));
    });
    // Ready with endpoints and a ceremony still listed: every section.
    EXPECT_EQ(order, (std::vector<std::string>{"state", "connection", "needs", "steps", "storage",
                                               "definition"}));
    EXPECT_EQ(text("app-remedy"), en() ? "Open the steps." : "Öffne die Schritte.");
    EXPECT_EQ(text("app-section-steps"),
              en() ? "STEPS STILL YOURS" : "SCHRITTE, DIE BEI DIR LIEGEN");
    // An open ceremony outranks the Ready phase: the sentence speaks of the step instead of saying
    // that the app is up.
    EXPECT_EQ(text("app-state-sentence"),
              en() ? "One step is still yours." : "Ein Schritt liegt noch bei dir.");
    EXPECT_EQ(text("app-ceremony-0"), "Approve the camera");
    EXPECT_EQ(text("app-ceremony-0-link"), "https://docs.velmarin.co/recipes/RCP-1234/");
    EXPECT_EQ(text("app-definition"), "{image: web:1, ports: [8080, 9090]}");
    // The open step blocks only the start. Stopping stays possible, and the one reason line
    // belongs to the start.
    EXPECT_FALSE(sensitive("app-start"));
    EXPECT_TRUE(sensitive("app-stop"));
    EXPECT_EQ(text("app-disabled-0"),
              en() ? "One step is still yours before this can start."
                   : "Ein Schritt liegt noch bei dir, bevor das starten kann.");
    report("AppDetailRoute-steps");

    // Without the ceremony nothing needs doing.
    w.fake.apps[0].erase("ceremonies");
    refreshApps();
    // The needs section leaves with the ceremony, so its absence shows that the new list has
    // reached the screen.
    ASSERT_TRUE(waitFor([&] { return !shown("app-section-needs"); }));
    EXPECT_EQ(text("app-endpoint-0"), "http · port 8080 · tcp");
    EXPECT_EQ(text("app-endpoint-1"), "admin · port 9090 · udp");
    EXPECT_EQ(text("app-storage"), en() ? "Velmarin could not tell whether its storage is there."
                                        : "Velmarin konnte nicht feststellen, ob sein Speicher "
                                          "vorhanden ist.");
    report("AppDetailRoute-ready");

    // Unknown storage asks with the destructive body, no volume named.
    click("app-stop");
    ASSERT_TRUE(appears("app-stop-confirmation"));
    EXPECT_EQ(text("app-stop-body"),
              en() ? "Its storage is missing, so anything it wrote is gone when it stops. This "
                     "cannot be undone."
                   : "Sein Speicher fehlt, daher ist alles Geschriebene beim Stoppen verloren. "
                     "Das lässt sich nicht rückgängig machen.");
    EXPECT_EQ(text("app-stop-confirm"), en() ? "Stop" : "Stoppen");
    EXPECT_TRUE(find("app-stop-confirm")->get_style_context()->has_class("vm-danger"));
    report("AppDetailRoute-stop-dialog");
    click("app-stop-cancel");
    // Here a false result is the pass: the dialog must be gone after the click and stay away for
    // the full 300 ms. The empty list of stops then shows that cancelling sent nothing.
    EXPECT_FALSE(waitFor([&] { return shown("app-stop-confirmation"); }, 300));
    EXPECT_TRUE(w.fake.sessionStops.empty());
    click("app-stop");
    click("app-stop-confirm");
    // The request leaves asynchronously, so the test waits for it; the count of one also shows
    // that the cancelled dialog added none.
    ASSERT_TRUE(waitFor([&] { return w.fake.sessionStops.size() == 1; }));
}

// While a start is unanswered both buttons are off with a single reason, and a failed answer makes
// the start available again.
TEST_P(HostedView, AStartInFlightDisablesBothOnce) {
    w.fake.apps = {unit("db", "Stopped")};
    w.signIn();
    // The host holds this request back until `release`, which keeps the in-flight state on screen
    // long enough to be checked.
    w.host.on("POST", "/v1/apps/:name/session", test::Reply::hang());
    open("/apps/db");
    ASSERT_TRUE(appears("app-start"));
    EXPECT_TRUE(sensitive("app-start"));
    click("app-start");
    // Goes on only once the request has reached the host; before that there would be nothing to
    // release.
    ASSERT_TRUE(waitFor([&] { return w.host.hungCount() == 1; }));
    EXPECT_FALSE(sensitive("app-start"));
    EXPECT_FALSE(sensitive("app-stop"));
    EXPECT_EQ(text("app-disabled-0"), en() ? "Working…" : "Läuft…");
    // Both actions are disabled for the same reason, and the line is written once rather than per
    // button.
    EXPECT_EQ(find("app-disabled-1"), nullptr);
    report("AppDetailRoute-working");
    // Answers the held request with an error: its text appears, and the start can be tried again.
    w.host.release(test::Reply::json(500, jsonOf(R"({"error":"no room"})")));
    ASSERT_TRUE(appears("app-error"));
    EXPECT_EQ(text("app-error"), "AppsApiException(500): no room");
    EXPECT_TRUE(sensitive("app-start"));
}

// An app missing from the list gets its title from the route, while the action area is left out
// altogether.
TEST_P(HostedView, AnUnlistedAppIsOnlyAProgressIndicator) {
    w.fake.apps = {unit("db", "Stopped")};
    w.signIn();
    open("/apps/nope");
    ASSERT_TRUE(appears("app-detail-loading"));
    EXPECT_EQ(title(), "nope");
    EXPECT_FALSE(shown("app-start"));
    EXPECT_FALSE(shown("app-actions"));
}

// ---- card -----------------------------------------------------------------

TEST_P(HostedView, TheAppsCard) {
    // Three apps, one more than the opened card lists. The one that is up has two endpoints, of
    // which the card's sentence names only the first, port 8080.
    w.fake.apps = {
        unit(
            "web", "Ready",
            R"({"endpoints":[{"name":"http","port":8080},{"name":"b","port":1}],"connectedClients":3})"),
        unit("db", "Stopped"), unit("cam", "Stopped")};
    w.signIn();
    // The card stands in a window of its own, outside the app's pages; `find` gets to it through
    // the list of toplevels.
    Gtk::Window cardWindow;
    cardWindow.set_default_size(520, 200);
    std::vector<std::string> opened;
    int learned = 0;
    // The callbacks hold references to `opened` and `learned`. Both are declared before the card
    // and so outlive it.
    apps::AppsCard card(
        w.c, texts(), [&](const std::string& n) { opened.push_back(n); }, [&] { ++learned; });
    cardWindow.add(card);
    cardWindow.show_all();
    const std::string upSentence =
        en() ? "web is up · port 8080 · 3 connected" : "web läuft · port 8080 · 3 verbunden";
    // An earlier read of the list may answer first: wait for the signed-in one.
    ASSERT_TRUE(waitFor([&] {
        return card.is_visible() && shown("apps-card-sentence") &&
               text("apps-card-sentence") == upSentence;
    }));
    EXPECT_EQ(text("apps-card-sentence"), upSentence);
    EXPECT_EQ(text("apps-card-glyph"), "●");
    EXPECT_EQ(text("apps-card-action"), en() ? "Stop" : "Stoppen");
    click("apps-card-action");
    // Stop on the card only asks for the app's page to be opened, where the confirmation is; it
    // does not stop the app itself.
    EXPECT_EQ(opened, std::vector<std::string>{"web"});
    click("apps-card-row");
    ASSERT_TRUE(appears("apps-card-more"));
    // Three apps less the two listed rows leaves "and 1 more", and "cam" has no row of its own.
    EXPECT_EQ(text("apps-card-more"), en() ? "and 1 more" : "und 1 weitere");
    EXPECT_TRUE(shown("apps-card-app-web"));
    EXPECT_TRUE(shown("apps-card-app-db"));
    EXPECT_FALSE(shown("apps-card-app-cam"));
    {
        // `report` takes its picture of the app's window, so the card's window is handed to the
        // hook here.
        const auto dir = std::filesystem::path(VELMARIN_ARTEFACTS_DIR);
        std::filesystem::create_directories(dir);
        features::ViewReport hook(dir.string());
        hook.pageShown(cardWindow, "AppsCard-" + GetParam());
        pump(10);
    }

    // A machine offline: no action at all.
    w.fake.apps = {unit("web", "MachineUnreachable")};
    refreshApps();
    ASSERT_TRUE(waitFor([&] {
        return text("apps-card-sentence") ==
               (en() ? "Your machine is offline." : "Dein Rechner ist offline.");
    }));
    // The button is absent, not merely insensitive, which is why this looks for the widget itself.
    EXPECT_EQ(find("apps-card-action"), nullptr);

    // Idle: the card's own start, then nothing of its failure shows.
    w.fake.apps = {unit("db", "Stopped")};
    refreshApps();
    ASSERT_TRUE(waitFor([&] { return text("apps-card-action") == (en() ? "Start" : "Starten"); }));
    click("apps-card-action");
    // Unlike Stop, Start on the card sends its request straight away.
    ASSERT_TRUE(waitFor([&] { return w.fake.sessionStarts.size() == 1; }));

    // A host without apps hides the card.
    w.host.on("GET", "/v1/apps", test::Reply::status(404));
    refreshApps();
    ASSERT_TRUE(waitFor([&] { return !card.is_visible(); }));
    // Takes the card out of the window before both go out of scope.
    cardWindow.remove();
}

// ---- home detail ------------------------------------------------------------

jsonkit::Value hub(const std::string& name, const std::string& machine, const std::string& status) {
    // The one "sensitive" entry is what the detail screen counts as 1.
    auto h = jsonOf(R"({"metadata":{},"spec":{"hub":{"homeAssistant":{}},"sensitive":["lock"]}})");
    h["metadata"]["name"] = name;
    // Without a machine the field is left out rather than sent empty; such a hub has nothing to
    // revoke, and its disconnect button stays insensitive.
    if (!machine.empty()) h["spec"]["hub"]["homeAssistant"]["machine"] = machine;
    h["status"] = jsonOf(status);
    return h;
}

// Reads the detail values of a connected hub, disconnects it, then opens a hub that has never
// connected and has no machine.
TEST_P(HostedView, HomeDetailAndItsDisconnection) {
    const std::string name = "Hall way/1?%";
    w.fake.homes = {hub(name, "m1", R"({"hub":{"version":"2025.2","integrationVersion":"1.4"},
        "connectedSince":"2026-01-01T08:00:00Z",
        "shared":[{"level":"operate"},{"level":"observe"}],
        "conditions":[{"type":"Ready","status":"true","message":"Warming up"},
                      {"type":"Linked","status":"True"}]})"),
                    hub("attic", "", "{}")};
    w.signIn();
    open(routing::HomeDetailRoute{name}.location());
    // `location()` does the escaping: "Hall way/1?%" becomes "Hall%20way%2F1%3F%25", while the
    // title shows the plain name.
    EXPECT_EQ(app->location(), "/homes/Hall%20way%2F1%3F%25");
    ASSERT_TRUE(appears("home-row-hub"));
    EXPECT_EQ(title(), name);
    EXPECT_EQ(text("home-value-hub"), "Home Assistant");
    EXPECT_EQ(text("home-value-version"), "2025.2");
    EXPECT_EQ(text("home-value-connection"), en() ? "Connected" : "Verbunden");
    EXPECT_EQ(text("home-glyph-connection"), "●");
    EXPECT_EQ(text("home-value-condition-Linked"), "✓");
    // Ready carries the status "true" in lower case and gets the cross; only Linked, with "True",
    // gets the tick.
    EXPECT_EQ(text("home-value-condition-Ready"), "✗");
    EXPECT_EQ(text("home-detail-condition-Ready"), "Warming up");
    EXPECT_EQ(text("home-value-operate"), "1");
    // Operating includes observing: one entry at "operate" and one at "observe" count as 1 and 2.
    EXPECT_EQ(text("home-value-observe"), "2");
    EXPECT_EQ(text("home-value-sensitive"), "1");
    EXPECT_EQ(text("home-value-messages"), en() ? "On" : "An");
    EXPECT_EQ(text("home-disconnect-label"), en() ? "Disconnect" : "Trennen");
    EXPECT_TRUE(sensitive("home-disconnect"));
    report("HomeDetailRoute");

    // Already revoked, the entry already gone: done, and the bar goes away.
    w.host.on("DELETE", "/v1/kinds/Home/:name", test::Reply::status(404));
    click("home-disconnect");
    ASSERT_TRUE(appears("home-disconnect-dialog"));
    EXPECT_EQ(find("home-disconnect-dialog")->get_name(), "home-disconnect-dialog");
    click("home-disconnect-confirm");
    // `text` returns its marker while there is no snack bar, so the wait ends when one appears.
    ASSERT_TRUE(waitFor([&] { return text("snack-bar-text") != "<missing snack-bar-text>"; }));
    EXPECT_EQ(text("snack-bar-text"), en() ? name + " is disconnected." : name + " ist getrennt.");
    EXPECT_FALSE(shown("home-disconnect"));
    // The 404 for the entry still counts as done, and the machine was revoked exactly once.
    ASSERT_EQ(w.fake.machineRevocations.size(), 1u);
    report("HomeDetailRoute-done");

    // A hub without a machine cannot be disconnected from here.
    open(routing::HomeDetailRoute{"attic"}.location());
    ASSERT_TRUE(appears("home-disconnect"));
    EXPECT_FALSE(sensitive("home-disconnect"));
    // The status "{}" holds no times and no versions, so homeConnectionValue falls through to the
    // "not yet" wording.
    EXPECT_EQ(text("home-value-connection"), en() ? "Not connected yet" : "Noch nicht verbunden");
}

// The revocation succeeds but the host refuses to remove the entry. The message points to the
// command line tool, and the button goes because the machine is already revoked.
TEST_P(HostedView, ARefusedRemovalNamesTheTool) {
    w.fake.homes = {hub("hall", "m1", "{}")};
    // The fake has to know the machine for its revocation to succeed.
    w.fake.machines = {"m1"};
    w.signIn();
    w.host.on("DELETE", "/v1/kinds/Home/:name",
              test::Reply::json(403, jsonOf(R"({"error":"forbidden"})")));
    open("/homes/hall");
    click("home-disconnect");
    click("home-disconnect-confirm");
    ASSERT_TRUE(waitFor([&] { return text("snack-bar-text") != "<missing snack-bar-text>"; }));
    EXPECT_NE(text("snack-bar-text").find(en() ? "velmarin CLI" : "velmarin-CLI"),
              std::string::npos);
    EXPECT_FALSE(shown("home-disconnect"));
    // The list is asked again at once and two seconds later.
    ASSERT_TRUE(waitFor([&] { return w.count("GET", "/v1/kinds/Home") >= 2; }));
    pump();
    // The host still lists the hub at this point, so the screen must not call it gone yet.
    EXPECT_FALSE(shown("home-gone"));
    w.fake.homes.clear();
    // Counted before the clock moves, so that only a request caused by the two seconds can raise
    // it.
    const auto lists = w.count("GET", "/v1/kinds/Home");
    // Moves the test's clock, not real time. Two seconds are far below the 30 s refresh interval,
    // so it is the follow-up request that is seen here.
    w.advance(2s);
    ASSERT_TRUE(waitFor([&] { return w.count("GET", "/v1/kinds/Home") > lists; }));

    // The hub is gone from the list: the screen says so.
    ASSERT_TRUE(appears("home-gone"));
    EXPECT_EQ(text("home-gone"),
              en() ? "This home is no longer linked." : "Dieses Zuhause ist nicht mehr verknüpft.");
}

// Revocation comes first, and when it fails the entry is left alone: no DELETE is sent and the
// button stays usable for another try.
TEST_P(HostedView, AFailedRevocationSaysNothingChanged) {
    w.fake.homes = {hub("hall", "m1", "{}")};
    w.signIn();
    // This error is an object with a code and a message, not a plain string; the message "Try
    // later." ends the snack bar's text.
    w.host.on(
        "POST", "/v1/admin/machines/:machine/revoke",
        test::Reply::json(500, jsonOf(R"({"error":{"code":"down","message":"Try later."}})")));
    open("/homes/hall");
    click("home-disconnect");
    click("home-disconnect-confirm");
    ASSERT_TRUE(waitFor([&] { return text("snack-bar-text") != "<missing snack-bar-text>"; }));
    EXPECT_EQ(text("snack-bar-text"),
              en() ? "Couldn't disconnect hall. Nothing was changed. Try later."
                   : "hall konnte nicht getrennt werden. Es wurde nichts geändert. Try later.");
    EXPECT_TRUE(shown("home-disconnect"));
    EXPECT_TRUE(sensitive("home-disconnect"));
    EXPECT_TRUE(w.host.requests("DELETE", "/v1/kinds/Home/:name").empty());
}

// The parameter itself becomes the end of the test name, as in "AppsScreenFaces/en", so a new
// value may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Languages, HostedView, ::testing::Values("en", "de"),
                         [](const auto& info) { return info.param; });

}  // namespace
