#pragma once

// Launches the real program and reads what its view report hook writes.
#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velmarin::features::testing {

struct Launch {
    GPid pid = 0;
    ~Launch() { stop(); }
    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
            g_spawn_close_pid(pid);
            pid = 0;
        }
    }
    bool running() const { return pid > 0 && kill(pid, 0) == 0; }
};

inline std::string reportDir(const std::string& name) {
    std::filesystem::path dir = std::filesystem::path(VELMARIN_ARTEFACTS_DIR) / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

// Starts velmarin_chat (or `program`) with the report hook on and the given
// language; its standard error goes to `errors` when that names a file.
inline GPid spawnProgram(const std::string& dir, const std::string& language,
                         const std::vector<std::string>& args = {}, const std::string& errors = {},
                         const std::string& program = VELMARIN_CHAT_PROGRAM) {
    std::vector<std::string> argvStore = {program};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    gchar** env = g_get_environ();
    env = g_environ_setenv(env, "VELMARIN_VIEW_REPORT", dir.c_str(), TRUE);
    env = g_environ_setenv(env, "LANGUAGE", language.c_str(), TRUE);
    env = g_environ_setenv(env, "LC_ALL", "C.UTF-8", TRUE);
    GPid pid = 0;
    GError* error = nullptr;
    const int errorFd =
        errors.empty() ? -1 : open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    gboolean ok = g_spawn_async_with_fds(nullptr, argv.data(), env, G_SPAWN_DO_NOT_REAP_CHILD,
                                         nullptr, nullptr, &pid, -1, -1, errorFd, &error);
    if (errorFd >= 0) close(errorFd);
    g_strfreev(env);
    if (!ok) {
        if (error != nullptr) g_error_free(error);
        return 0;
    }
    return pid;
}

// Waits (up to 30 s) for a file the program writes; false when it never came.
inline bool waitForFile(const std::string& path) {
    for (int i = 0; i < 300; ++i) {
        if (std::filesystem::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The report of a page: widget name to text.
inline std::map<std::string, std::string> readReport(const std::string& path) {
    std::map<std::string, std::string> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        out.emplace(line.substr(0, tab), line.substr(tab + 1));
    }
    return out;
}

}  // namespace velmarin::features::testing
