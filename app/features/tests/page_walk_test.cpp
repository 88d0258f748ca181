// Every page a user can push by a click, opened by those clicks in the
// runner's own view (its black container, as velmarin_chat makes it) over
// the loopback host, signed in (two panes and one) and unpaired: each is
// left by its back button, by Alt+Left and by Escape in turn, lands where it
// was pushed from, and stands on the theme's ground in the light and the
// dark theme. Pages no click reaches are walked from their route.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app/features/chat/thread_selection_view.h"
#include "app/features/map/sharing_level.h"
#include "app/features/members/add_person_screen.h"
#include "app/features/root/velmarin_chat_app.h"
#include "app/features/shell/desktop_two_pane.h"
#include "app/features/shells/providers/shells_providers.h"
#include "app/features/shells/tests/view_support.h"
#include "app/features/tests/accessible_audit.h"
#include "app/features/tests/pointer_input.h"
#include "app/features/tests/signed_in_container.h"
#include "app/features/tests/view_support.h"
#include "app/location/location_providers.h"
#include "app/providers/app_phase.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/chat_small_providers.h"
#include "app/providers/chat_state.h"
#include "app/providers/group_providers.h"
#include "app/providers/ingress_providers.h"
#include "app/routing/routes.h"
#include "app/theme/color.h"
#include "app/theme/velmarin_tokens.h"
extern "C" {
#include "runner/app_host.h"
}
#include "test_support/gtk_test_program.h"
#include "test_support/loopback_host.h"
#include "test_support/loopback_hosted.h"
#include "toolkit/ui/scaffold.h"

namespace velmarin::features {
namespace {

using viewtest::pump;
using namespace std::chrono_literals;

const state::StateProvider<providers::AppPhase> walkPhase([](state::Ref&) {
    return providers::AppPhase(providers::PhaseReady{});
});

enum class Layout { wide, narrow };

struct Walk {
    providers::AppPhase phase;
    ThemeMode theme;
    Layout layout;
    std::string language = "en";
};

// One step of a click path: a widget the user sees, found by its widget
// name or accessible name and clicked with `button`; or a key.
struct Step {
    std::string widget;
    guint button = 1;
    guint key = 0;
    GdkModifierType mods = GdkModifierType(0);
};

class PageWalk : public viewtest::SignedInContainer {
public:
    explicit PageWalk(const Walk& walk) {
        seedBobsHello();
        hosted.apps = {test::HostedFake::app("unit-a")};
        hosted.surfaces = {test::HostedFake::surface("wall", "wall")};
        hosted.homes = {*jsonkit::parse(R"({"metadata":{"name":"hall"},"spec":{},"status":{}})")};
        makeContainer(
            {
                providers::appPhaseProvider.overrideWith(
                    [](state::Ref& ref) { return ref.watch(walkPhase); }),
                // What offers the controls of the walk: groups, person MLS,
                // shells, location settings and the sharing-now row.
                providers::groupsOfferedProvider.overrideWithValue(true),
                providers::personMlsProvider.overrideWith(
                    [](state::Ref&) { return async::Future<bool>::ready(true); }),
                shells::shellsAvailableProvider.overrideWithValue(true),
                location::locationSettingsOfferedProvider.overrideWith(
                    [](state::Ref&) { return async::Future<bool>::ready(true); }),
                map::locationSharingLevelProvider.overrideWith([](state::Ref&) {
                    return async::Future<map::LocationSharingLevel>::ready(
                        map::LocationSharingLevel::live);
                }),
            },
            nullptr, false);
        c->read(walkPhase.notifier())->setState(walk.phase);
        if (providers::isReady(walk.phase)) {
            signIn();
            c->read(providers::ingressEventListProvider.notifier())
                ->add({"e1", "github", "2026-03-10T11:00:00Z", "http.post", "push to main"});
        }
        async::runUntilIdle();
        window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        const bool wide = walk.layout == Layout::wide;
        gtk_window_set_default_size(window, wide ? 1280 : 600, wide ? 720 : 800);
        // The runner's own view: the container velmarin_chat hands the app.
        runner = app_host_new(window, nullptr, nullptr);
        auto* view = Glib::wrap(GTK_BOX(app_host_record(runner)->container));
        app = std::make_unique<VelmarinChatApp>(*view, c, walk.language, walk.theme);
        gtk_widget_show_all(GTK_WIDGET(window));
        settle();
    }
    ~PageWalk() {
        app.reset();
        gtk_widget_destroy(GTK_WIDGET(window));
        app_host_free(runner);
        c.reset();
        pump();
        async::waitFor(db->close());
    }

