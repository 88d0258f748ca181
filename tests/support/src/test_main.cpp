#include "test_support/test_main.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace velmarin::test {

namespace {

namespace fs = std::filesystem;

// Plain data: set by the constructor below, before any object of the
// program is constructed, and never reset by one.
char gRoot[PATH_MAX];
pid_t gOwner = 0;

struct Steps {
    std::vector<std::pair<ProgramStage, std::function<void()>>> steps;
    ProgramToolkit::Start toolkit;
};

Steps& steps() {
    static Steps s;
    return s;
}

void runSteps(ProgramStage stage) {
    for (const auto& [when, step] : steps().steps)
        if (when == stage) step();
}

[[noreturn]] void giveUp(const char* what) {
    std::fprintf(stderr, "test main: %s: %s\n", what, std::strerror(errno));
    std::_Exit(2);
}

void makeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) giveUp(path.c_str());
}

void removeFolders() {
    // A forked child (a death test) leaves the folders to its parent.
    if (gOwner == 0 || gOwner != ::getpid()) return;
    std::error_code ignored;
    // A test may have left a folder it may not write: open them all first.
    for (auto it = fs::recursive_directory_iterator(gRoot, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(gRoot, ignored);
    gOwner = 0;
}

void setFolder(const char* name, const std::string& path) {
    makeFolder(path);
    ::setenv(name, path.c_str(), 1);
}

// Runs before the program's own static objects (priority 101 comes first),
// so nothing of the program has asked for a home folder yet.
__attribute__((constructor(101))) void makeProgramFolders() {
    const char* inherited = std::getenv("VELMARIN_TEST_PROGRAM_HOME");
    struct stat st {};
    if (inherited != nullptr && *inherited != '\0' && std::strlen(inherited) < sizeof gRoot &&
        ::stat(inherited, &st) == 0 && S_ISDIR(st.st_mode)) {
        // Started by another test program (a death test's child, a helper):
        // its folders are ours, and it removes them.
        std::strcpy(gRoot, inherited);
    } else {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/velmarin-test-XXXXXX";
        if (pattern.size() >= sizeof gRoot) giveUp("TMPDIR too long");
        std::strcpy(gRoot, pattern.c_str());
        if (::mkdtemp(gRoot) == nullptr) giveUp("cannot make the program's folder");
        gOwner = ::getpid();
        std::atexit(removeFolders);
        const std::string root = gRoot;
        ::setenv("HOME", root.c_str(), 1);
        makeFolder(root + "/.local");
        setFolder("XDG_DATA_HOME", root + "/.local/share");
        setFolder("XDG_STATE_HOME", root + "/.local/state");
        setFolder("XDG_CONFIG_HOME", root + "/.config");
        setFolder("XDG_CACHE_HOME", root + "/.cache");
        setFolder("XDG_RUNTIME_DIR", root + "/run");
        ::setenv("VELMARIN_TEST_PROGRAM_HOME", root.c_str(), 1);
    }
    // scripts/test-env names the private bus it started (with or without
    // a keyring); any other session bus is the user's own.
    const char* bus = std::getenv("VELMARIN_TEST_SESSION_BUS");
    if (bus == nullptr || *bus == '\0') ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

}  // namespace

ProgramStep::ProgramStep(ProgramStage stage, std::function<void()> step) {
    steps().steps.emplace_back(stage, std::move(step));
}

ProgramToolkit::ProgramToolkit(Start start) {
    steps().toolkit = std::move(start);
}

fs::path programHome() {
    return gRoot;
}

}  // namespace velmarin::test

int main(int argc, char** argv) {
    using velmarin::test::ProgramStage;
    ::testing::InitGoogleTest(&argc, argv);
    velmarin::test::runSteps(ProgramStage::beforeToolkit);
    std::shared_ptr<void> toolkit;
    if (velmarin::test::steps().toolkit) toolkit = velmarin::test::steps().toolkit(argc, argv);
    velmarin::test::runSteps(ProgramStage::afterToolkit);
    const int failed = RUN_ALL_TESTS();
    velmarin::test::runSteps(ProgramStage::end);
    toolkit.reset();
    return failed;
}
