// The real program on a fresh keyring, driven with pointer clicks through the
// X server: sign-in, chat without an account, the onboarding slides, the
// connect screen; both choices hold after a restart. The pages pushed from
// the connect screen are left by their back button, Alt+Left, Escape and the
// mouse's back button, on the theme's ground.
#include <cairomm/cairomm.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "app/features/tests/launch_support.h"
#include "app/features/tests/view_support.h"

// Xlib's macros (None, Bool, Status) after every other header.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace velmarin::features::testing {
namespace {

struct Place {
    int x = 0, y = 0, width = 0, height = 0;
};

std::map<std::string, Place> readPlaces(const std::string& path) {
    std::map<std::string, Place> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        Place p;
        // The line "app-bar-back", a tab, then "8 12 40 40" gives x 8, y 12, width 40, height 40.
        // A line without a tab is skipped, a repeated name keeps its last place, and a file that
        // cannot be opened gives an empty map, which click() reports as a missing name.
        std::istringstream(line.substr(tab + 1)) >> p.x >> p.y >> p.width >> p.height;
        out[line.substr(0, tab)] = p;
    }
    return out;
}

// A left click at a point of the screen.
void clickAt(int x, int y) {
    Display* display = XOpenDisplay(nullptr);
    // A failed ASSERT returns from this helper only, so the calling test runs on to its next
    // check.
    ASSERT_NE(display, nullptr);
    XTestFakeMotionEvent(display, -1, x, y, 0);
    // Makes the server process the motion before the pause, so the program can notice the pointer
    // over the widget before the button goes down.
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    XTestFakeButtonEvent(display, 1, True, 0);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    XTestFakeButtonEvent(display, 1, False, 0);
    XSync(display, False);
    XCloseDisplay(display);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

void click(const std::map<std::string, Place>& places, const std::string& name) {
    auto it = places.find(name);
    ASSERT_NE(it, places.end()) << name << " is not on the screen";
    // The middle of the widget: x 100 with width 80 is clicked at 140.
    clickAt(it->second.x + it->second.width / 2, it->second.y + it->second.height / 2);
}

TEST(LaunchFirstRun, ChatOnlyLeadsThroughOnboardingToConnectAndBothHoldAfterARestart) {
    std::string dir = reportDir("first-run");
    {
        // The block ends this Launch before the next one is created, so the second launch is a
        // restart and not a copy running beside the first.
        Launch app{spawnProgram(dir, "en", {}, dir + "/stderr.txt")};
        ASSERT_GT(app.pid, 0);
        ASSERT_TRUE(waitForFile(dir + "/SignInRoute.txt")) << "the sign-in page never showed";
        click(readPlaces(dir + "/SignInRoute.places"), "sign-in-without-account");
        ASSERT_TRUE(waitForFile(dir + "/OnboardingRoute.txt")) << "onboarding never showed";
        auto report = readReport(dir + "/OnboardingRoute.txt");
        EXPECT_EQ(report["onboarding-title-0"], "Your messages are yours");
        const auto places = readPlaces(dir + "/OnboardingRoute.places");
        click(places, "onboarding-next");
        click(places, "onboarding-next");
        // "Get started" ends where "Next" ended, at the row's far end.
        const Place next = places.at("onboarding-next");
        // Aims four pixels inside the shared right edge, because the last button may differ in
        // width: x 600 and width 90 give 686.
        clickAt(next.x + next.width - 4, next.y + next.height / 2);
        ASSERT_TRUE(waitForFile(dir + "/ConnectRoute.txt")) << "the connect screen never showed";
        report = readReport(dir + "/ConnectRoute.txt");
        EXPECT_EQ(report["app-bar-title"], "Connect to your velmarin");
        EXPECT_TRUE(report.count("connect-sign-in"));
        EXPECT_TRUE(app.running());
    }
    // A new directory keeps the first run's reports from satisfying the wait below or failing the
    // checks that two pages never showed.
    std::string again = reportDir("first-run-again");
    Launch app{spawnProgram(again, "de")};
    ASSERT_GT(app.pid, 0);
    ASSERT_TRUE(waitForFile(again + "/ConnectRoute.txt")) << "the restart did not reach connect";
    EXPECT_FALSE(std::filesystem::exists(again + "/SignInRoute.txt"));
    EXPECT_FALSE(std::filesystem::exists(again + "/OnboardingRoute.txt"));
    EXPECT_EQ(readReport(again + "/ConnectRoute.txt")["app-bar-title"],
              "Mit deinem Velmarin verbinden");
}

// A key with an optional modifier held, through the X server.
void pressKey(KeySym key, KeySym modifier = 0) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const KeyCode mod = modifier != 0 ? XKeysymToKeycode(display, modifier) : 0;
    const KeyCode code = XKeysymToKeycode(display, key);
    // The modifier goes down first and comes up last, so the key arrives while it is held. Keycode
    // 0 stands for no modifier.
    if (mod != 0) XTestFakeKeyEvent(display, mod, True, 0);
    XTestFakeKeyEvent(display, code, True, 0);
    XTestFakeKeyEvent(display, code, False, 0);
    if (mod != 0) XTestFakeKeyEvent(display, mod, False, 0);
    XSync(display, False);
    XCloseDisplay(display);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

void pressButton(unsigned button, int x, int y) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XTestFakeMotionEvent(display, -1, x, y, 0);
    XTestFakeButtonEvent(display, button, True, 0);
    XTestFakeButtonEvent(display, button, False, 0);
    XSync(display, False);
    XCloseDisplay(display);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// The colour most of a screenshot shows, as 0xRRGGBB.
uint32_t dominantColour(const std::string& png) {
    auto surface = Cairo::ImageSurface::create_from_png(png);
    return viewtest::dominantColour(
        surface, Gdk::Rectangle(0, 0, surface->get_width(), surface->get_height()));
}

TEST(LaunchFirstRun, PagesPushedFromConnectLeaveEveryWayBackOnTheGround) {
    std::string dir = reportDir("connect-walk");
    Launch app{spawnProgram(dir, "en", {}, dir + "/stderr.txt")};
    ASSERT_GT(app.pid, 0);
    const std::string connect = dir + "/ConnectRoute.txt";
    // The program may open on sign-in or go straight to connect, depending on what earlier
    // launches stored, so each pass handles whichever page has reported. 300 passes of 100 ms give
    // it at least 30 seconds.
    for (int i = 0; i < 300 && !std::filesystem::exists(connect); ++i) {
        if (std::filesystem::exists(dir + "/SignInRoute.txt")) {
            click(readPlaces(dir + "/SignInRoute.places"), "sign-in-without-account");
            // Without the removal the next pass would find the old report and click again where
            // the button used to be.
            std::filesystem::remove(dir + "/SignInRoute.txt");
        }
        if (std::filesystem::exists(dir + "/OnboardingRoute.txt")) {
            const auto places = readPlaces(dir + "/OnboardingRoute.places");
            click(places, "onboarding-next");
            click(places, "onboarding-next");
            const Place next = places.at("onboarding-next");
            clickAt(next.x + next.width - 4, next.y + next.height / 2);
            std::filesystem::remove(dir + "/OnboardingRoute.txt");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(waitForFile(connect)) << "the connect screen never showed";
    const uint32_t ground = 0xECEEF0;
    EXPECT_EQ(dominantColour(dir + "/ConnectRoute.png"), ground);
    EXPECT_FALSE(readPlaces(dir + "/ConnectRoute.places").count("app-bar-back"));
    const std::string receive = dir + "/ReceiveDeviceRoute.txt";
    struct Way {
        std::string name;
        std::function<void(const std::map<std::string, Place>&)> leave;
    };
    for (const Way& way : std::vector<Way>{
             {"back button", [](const auto& places) { click(places, "app-bar-back"); }},
             {"Alt+Left", [](const auto&) { pressKey(XK_Left, XK_Alt_L); }},
             {"Escape", [](const auto&) { pressKey(XK_Escape); }},
             {"mouse back", [](const auto& places) {
                  const Place& p = places.at("app-bar-title");
                  // Button 8 is X's usual number for the mouse's back button. The point lies 200
                  // pixels below the top of the title, away from the title itself.
                  pressButton(8, p.x + p.width / 2, p.y + 200);
              }}}) {
        SCOPED_TRACE(way.name);
        // Drops the report of the previous round, or the wait below would return at once without
        // the page having opened again.
        std::filesystem::remove(receive);
        click(readPlaces(dir + "/ConnectRoute.places"), "connect-pair-from-other-device");
        ASSERT_TRUE(waitForFile(receive)) << "the receive page never showed";
        const auto places = readPlaces(dir + "/ReceiveDeviceRoute.places");
        ASSERT_TRUE(places.count("app-bar-back"));
        EXPECT_EQ(dominantColour(dir + "/ReceiveDeviceRoute.png"), ground);
        // Removed while the receive page is up and just before leaving it, so a new connect report
        // can only come from the way back being tried.
        std::filesystem::remove(connect);
        way.leave(places);
        ASSERT_TRUE(waitForFile(connect)) << "connect did not come back";
    }
    // Leaving the page must not have closed the program, whichever way was used.
    EXPECT_TRUE(app.running());
}

}  // namespace
}  // namespace velmarin::features::testing