    // Lets the loop, the host's answers and the fake clock's timers run.
    void settle() {
        for (int round = 0; round < 3; ++round) {
            clock->advance(50ms);
            for (int i = 0; i < 8; ++i) {
                while (Gtk::Main::events_pending())
                    Gtk::Main::iteration(false);
                async::runUntilIdle();
                g_usleep(2000);
            }
            for (Gtk::Window* w : Gtk::Window::list_toplevels())
                w->check_resize();
        }
    }
    Gtk::Window& gtkWindow() { return *Glib::wrap(window); }
    std::string location() { return app->router().top()->location; }

    void key(guint keyval, GdkModifierType state) {
        shells::test::pressKey(gtkWindow(), keyval, state);
        settle();
    }
    void mouseBack() {
        GdkDisplay* display = gdk_display_get_default();
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
            GdkEvent* e = gdk_event_new(type);
            e->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
            e->button.send_event = TRUE;
            e->button.time = GDK_CURRENT_TIME;
            e->button.button = 8;
            e->button.x = 300;
            e->button.y = 400;
            gdk_event_set_device(e, pointer);
            gdk_event_set_source_device(e, pointer);
            gtk_main_do_event(e);
            gdk_event_free(e);
        }
        settle();
    }
    bool focusInTextField() { return focusIsInTextField(gtkWindow()); }

    // What a screen reader finds on the page shown: the tree is kept as
    // "<artefacts>/a11y-<shot>.txt", the count of its faults in
    // "<artefacts>/a11y-counts.txt".
    std::vector<viewtest::AccessibleFault> unnamed(const std::string& shot) {
        std::ostringstream tree;
        auto faults = viewtest::auditWindow(GTK_WIDGET(window), &tree);
        const auto dir = std::filesystem::path(VELMARIN_ARTEFACTS_DIR);
        std::filesystem::create_directories(dir);
        std::ofstream(dir / ("a11y-" + shot + ".txt")) << tree.str();
        std::ofstream(dir / "a11y-counts.txt", std::ios::app)
            << shot << " " << faults.size() << "\n";
        return faults;
    }
    std::string stepName(const std::string& route, const Step& step) {
        return shotPrefix + route + "-after-" + (step.widget.empty() ? "key" : step.widget);
    }
    std::string shotPrefix;
    void expectNamed(const std::string& shot) {
        const auto faults = unnamed(shot);
        EXPECT_TRUE(faults.empty()) << "unnamed on " << shot << ":\n" << viewtest::describe(faults);
    }

    // The colour most of the top page shows, as 0xRRGGBB; the picture it
    // was read from is kept as "<artefacts>/<shot>.png" when named.
    uint32_t pageGround(const std::string& shot = {}) {
        ui::Scaffold* page = app->topScaffold();
        if (page == nullptr) return 0xFFFFFFFF;
        int x = 0, y = 0;
        page->translate_coordinates(gtkWindow(), 0, 0, x, y);
        auto picture = viewtest::render(gtkWindow());
        if (!shot.empty()) {
            const auto dir = std::filesystem::path(VELMARIN_ARTEFACTS_DIR);
            std::filesystem::create_directories(dir);
            picture->write_to_png((dir / (shot + ".png")).string());
        }
        return viewtest::dominantColour(picture, Gdk::Rectangle(x, y, page->get_allocated_width(),
                                                                page->get_allocated_height()));
    }

