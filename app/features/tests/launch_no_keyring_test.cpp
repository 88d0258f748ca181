// The real program on a session bus without a Secret Service: the probe
// fails and the blocked screen's keyring face shows, in either language.
#include <gtest/gtest.h>

#include "app/features/tests/launch_support.h"

namespace velmarin::features::testing {
namespace {

TEST(LaunchWithoutKeyringTest, ShowsTheKeyringFaceOfTheBlockedScreen) {
    struct Case {
        const char* language;
        const char* title;
        const char* body;
        const char* button;
    };
    for (Case c : {Case{"en", "Your system keyring is not running",
                        "Velmarin Chat keeps its encryption key in the system keyring. Install and "
                        "start GNOME Keyring or KWallet, then try again.",
                        "Try again"},
                   Case{"de", "Der Schlüsselbund deines Systems läuft nicht",
                        "Velmarin Chat bewahrt seinen Schlüssel im Schlüsselbund des Systems auf. "
                        "Installiere und starte GNOME Keyring oder KWallet und versuche es dann "
                        "erneut.",
                        "Erneut versuchen"}}) {
        SCOPED_TRACE(c.language);
        std::string dir = reportDir(std::string("no-keyring-") + c.language);
        Launch app{spawnProgram(dir, c.language)};
        ASSERT_GT(app.pid, 0);
        ASSERT_TRUE(waitForFile(dir + "/BlockedRoute.txt")) << "the blocked screen never showed";
        EXPECT_TRUE(std::filesystem::exists(dir + "/BlockedRoute.png"));
        auto report = readReport(dir + "/BlockedRoute.txt");
        EXPECT_EQ(report["window-title"], "Velmarin Chat");
        EXPECT_TRUE(report.count("blocked-keyring-face"));
        EXPECT_TRUE(report.count("blocked-keyring-icon"));
        EXPECT_EQ(report["blocked-title"], c.title);
        EXPECT_EQ(report["blocked-message"], c.body);
        EXPECT_EQ(report["blocked-try-again"], c.button);
        EXPECT_EQ(report.count("app-bar-title"), 0u);  // the keyring face has no app bar
        EXPECT_FALSE(std::filesystem::exists(dir + "/SignInRoute.txt"));
        app.stop();
    }
}

}  // namespace
}  // namespace velmarin::features::testing
