// The geo handoff: its URI, and the real GIO launcher over a throwaway
// desktop (its own data and config folders, a handler script that writes
// the URI it is given).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/services/geo_handoff/geo_handoff.h"
#include "test_support/test_support.h"

namespace velmarin::services {
namespace {

namespace fs = std::filesystem;

TEST(GeoHandoff, UriHasFiveDecimalsAndAnEncodedQuery) {
    // German writes "48,13740": the URI keeps its point, or another app
    // shows another place.
    for (const bool comma : {false, true}) {
        std::optional<test::CommaDecimalLocale> german;
        if (comma) {
            german.emplace();
            if (!german->active()) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
        }
        SCOPED_TRACE(comma ? "de_DE" : "C");
        const struct {
            std::optional<std::string> name;
            double lat, lng;
            const char* want;
        } cases[] = {
            {std::nullopt, 48.1374, 11.5755, "geo:48.13740,11.57550?q=48.13740%2C11.57550"},
            {"Some (Old) Cafe", 48.1374, 11.5755,
             "geo:48.13740,11.57550?q=48.13740%2C11.57550%28Some++Old++Cafe%29"},
            {std::nullopt, -33.8688, 151.2093, "geo:-33.86880,151.20930?q=-33.86880%2C151.20930"},
            {"Café & Bar", 0, 0, "geo:0.00000,0.00000?q=0.00000%2C0.00000%28Caf%C3%A9+%26+Bar%29"},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(geoHandoffUri(c.name, c.lat, c.lng), c.want);
        }
    }
}

bool appears(const fs::path& file, int ms) {
    for (int i = 0; i < ms / 20; ++i) {
        if (fs::exists(file) && fs::file_size(file) > 0) return true;
        usleep(20'000);
    }
    return false;
}

enum class Handler { none, mapApp, browser };

// GIO reads the desktop once per process, so every case runs in a child of
// its own: it points the XDG folders at `root`, installs the handler and
// answers whether the launch succeeded.
bool openIn(const fs::path& root, Handler handler) {
    const fs::path data = root / "data", config = root / "config", out = root / "uri.txt";
    fs::create_directories(data / "applications");
    fs::create_directories(config);
    if (handler != Handler::none) {
        const fs::path script = root / "handler.sh";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << out.string() << "'\n";
        fs::permissions(script, fs::perms::owner_all);
        std::ofstream(data / "applications" / "velmarin-test-geo.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test maps\nExec=" << script.string()
            << " %u\nMimeType=x-scheme-handler/geo;\n"
            << (handler == Handler::browser ? "Categories=Network;WebBrowser;\n" : "");
        std::ofstream(config / "mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/geo=velmarin-test-geo.desktop\n";
    }
    pid_t child = fork();
    if (child == 0) {
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        setenv("XDG_DATA_DIRS", (root / "none").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (root / "none").c_str(), 1);
        unsetenv("XDG_CURRENT_DESKTOP");
        unsetenv("DISPLAY");
        _exit(openPlaceInAnotherApp("Marienplatz", 48.1374, 11.5755) ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(GeoHandoff, OpensOnlyInAnAppThatIsNoBrowser) {
    {
        test::TempDir root;
        ASSERT_TRUE(openIn(root.path(), Handler::mapApp));
        const fs::path out = root.path() / "uri.txt";
        ASSERT_TRUE(appears(out, 5000));
        std::ifstream in(out);
        std::string got((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(got, geoHandoffUri("Marienplatz", 48.1374, 11.5755));
    }
    {
        test::TempDir root;
        EXPECT_FALSE(openIn(root.path(), Handler::browser));
        EXPECT_FALSE(appears(root.path() / "uri.txt", 200));
    }
    {
        test::TempDir root;
        EXPECT_FALSE(openIn(root.path(), Handler::none));
    }
}

}  // namespace
}  // namespace velmarin::services
