#pragma once

// The built program (or any other) started as a child of a test or a
// benchmark: its output in a log file or discarded, its environment changed
// for it alone, ended by a signal and reaped. Before a next launch of the
// window, `waitForBusNameReleased(kApplicationBusName)`: the bus lets the
// application's name go only after the exit, and a launch before that
// hands its command line to the program just gone.

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace velmarin::test {

inline constexpr const char* kApplicationBusName = "co.velmarin.chat";

std::string readWholeFile(const std::filesystem::path& path);

// Polls `done` until it holds or `timeout` has passed; its last answer.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds poll = std::chrono::milliseconds(20));

// True while some connection owns `name` on the session bus.
bool busNameOwned(const char* name);

// True once nobody owns `name`, false when it is still owned at `timeout`.
bool waitForBusNameReleased(const char* name,
                            std::chrono::milliseconds timeout = std::chrono::seconds(20));

struct LaunchOptions {
    std::vector<std::string> argv;  // argv[0] is the program's path
    // Standard output and error go here (made or emptied); none: /dev/null.
    std::filesystem::path log;
    // Set, replacing any value the caller's environment has.
    std::vector<std::pair<std::string, std::string>> setEnv;
    // Left out of the child's environment.
    std::vector<std::string> unsetEnv;
};

class LaunchedProgram {
public:
    explicit LaunchedProgram(LaunchOptions options);
    ~LaunchedProgram();  // kills (SIGKILL) and reaps one still running
    LaunchedProgram(const LaunchedProgram&) = delete;
    LaunchedProgram& operator=(const LaunchedProgram&) = delete;

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }
    std::string output() const;
    bool says(const std::string& text) const;
    // Sends `signal` and reaps the child: its wait status (-1 when it was no
    // longer running); `elapsedMs`, when given, the time from the signal to
    // the reaped exit.
    int stop(int signal = SIGTERM, double* elapsedMs = nullptr);

private:
    std::filesystem::path log_;
    pid_t pid_ = -1;
};

}  // namespace velmarin::test