    test::HostedFake& hosted = test::installHosted(host);
    GtkWindow* window = nullptr;
    AppHost* runner = nullptr;
    std::unique_ptr<VelmarinChatApp> app;
};

uint32_t rgbOf(theme::Color colour) {
    return (static_cast<uint32_t>(colour.r) << 16) | (static_cast<uint32_t>(colour.g) << 8) |
           colour.b;
}

Step rightClick(std::string widget) {
    return {std::move(widget), 3};
}
Step keyStep(guint key, GdkModifierType mods) {
    return {"", 1, key, mods};
}

// A page a user pushes by a click, from the first page of the phase: the
// steps that reach the page under it, the last one pushes the page.
struct Push {
    std::string route;       // the route name the page shows
    std::vector<Step> path;  // the clicks from the first page
    bool button = true;      // a back arrow in the bar (else the keys only)
};

// A page the walk cannot click to: no control pushes it (its route alone,
// from a link or a notification, does), or the control shows only with
// what this host does not hold. It is opened through the router, under the
// pages listed.
struct RouteOnly {
    std::string route;
    std::vector<std::string> under;
    std::string target;
};

const char* kMenu = "conversation-list-menu";

std::string chat() {
    return routing::ChatRoute{"c/1"}.location();
}

std::vector<Step> settingsThen(std::string tile) {
    return {{kMenu}, {"menu-settings"}, {std::move(tile)}};
}
std::vector<Step> devicesThen(std::string tile) {
    return {{kMenu}, {"menu-devices"}, {std::move(tile)}};
}

std::vector<Push> signedInPushes(Layout layout) {
    const bool wide = layout == Layout::wide;
    const std::string search = wide ? "desktop-search" : "list-search";
    const std::string share = wide ? "desktop-share" : "list-share";
    const std::string tile = "chat-group:velmarin:bob.example";
    const std::string agents = wide ? "desktop-list-switch-1" : "list-tab-1";
    const std::string events = wide ? "desktop-list-switch-2" : "list-tab-2";
    std::vector<Push> out = {
        {"SearchRoute", {{search}}},
        {"SettingsRoute", {{kMenu}, {"menu-settings"}}},
        {"NewGroupRoute", {{kMenu}, {"menu-new_group"}}},
        {"DevicesRoute", {{kMenu}, {"menu-devices"}}},
        {"PrivacyRoute", {{kMenu}, {"menu-privacy"}}},
        {"SendToSurfaceRoute", {{kMenu}, {"menu-screens"}}},
        {"SurfaceDetailRoute", {{kMenu}, {"menu-screens"}, {"send-surface-see"}}},
        {"AppDetailRoute", {{agents}, {"app-card:unit-a"}}},
        {"HomeDetailRoute", {{agents}, {"home-card:hall"}}},
        {"EventDetailRoute", {{events}, {"event-row-e1"}}},
        {"NotificationSettingsRoute", settingsThen("settings-notifications")},
        {"ShellsRoute", settingsThen("settings-shells")},
        {"LocationSettingsRoute", settingsThen("settings-location")},
        {"SharingNowRoute", settingsThen("settings-sharing-now")},
        {"DiagnosticsRoute", settingsThen("settings-connection-check")},
        {"AddVelmarinRoute", settingsThen("settings-add-velmarin"), false},
        {"BlockedPeopleRoute", settingsThen("settings-blocked")},
        {"DeclinedRequestsRoute", settingsThen("settings-declined")},
        {"ShareRoute", {{share}}},
        {"SendDeviceRoute", devicesThen("devices-add")},
        {"JoinScanRoute", devicesThen("devices-scan-join")},
        {"AddPersonScreen", devicesThen("devices-add-person")},
        // Over the chat: two panes show it beside the list, one pane over it.
        {"MessageInfoRoute", {{tile}, rightClick("message-bubble"), {"context-menu-info"}}},
    };
    if (wide) {
        out.push_back({"SettingsRoute", {{tile}, {kMenu}, {"menu-settings"}}});
    } else {
        // The list's menu is under the chat: the shortcut opens the settings.
        out.push_back({"SettingsRoute", {{tile}, keyStep(GDK_KEY_comma, GDK_CONTROL_MASK)}});
        out.push_back({"ChatRoute", {{tile}}});
    }
    return out;
}

std::vector<RouteOnly> signedInRouteOnly() {
    return {
        // No control: the events list is the list's third tab.
        {"EventsRoute", {"/"}, "/events"},
        // No control: the settings list has no row for it.
        {"VoiceOverlayRoute", {"/", "/settings"}, "/settings/voice-overlay"},
        // The info button of a group's thread: the group needs its record
        // in the store.
        {"GroupInfoRoute", {"/"}, "/groups/g1"},
        // The apps card's "how apps work", in an agent's chat while the
        // velmarin has no apps; the apps page then opens an app.
        {"AppsRoute", {"/"}, "/apps"},
        {"AppDetailRoute", {"/", "/apps"}, "/apps/unit-a"},
    };
}

std::vector<Push> unpairedPushes() {
    return {
        {"ScanRoute", {{"connect-scan-qr"}}},
        {"ReceiveDeviceRoute", {{"connect-pair-from-other-device"}}},
    };
}

std::vector<RouteOnly> unpairedRouteOnly(const std::string& operatorUrl) {
    return {
        // No control opens the offer scanner.
        {"OfferScanRoute", {"/connect", "/connect/receive-device"}, "/connect/receive-device/scan"},
        // The join page follows the host's answer to a code, or the idle
        // sign-out card of a signed-in account. Without an account to mint the hub token, the wait
        // page gives way
        // to the recovery options at once, pushed over "/connect".
        {"RecoveryOptionsScreen",
         {"/connect"},
         routing::JoinDeviceRoute{"ann.example", operatorUrl}.location()},
        // The "Check" of a failed connection's snack bar.
        {"DiagnosticsRoute", {"/connect"}, "/diagnostics"},
    };
}

std::string label(const Walk& w, const std::string& route) {
    return w.language + "-" + (w.theme == ThemeMode::dark ? "dark" : "light") + "-" +
           (w.layout == Layout::wide ? "wide" : "narrow") + "-" + route;
}

// Takes one step as the user does: the widget scrolled into view and
// clicked, or the key pressed.
void take(PageWalk& walk, const Step& step) {
    if (step.key != 0) {
        walk.key(step.key, step.mods);
        return;
    }
    Gtk::Widget* target = viewtest::findShown(step.widget);
    ASSERT_NE(target, nullptr) << "no " << step.widget << " shown at " << walk.location();
    if (viewtest::scrollIntoView(*target)) {
        walk.settle();
        target = viewtest::findShown(step.widget);
    }
    ASSERT_NE(target, nullptr) << step.widget;
    viewtest::click(*target, step.button);
    walk.settle();
}

// Opens `p` by its clicks from the first page of the phase; again, from
// the first step taken where the walk now stands (the page under it).
// `seen` keeps where each step was taken.
void open(PageWalk& walk, const Push& p, const std::string& first, bool again,
          std::vector<std::string>& seen) {
    std::size_t from = 0;
    if (again) {
        while (from + 1 < seen.size() && seen[from] != walk.location())
            ++from;
    } else {
        // Back to the first page, as the previous page left it.
        walk.app->router().go(first);
        walk.settle();
        seen.clear();
    }
    for (std::size_t i = from; i < p.path.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        if (!again) seen.push_back(walk.location());
        take(walk, p.path[i]);
        if (::testing::Test::HasFatalFailure()) return;
        // What each click opened on the way (a menu, the chat) is read too.
        if (!again && i + 1 < p.path.size()) walk.expectNamed(walk.stepName(p.route, p.path[i]));
    }
}

void openRouteOnly(PageWalk& walk, const RouteOnly& p, bool again) {
    router::Router& r = walk.app->router();
    if (!again) {
        r.go(p.under.front());
        walk.settle();
        for (std::size_t i = 1; i < p.under.size(); ++i) {
            async::detach(r.pushAny(p.under[i]), "under");
            walk.settle();
        }
    }
    async::detach(r.pushAny(p.target), "walk");
    walk.settle();
}

// A page of the walk and how it is opened: first from the phase's first
// page, then again from the page under it.
struct Visit {
    std::string route;
    std::function<void(PageWalk&, bool again)> open;
    bool button = true;
};

void walkThrough(const Walk& w, const std::vector<Visit>& visits) {
    PageWalk walk(w);
    walk.shotPrefix = label(w, "");
    walk.expectNamed(label(w, "first-page"));
    if (providers::isReady(w.phase)) {
        // The list's title, in one pane or two: the product name over the
        // connection's status line (whole in one pane; the 340 px pane's bar
        // is shared with the chip and four buttons).
        EXPECT_TRUE(viewtest::shown(walk.gtkWindow(), "connection-status"));
        auto* title =
            dynamic_cast<Gtk::Label*>(ui::findByName(walk.gtkWindow(), "connection-title-text"));
        ASSERT_NE(title, nullptr);
        EXPECT_TRUE(title->get_is_drawable());
        if (w.layout == Layout::narrow) {
            EXPECT_FALSE(pango_layout_is_ellipsized(title->get_layout()->gobj()));
        }
    }
    const theme::VelmarinTokens tokens =
        w.theme == ThemeMode::dark ? theme::VelmarinTokens::dark() : theme::VelmarinTokens::light();
    const uint32_t ground = rgbOf(tokens.ground);
    std::map<std::string, int> times;  // a route reached a second way is "<route>-2"
    for (const Visit& v : visits) {
        const int n = ++times[v.route];
        const std::string name = label(w, v.route) + (n > 1 ? "-" + std::to_string(n) : "");
        SCOPED_TRACE(name);
        v.open(walk, false);
        if (::testing::Test::HasFatalFailure()) return;
        ASSERT_EQ(walk.app->routeName(), v.route);
        const std::string before =
            walk.app->router().pages()[walk.app->router().pages().size() - 2].location;
        const std::string here = walk.location();
        // The page stands on the ground, not on the runner's black view.
        const uint32_t shown = walk.pageGround("walk-" + name);
        EXPECT_EQ(shown, ground) << std::hex << shown;
        // Every control a screen reader reaches says what it is.
        walk.expectNamed(name);
        ui::Scaffold* page = walk.app->topScaffold();
        ASSERT_NE(page, nullptr);
        Gtk::Button* back = page->backButton();
        auto reopen = [&] {
            v.open(walk, true);
            ASSERT_EQ(walk.location(), here) << "opened again";
        };
        if (v.button) {
            ASSERT_NE(back, nullptr);
            EXPECT_TRUE(back->get_is_drawable());
            EXPECT_EQ(back->get_tooltip_text(), walk.app->texts().navigateBack());
            EXPECT_EQ(atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(back->gobj()))),
                      walk.app->texts().navigateBack());
            viewtest::click(*back);
            walk.settle();
            EXPECT_EQ(walk.location(), before) << "back button";
            reopen();
            if (::testing::Test::HasFatalFailure()) return;
        } else {
            EXPECT_EQ(back, nullptr);
        }
        walk.key(GDK_KEY_Left, GDK_MOD1_MASK);
        EXPECT_EQ(walk.location(), before) << "Alt+Left";
        reopen();
        if (::testing::Test::HasFatalFailure()) return;
        if (walk.focusInTextField() && v.route == "SearchRoute") {
            // Search's field holds the focus the whole time: Escape there
            // leaves Search.
            walk.key(GDK_KEY_Escape, GdkModifierType(0));
            EXPECT_EQ(walk.location(), before) << "Escape in the search field";
            reopen();
            if (::testing::Test::HasFatalFailure()) return;
        }
        if (walk.focusInTextField()) {
            // Escape belongs to the field (Search's leaves the page, above).
            if (v.route != "SearchRoute") {
                walk.key(GDK_KEY_Escape, GdkModifierType(0));
                EXPECT_EQ(walk.location(), here) << "Escape in a text field";
            }
            if (back != nullptr) back = walk.app->topScaffold()->backButton();
            if (back != nullptr)
                back->grab_focus();
            else
                walk.gtkWindow().unset_focus();
        }
        walk.key(GDK_KEY_Escape, GdkModifierType(0));
        EXPECT_EQ(walk.location(), before) << "Escape";
        // The page it came back to stands on the ground too.
        const uint32_t under = walk.pageGround();
        EXPECT_EQ(under, ground) << std::hex << under;
    }
}

