// `cmake --install` into a temporary prefix, then the installed program: the
// window's icon comes from the hicolor theme when the theme has it, else from
// the file beside the program, else there is none, and nothing is printed.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/features/tests/launch_support.h"
#include "test_support/test_support.h"

namespace velmarin::features::testing {
namespace {

namespace fs = std::filesystem;

std::string textOf(const fs::path& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The icon line of the first page the installed program reports, and what
// it printed on standard error.
struct Shown {
    std::string icon;
    std::string errors;
};

Shown launchInstalled(const fs::path& prefix, const std::string& name) {
    const std::string dir = reportDir(name);
    const std::string program = (prefix / "bin" / "velmarin_chat").string();
    Launch app{spawnProgram(dir, "en", {}, dir + "/stderr.txt", program)};
    EXPECT_GT(app.pid, 0);
    const bool shown = waitForFile(dir + "/SignInRoute.txt");
    EXPECT_TRUE(shown) << "the installed program never showed its sign-in page";
    app.stop();
    return {readReport(dir + "/SignInRoute.txt")["window-icon"], textOf(dir + "/stderr.txt")};
}

TEST(Install, PlacesTheProgramItsLibrariesIconAndDesktopEntry) {
    test::TempDir prefix;
    gchar* out = nullptr;
    gint status = -1;
    const std::string command = std::string("'") + VELMARIN_CMAKE_COMMAND + "' --install '" +
                                VELMARIN_BINARY_DIR + "' --prefix '" + prefix.path().string() + "'";
    ASSERT_TRUE(g_spawn_command_line_sync(command.c_str(), &out, nullptr, &status, nullptr));
    g_free(out);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    for (const char* file :
         {"bin/velmarin_chat", "bin/data/co.velmarin.chat.png", "lib/libvelmarin_app.so",
          "lib/libvelmarin_mls_ffi.so", "lib/libvelmarin_shell_proto.so", "lib/libvelmarin_term.so",
          "lib/assets/brand/velmarin-mark.png",
          "share/icons/hicolor/256x256/apps/co.velmarin.chat.png",
          "share/applications/co.velmarin.chat.desktop"}) {
        EXPECT_TRUE(fs::exists(prefix / file)) << file;
    }
    const std::string entry = textOf(prefix / "share/applications/co.velmarin.chat.desktop");
    EXPECT_NE(entry.find("\nIcon=co.velmarin.chat\n"), std::string::npos);
    EXPECT_NE(entry.find("\nExec=velmarin_chat %u\n"), std::string::npos);

    // Themes are looked up in XDG_DATA_HOME and XDG_DATA_DIRS only.
    test::TempDir home;
    setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    setenv("XDG_DATA_DIRS", (prefix.path().string() + "/share:/usr/share").c_str(), 1);
    Shown themed = launchInstalled(prefix.path(), "installed-themed");
    EXPECT_EQ(themed.icon, "theme co.velmarin.chat");
    EXPECT_EQ(themed.errors, "");

    setenv("XDG_DATA_DIRS", "/usr/share", 1);
    Shown fromFile = launchInstalled(prefix.path(), "installed-file");
    EXPECT_EQ(fromFile.icon, "256x256");
    EXPECT_EQ(fromFile.errors, "");

    fs::remove_all(prefix / "bin" / "data");
    Shown none = launchInstalled(prefix.path(), "installed-no-icon");
    EXPECT_EQ(none.icon, "");
    EXPECT_EQ(none.errors, "");
}

}  // namespace
}  // namespace velmarin::features::testing
