// The real program on a fresh keyring, driven with pointer clicks through the
// X server: sign-in, chat without an account, the onboarding slides, the
// connect screen; both choices hold after a restart.
#include <gtest/gtest.h>

#include "app/features/tests/launch_support.h"

// Xlib's macros (None, Bool, Status) after every other header.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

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
        std::istringstream(line.substr(tab + 1)) >> p.x >> p.y >> p.width >> p.height;
        out[line.substr(0, tab)] = p;
    }
    return out;
}

// A left click at a point of the screen.
void clickAt(int x, int y) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XTestFakeMotionEvent(display, -1, x, y, 0);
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
    clickAt(it->second.x + it->second.width / 2, it->second.y + it->second.height / 2);
}

TEST(LaunchFirstRun, ChatOnlyLeadsThroughOnboardingToConnectAndBothHoldAfterARestart) {
    std::string dir = reportDir("first-run");
    {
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
        clickAt(next.x + next.width - 4, next.y + next.height / 2);
        ASSERT_TRUE(waitForFile(dir + "/ConnectRoute.txt")) << "the connect screen never showed";
        report = readReport(dir + "/ConnectRoute.txt");
        EXPECT_EQ(report["app-bar-title"], "Connect to your velmarin");
        EXPECT_TRUE(report.count("connect-sign-in"));
        EXPECT_TRUE(app.running());
    }
    std::string again = reportDir("first-run-again");
    Launch app{spawnProgram(again, "de")};
    ASSERT_GT(app.pid, 0);
    ASSERT_TRUE(waitForFile(again + "/ConnectRoute.txt")) << "the restart did not reach connect";
    EXPECT_FALSE(std::filesystem::exists(again + "/SignInRoute.txt"));
    EXPECT_FALSE(std::filesystem::exists(again + "/OnboardingRoute.txt"));
    EXPECT_EQ(readReport(again + "/ConnectRoute.txt")["app-bar-title"],
              "Mit deinem Velmarin verbinden");
}

}  // namespace
}  // namespace velmarin::features::testing