std::vector<Visit> visits(const std::string& first, const std::vector<Push>& pushes,
                          const std::vector<RouteOnly>& routeOnly) {
    std::vector<Visit> out;
    for (const Push& p : pushes) {
        auto seen = std::make_shared<std::vector<std::string>>();
        out.push_back(
            {p.route,
             [p, first, seen](PageWalk& walk, bool again) { open(walk, p, first, again, *seen); },
             p.button});
    }
    for (const RouteOnly& r : routeOnly) {
        out.push_back(
            {r.route, [r](PageWalk& walk, bool again) { openRouteOnly(walk, r, again); }});
    }
    return out;
}

std::vector<Visit> signedInVisits(Layout layout) {
    return visits("/", signedInPushes(layout), signedInRouteOnly());
}

TEST(PageWalkTest, EverySignedInPageOfTwoPanesLeavesEveryWayBackOnTheGround) {
    for (ThemeMode theme : {ThemeMode::light, ThemeMode::dark})
        walkThrough({providers::PhaseReady{}, theme, Layout::wide}, signedInVisits(Layout::wide));
}

TEST(PageWalkTest, EverySignedInPageOfOnePaneLeavesEveryWayBackOnTheGround) {
    for (ThemeMode theme : {ThemeMode::light, ThemeMode::dark})
        walkThrough({providers::PhaseReady{}, theme, Layout::narrow},
                    signedInVisits(Layout::narrow));
}

