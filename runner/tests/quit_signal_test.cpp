// SIGTERM and SIGINT end the real program signed in as closing its window
// does: exit status 0 through the app's quit, its stores closed (SQLite
// checkpoints and removes a database's WAL when its last connection
// closes), well within 200 ms; and a SIGKILL still leaves what was stored.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/features/tests/paired_profile.h"
#include "test_support/launched_program.h"

using namespace velmarin;

namespace {

namespace fs = std::filesystem;

std::string listed(const std::vector<fs::path>& paths) {
    std::string out;
    for (const fs::path& p : paths)
        out += p.string() + "\n";
    return out;
}

std::vector<fs::path> filesEndingIn(const fs::path& dir, const std::string& suffix) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(it->path());
    }
    return out;
}

// True while `pid` has the message database's file open.
bool holdsMessageDb(pid_t pid) {
    std::error_code ec;
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (auto it = fs::directory_iterator(fds, ec); it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string target = fs::read_symlink(it->path(), ec).filename().string();
        if (target.rfind("velmarin_messages", 0) == 0 && target.size() > 3 &&
            target.compare(target.size() - 3, 3, ".db") == 0)
            return true;
    }
    return false;
}

// One profile for the program: the application's folders are found once
// per process.
class QuitSignal : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char dir[] = "/tmp/quit-signal-XXXXXX";
        ASSERT_TRUE(mkdtemp(dir));
        work_ = dir;
        setenv("XDG_DATA_HOME", (work_ / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (work_ / "config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (work_ / "cache").c_str(), 1);
        // A chat-only profile paired with an operator that never answers.
        features::testing::pairChatOnlyProfile();
    }
    static void TearDownTestSuite() { fs::remove_all(work_); }
    void TearDown() override { program_.reset(); }

    // Starts the window; true once it is signed in, its envelope pump
    // listening and its message database open (the file held, which the
    // store opens in one turn of the loop, and read: its WAL on disk).
    bool launch(const std::string& name) {
        log_ = work_ / (name + ".log");
        if (!test::waitForBusNameReleased(test::kApplicationBusName)) return false;
        program_ = std::make_unique<test::LaunchedProgram>(
            test::LaunchOptions{{VELMARIN_CHAT_PROGRAM}, log_, {}, {}});
        const pid_t pid = program_->pid();
        return waitFor([&] { return says("→ ready (e1)"); }, 60) &&
               waitFor([&] { return says("listening for envelope wakes"); }, 20) &&
               waitFor([&] { return holdsMessageDb(pid); }, 20) &&
               waitFor([&] { return !filesEndingIn(work_ / "data", "-wal").empty(); }, 20);
    }

    static bool waitFor(const std::function<bool()>& done, int seconds) {
        return test::waitUntil(done, std::chrono::seconds(seconds));
    }

    bool says(const std::string& line) const {
        return test::readWholeFile(log_).find(line) != std::string::npos;
    }

    // The wait status after `signal`, and how long the exit took.
    int end(int signal, double& ms) { return program_->stop(signal, &ms); }

    static inline fs::path work_;
    fs::path log_;
    std::unique_ptr<test::LaunchedProgram> program_;
};

TEST_F(QuitSignal, TermAndInterruptQuitThroughTheCloseOfTheWindow) {
    const struct {
        int signal;
        const char* name;
    } cases[] = {{SIGTERM, "term"}, {SIGINT, "interrupt"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(launch(c.name)) << test::readWholeFile(log_);
        double ms = 0;
        const int status = end(c.signal, ms);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << status << test::readWholeFile(log_);
        EXPECT_TRUE(says("quit: streams ended, stores closed")) << test::readWholeFile(log_);
        EXPECT_EQ(listed(filesEndingIn(work_ / "data", "-wal")), "") << test::readWholeFile(log_);
        // Not a timed goal (the bench times it): a quit that hangs is a fault.
        EXPECT_LT(ms, 5000);
    }
}

TEST_F(QuitSignal, AKilledWindowKeepsItsProfileAndStartsSignedInAgain) {
    ASSERT_TRUE(launch("killed")) << test::readWholeFile(log_);
    double ms = 0;
    const int status = end(SIGKILL, ms);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // The killed database's WAL is still there; the next start opens the
    // database again and its quit checkpoints it.
    ASSERT_TRUE(launch("after-kill")) << test::readWholeFile(log_);
    EXPECT_FALSE(says("blocked"));
    const int again = end(SIGTERM, ms);
    EXPECT_TRUE(WIFEXITED(again) && WEXITSTATUS(again) == 0) << again << test::readWholeFile(log_);
    EXPECT_EQ(listed(filesEndingIn(work_ / "data", "-wal")), "") << test::readWholeFile(log_);
}

}  // namespace
