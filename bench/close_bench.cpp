// Closing: from SIGTERM to the exit of velmarin_chat signed in (a chat-only
// profile paired with an operator that never answers, its chat repository
// and envelope pump running), against 200 ms; then the same for the headless
// push engine of the same profile. Five launches each, the median.
// Needs a display and a running Secret Service:
//   scripts/test-env --display --keyring -- build/release/bench/close_bench
#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/features/tests/paired_profile.h"
#include "bench/ratio_line.h"

using namespace velmarin;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kGoalMs = 200;

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool waitForLine(const fs::path& path, const std::string& line, int seconds) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < until) {
        if (readFile(path).find(line) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool nameOwned(const char* name) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply != nullptr) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return owned;
}

struct Mode {
    const char* name;
    const char* argument;  // none for the window
    const char* ready;     // the log line that says it is up
};

// One launch: milliseconds from SIGTERM to the reaped exit, or -1.
double closeOnce(const fs::path& work, const Mode& mode, int run) {
    const fs::path log = work / (std::string(mode.name) + std::to_string(run) + ".log");
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        execl(VELMARIN_CHAT_PROGRAM, VELMARIN_CHAT_PROGRAM, mode.argument,
              static_cast<char*>(nullptr));
        _exit(127);
    }
    if (!waitForLine(log, mode.ready, 60)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        std::fprintf(stderr, "%s launch %d never got ready:\n%s\n", mode.name, run,
                     readFile(log).c_str());
        return -1;
    }
    // Let the signed-in start settle (repository, pump, its first retries).
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto start = Clock::now();
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // The next launch after the bus has let the window's name go.
    for (int i = 0; i < 1000 && nameOwned("co.velmarin.chat"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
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
        const double median = times[times.size() / 2];
        std::printf("%s: SIGTERM to exit %.1f ms median (%.1f-%.1f), %.2f of %.0f ms: %s\n",
                    mode.name, median, times.front(), times.back(), median / kGoalMs, kGoalMs,
                    median <= kGoalMs ? "met" : "not met");
        ratios.push_back({std::string("close_") + mode.name, median / kGoalMs,
                          velmarin::bench::Goal::atMost, 1.0});
    }
    fs::remove_all(work);
    velmarin::bench::printRatios("close_bench", ratios);
    return 0;
}