TEST(PageWalkTest, InGermanTheBackButtonSaysZurueck) {
    EXPECT_EQ(l10n::AppLocalizations(l10n::Language::de).navigateBack(), "Zurück");
    walkThrough({providers::PhaseReady{}, ThemeMode::light, Layout::narrow, "de"},
                signedInVisits(Layout::narrow));
}

TEST(PageWalkTest, EveryUnpairedPageLeavesByBackAltLeftAndEscapeOnTheGround) {
    for (ThemeMode theme : {ThemeMode::light, ThemeMode::dark}) {
        Walk w{providers::PhaseUnpaired{}, theme, Layout::narrow};
        test::LoopbackHost op;
        walkThrough(w, visits("/connect", unpairedPushes(), unpairedRouteOnly(op.baseUrl())));
    }
}

TEST(PageWalkTest, PhaseRootsAndTheChatBesideTheListHaveNoWayBack) {
    PageWalk walk({providers::PhaseReady{}, ThemeMode::light, Layout::wide});
    router::Router& r = walk.app->router();
    // "/" is the root of the signed-in pages.
    EXPECT_EQ(walk.app->topScaffold()->backButton(), nullptr);
    walk.key(GDK_KEY_Escape, GdkModifierType(0));
    EXPECT_EQ(walk.location(), "/");
    // Two panes: the chat is the detail of the list, not a page over it.
    async::detach(openChatRoute(r, true, routing::ChatRoute{"c/1"}), "chat");
    walk.settle();
    ASSERT_EQ(walk.app->routeName(), "ChatRoute");
    EXPECT_EQ(walk.app->topScaffold()->backButton(), nullptr);
    walk.gtkWindow().unset_focus();
    walk.key(GDK_KEY_Escape, GdkModifierType(0));
    walk.key(GDK_KEY_Left, GDK_MOD1_MASK);
    EXPECT_EQ(walk.location(), chat());
    // A page over it has one, back to the chat; so does the mouse's back button.
    async::detach(r.pushAny("/settings"), "settings");
    walk.settle();
    ASSERT_NE(walk.app->topScaffold()->backButton(), nullptr);
    walk.mouseBack();
    EXPECT_EQ(walk.location(), chat());
    // Escape closes what is open inside the page first: a sheet, then the page.
    async::detach(r.pushAny("/settings"), "settings");
    walk.settle();
    auto* content = Gtk::make_managed<Gtk::Label>("sheet");
    auto sheet = walk.app->host().showBottomSheet(*content, "walk-sheet");
    walk.settle();
    // A screen reader reads the sheet, not the page behind it.
    std::ostringstream tree;
    viewtest::auditWindow(GTK_WIDGET(walk.window), &tree);
    EXPECT_NE(tree.str().find("[walk-sheet]"), std::string::npos) << tree.str();
    EXPECT_EQ(tree.str().find("[app-bar-back]"), std::string::npos) << tree.str();
    walk.gtkWindow().unset_focus();
    walk.key(GDK_KEY_Escape, GdkModifierType(0));
    EXPECT_TRUE(sheet.isReady());
    EXPECT_EQ(walk.app->host().sheet(), nullptr);
    std::ostringstream after;
    viewtest::auditWindow(GTK_WIDGET(walk.window), &after);
    EXPECT_NE(after.str().find("[app-bar-back]"), std::string::npos) << after.str();
    EXPECT_EQ(walk.location(), "/settings");
    walk.key(GDK_KEY_Escape, GdkModifierType(0));
    EXPECT_EQ(walk.location(), chat());
    // The first page of the connect phase.
    walk.c->read(walkPhase.notifier())->setState(providers::PhaseUnpaired{});
    walk.settle();
    ASSERT_EQ(walk.app->routeName(), "ConnectRoute");
    EXPECT_EQ(walk.app->topScaffold()->backButton(), nullptr);
    walk.key(GDK_KEY_Left, GDK_MOD1_MASK);
    EXPECT_EQ(walk.location(), "/connect");
}

