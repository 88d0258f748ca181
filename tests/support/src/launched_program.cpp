/*
 * Starts a program as a child process with a chosen environment and log file, and stops and reaps
 * it again. The constructor forks and executes; output() and says() read the log while the child
 * runs or after it; stop() signals the child and returns how it ended. The free functions poll for
 * conditions such as a bus name being released.
 */
#include "test_support/launched_program.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace velmarin::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A file that is missing or cannot be opened reads as empty.
std::string readWholeFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds poll) {
    const auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(poll);
    }
    // One last check after the deadline, so a change during the final sleep counts and a zero
    // timeout still tests once.
    return done();
}

bool busNameOwned(const char* name) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // No bus and a failed query both read as not owned, so waitForBusNameReleased() also returns
    // true then.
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

bool waitForBusNameReleased(const char* name, std::chrono::milliseconds timeout) {
    return waitUntil([name] { return !busNameOwned(name); }, timeout, std::chrono::milliseconds(2));
}

LaunchedProgram::LaunchedProgram(LaunchOptions options) : log_(std::move(options.log)) {
    // Everything the child needs is made before fork: another thread (the
    // bus's) may hold the allocator's lock at that moment.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        bool keep = true;
        for (const auto& name : options.unsetEnv)
            keep = keep && key != name;
        // Names about to be set are dropped from the inherited list, so none appears twice:
        // HOME=/a with HOME set to /b leaves only HOME=/b.
        for (const auto& [name, value] : options.setEnv)
            keep = keep && key != name;
        if (keep) env.push_back(entry);
    }
    for (const auto& [name, value] : options.setEnv)
        env.push_back(name + "=" + value);
    std::vector<char*> envp;
    // The pointers are taken once env is complete, since growing it could move the strings.
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& a : options.argv)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Close-on-exec keeps this descriptor out of the program; the copies dup2 makes on 1 and 2
    // stay open.
    const int fd = log_.empty()
                       ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
                       : ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = fork();
    if (pid_ == 0) {
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        // Does no PATH search, so argv[0] must be a path. It returns only on failure, and _exit
        // then ends the child without running the parent's exit handlers.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (fd >= 0) ::close(fd);
}

LaunchedProgram::~LaunchedProgram() {
    if (running()) stop(SIGKILL);
}

std::string LaunchedProgram::output() const {
    return log_.empty() ? std::string() : readWholeFile(log_);
}

bool LaunchedProgram::says(const std::string& text) const {
    return output().find(text) != std::string::npos;
}

// Returns the raw wait status, to be read with WIFEXITED and its relatives, or -1 if nothing runs.
// The wait has no limit, so a signal the program ignores blocks here.
int LaunchedProgram::stop(int signal, double* elapsedMs) {
    if (!running()) return -1;
    const auto start = Clock::now();
    kill(pid_, signal);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    if (elapsedMs != nullptr)
        *elapsedMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // The pid has been reaped and may be reused by the system, so it is forgotten.
    pid_ = -1;
    return status;
}

}  // namespace velmarin::test
