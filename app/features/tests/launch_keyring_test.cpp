// The real program with a running Secret Service: the keyring probe succeeds
// and the app reaches the sign-in page; a second launch hands its link over.
#include <gtest/gtest.h>

#include "app/features/tests/launch_support.h"

namespace velmarin::features::testing {
namespace {

TEST(LaunchWithKeyringTest, ReachesTheSignInPageThroughTheSplash) {
    std::string dir = reportDir("with-keyring");
    Launch app{spawnProgram(dir, "en", {}, dir + "/stderr.txt")};
    ASSERT_GT(app.pid, 0);
    ASSERT_TRUE(waitForFile(dir + "/SignInRoute.txt")) << "the sign-in page never showed";
    EXPECT_TRUE(std::filesystem::exists(dir + "/first-frame.time"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/SignInRoute.png"));
    auto report = readReport(dir + "/SignInRoute.txt");
    EXPECT_EQ(report["window-title"], "Velmarin Chat");
    EXPECT_TRUE(report.count("sign-in-screen"));
    EXPECT_EQ(report["sign-in-title"], "Sign in to your Velmarin account");
    EXPECT_EQ(report["sign-in-continue"], "Continue");
    EXPECT_EQ(report["sign-in-without-account"], "Use chat without an account");
    EXPECT_EQ(report.count("blocked-screen"), 0u);
    // No icon theme here has the app's icon: the window takes the file
    // beside the program, and nothing is printed on the way.
    EXPECT_EQ(report["window-icon"], "256x256");
    EXPECT_TRUE(app.running());
    app.stop();
    std::ifstream in(dir + "/stderr.txt");
    const std::string errors((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(errors, "");
}

TEST(LaunchWithKeyringTest, SecondLaunchGivesOneWindowAndHandsItsLinkOver) {
    std::string dir = reportDir("second-launch");
    Launch first{spawnProgram(dir, "en")};
    ASSERT_GT(first.pid, 0);
    ASSERT_TRUE(waitForFile(dir + "/SignInRoute.txt"));

    const std::string link = "velmarin-chat://pair?x=1";
    std::string secondDir = reportDir("second-launch-other");
    Launch second{spawnProgram(secondDir, "en", {link})};
    ASSERT_GT(second.pid, 0);
    int status = -1;
    ASSERT_EQ(waitpid(second.pid, &status, 0), second.pid);
    g_spawn_close_pid(second.pid);
    second.pid = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The second launch built no interface of its own.
    EXPECT_FALSE(std::filesystem::exists(secondDir + "/first-frame.time"));

    ASSERT_TRUE(waitForFile(dir + "/links.txt")) << "the link never reached the first instance";
    gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, link.c_str(), -1);
    std::ifstream in(dir + "/links.txt");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, digest);
    g_free(digest);
    EXPECT_TRUE(first.running());
}

// Texts GLib parses but cannot write back: once they crashed the app when they
// came as its argument, and the running instance when a later launch handed
// them over.
const std::vector<std::string> kUnwritableLinks = {
    "x:/.//b", "velmarin-chat:/.//pair", "a:b/..//c",
    "velmarin-chat://pair?u=x%3A%2F.%2F%2Fb&a=alice&k=abc"};

int runToEnd(Launch& launch) {
    int status = -1;
    if (waitpid(launch.pid, &status, 0) != launch.pid) return -1;
    g_spawn_close_pid(launch.pid);
    launch.pid = 0;
    return status;
}

std::vector<std::string> linesOf(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

TEST(LaunchWithKeyringTest, AFirstLaunchWithAnUnwritableLinkRuns) {
    for (const std::string& link : kUnwritableLinks) {
        SCOPED_TRACE(link);
        std::string dir = reportDir("unwritable-first");
        Launch app{spawnProgram(dir, "en", {link})};
        ASSERT_GT(app.pid, 0);
        ASSERT_TRUE(waitForFile(dir + "/SignInRoute.txt")) << "the sign-in page never showed";
        EXPECT_TRUE(app.running());
    }
}

TEST(LaunchWithKeyringTest, TheRunningInstanceSurvivesLaterLaunchesWithUnwritableLinks) {
    std::string dir = reportDir("unwritable-second");
    Launch first{spawnProgram(dir, "en")};
    ASSERT_GT(first.pid, 0);
    ASSERT_TRUE(waitForFile(dir + "/SignInRoute.txt"));
    std::vector<std::string> handed = kUnwritableLinks;
    // A last, readable link: once it is through, the others were handled too.
    handed.push_back("velmarin-chat://pair?x=1");
    for (const std::string& link : handed) {
        SCOPED_TRACE(link);
        Launch second{spawnProgram(reportDir("unwritable-second-other"), "en", {link})};
        ASSERT_GT(second.pid, 0);
        const int status = runToEnd(second);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int i = 0; i < 100 && linesOf(dir + "/links.txt").size() < handed.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(linesOf(dir + "/links.txt").size(), handed.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(first.running()) << "the running instance died";
}

}  // namespace
}  // namespace velmarin::features::testing
