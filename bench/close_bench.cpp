// Closing: from SIGTERM to the exit of velmarin_chat signed in (a chat-only
// profile paired with an operator that never answers, its chat repository
// and envelope pump running), against 200 ms; then the same for the headless
// push engine of the same profile. Five launches each, the mean.
// Needs a display and a running Secret Service:
//   scripts/test-env --display --keyring -- build/release/bench/close_bench
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/features/tests/paired_profile.h"
#include "bench/ratio_line.h"
#include "test_support/launched_program.h"

using namespace velmarin;

namespace {

namespace fs = std::filesystem;

constexpr double kGoalMs = 200;

struct Mode {
    const char* name;
    const char* argument;  // none for the window
    const char* ready;     // the log line that says it is up
};

// One launch: milliseconds from SIGTERM to the reaped exit, or -1.
double closeOnce(const fs::path& work, const Mode& mode, int run) {
    std::vector<std::string> argv{VELMARIN_CHAT_PROGRAM};
    if (mode.argument != nullptr) argv.emplace_back(mode.argument);
    test::LaunchedProgram program(
        {argv, work / (std::string(mode.name) + std::to_string(run) + ".log"), {}, {}});
    if (!test::waitUntil([&] { return program.says(mode.ready); }, std::chrono::seconds(60))) {
        std::fprintf(stderr, "%s launch %d never got ready:\n%s\n", mode.name, run,
                     program.output().c_str());
        return -1;
    }
    // Let the signed-in start settle (repository, pump, its first retries).
    std::this_thread::sleep_for(std::chrono::seconds(2));
    double ms = 0;
    const int status = program.stop(SIGTERM, &ms);
    // The next launch after the bus has let the window's name go.
    test::waitForBusNameReleased(test::kApplicationBusName);
    std::printf("%s launch %d: exit %.1f ms (%s %d)\n", mode.name, run, ms,
                WIFEXITED(status) ? "status" : "signal",
                WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
    return ms;
}

}  // namespace

int main() {
    char dir[] = "/tmp/close-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) return 1;
    const fs::path work = dir;
    setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (work / "cache").c_str(), 1);
    setenv("GDK_GL", "disable", 0);
    features::testing::pairChatOnlyProfile();
    const Mode modes[] = {
        {"window", nullptr, "→ ready (e1)"},
        {"headless", "--unifiedpush-bg", "engine ready"},
    };
    std::vector<velmarin::bench::Ratio> ratios;
    for (const Mode& mode : modes) {
        std::vector<double> times;
        for (int run = 0; run < 5; ++run) {
            const double ms = closeOnce(work, mode, run);
            if (ms < 0) return 1;
            times.push_back(ms);
        }
        std::sort(times.begin(), times.end());
        const double mean = velmarin::bench::meanOf(times);
        std::printf("%s: SIGTERM to exit %.1f ms mean (%.1f-%.1f), %.2f of %.0f ms: %s\n",
                    mode.name, mean, times.front(), times.back(), mean / kGoalMs, kGoalMs,
                    mean <= kGoalMs ? "met" : "not met");
        ratios.push_back({std::string("close_") + mode.name, mean / kGoalMs,
                          velmarin::bench::Goal::atMost, 1.0});
    }
    fs::remove_all(work);
    velmarin::bench::printRatios("close_bench", ratios);
    return 0;
}
