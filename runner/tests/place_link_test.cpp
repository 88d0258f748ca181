// The real link path: with a paired profile in the Secret Service, a second
// launch of the program with a place link hands it to the running window,
// which opens "Send place".
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/features/tests/paired_profile.h"
#include "toolkit/async/future.h"

using namespace velmarin;

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool waitForLine(const std::string& path, const std::string& line, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (readFile(path).find(line) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TEST(PlaceLink, ASecondLaunchOpensSendPlaceInTheRunningWindow) {
    char dir[] = "/tmp/place-link-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string work = dir;
    // The program's files in a folder of the test's, its install marked as run.
    setenv("XDG_DATA_HOME", (work + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (work + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (work + "/cache").c_str(), 1);
    // A chat-only profile paired with an operator that never answers.
    features::testing::pairChatOnlyProfile();

    const std::string program = VELMARIN_CHAT_PROGRAM;
    ASSERT_EQ(std::system(("'" + program + "' >'" + work + "/first.log' 2>&1 & echo $! >'" + work +
                           "/first.pid'")
                              .c_str()),
              0);
    const pid_t first = std::stoi(readFile(work + "/first.pid"));
    const bool ready = waitForLine(work + "/first.log", "→ ready (e1)", 30);
    EXPECT_TRUE(ready) << readFile(work + "/first.log");

    const int second =
        std::system(("'" + program +
                     "' 'velmarin-chat://share/place?lat=48.1374&lng=11.5755&name=Marienplatz' >'" +
                     work + "/second.log' 2>&1")
                        .c_str());
    EXPECT_EQ(second, 0) << readFile(work + "/second.log");
    EXPECT_TRUE(waitForLine(work + "/first.log", "shared place accepted (phase ready)", 20))
        << readFile(work + "/first.log");
    EXPECT_TRUE(waitForLine(work + "/first.log", "push: SharePlaceRoute", 10))
        << readFile(work + "/first.log");
    EXPECT_EQ(kill(first, 0), 0) << "the first instance died";
    kill(first, SIGTERM);
    std::system(("rm -rf '" + work + "'").c_str());
}

}  // namespace