// Escape closes the innermost thing first, wherever the focus is: the
// thread's selection before the reply, both before the page.
TEST(PageWalkTest, EscapeClearsTheThreadsSelectionFirstWhereverTheFocusIs) {
    struct Case {
        std::string focus;
        bool replying;
        std::vector<std::string> after;  // where each further Escape leaves the user
    };
    const std::string home = "/";
    for (const Case& k :
         {Case{"app-bar-back", false, {home}}, Case{"app-bar-back", true, {chat(), home}},
          Case{"composer-field", false, {chat()}},
          Case{"composer-field", true, {chat(), chat()}}}) {
        SCOPED_TRACE(k.focus + (k.replying ? " replying" : ""));
        PageWalk walk({providers::PhaseReady{}, ThemeMode::light, Layout::narrow});
        std::vector<std::string> seen;
        open(walk, {"ChatRoute", {{"chat-group:velmarin:bob.example"}}}, "/", false, seen);
        ASSERT_EQ(walk.app->routeName(), "ChatRoute");
        chat::ThreadSelectionScope* scope = nullptr;
        ui::forEachDescendant(walk.gtkWindow(), [&](Gtk::Widget& w) {
            if (auto* s = dynamic_cast<chat::ThreadSelectionScope*>(&w)) scope = s;
        });
        ASSERT_NE(scope, nullptr);
        auto notifier = walk.c->read(providers::chatStateProvider("c/1").notifier());
        const auto replying = [&] {
            return walk.c->read(providers::chatStateProvider("c/1")).replyTarget != nullptr;
        };
        if (k.replying) {
            notifier->startReply(walk.c->read(providers::chatStateProvider("c/1")).messages->back(),
                                 "");
            walk.settle();
            ASSERT_TRUE(replying());
        }
        scope->state().selectAllIn("m%2");
        ASSERT_TRUE(scope->state().hasSelectedText());
        Gtk::Widget* focus = ui::findByName(walk.gtkWindow(), k.focus);
        ASSERT_NE(focus, nullptr);
        focus->grab_focus();
        walk.settle();
        walk.key(GDK_KEY_Escape, GdkModifierType(0));
        EXPECT_FALSE(scope->state().hasSelectedText()) << "the selection stayed";
        EXPECT_EQ(walk.location(), chat()) << "the page went with the selection";
        EXPECT_EQ(replying(), k.replying) << "the reply went before the selection";
        for (const std::string& where : k.after) {
            walk.key(GDK_KEY_Escape, GdkModifierType(0));
            EXPECT_EQ(walk.location(), where);
        }
        EXPECT_FALSE(replying());
    }
}

TEST(PageWalkTest, TextOnTheGroundMeetsTheContrastOfBodyText) {
    for (const auto& t : {theme::VelmarinTokens::light(), theme::VelmarinTokens::dark()}) {
        EXPECT_GE(theme::contrastRatio(t.text, t.ground), 4.5);
        EXPECT_GE(theme::contrastRatio(t.text, t.panel), 4.5);
        EXPECT_GE(theme::contrastRatio(t.text, t.bubbleOut), 4.5);
        EXPECT_GE(theme::contrastRatio(t.text, t.bubbleIn), 4.5);
    }
}

}  // namespace
}  // namespace velmarin::features
