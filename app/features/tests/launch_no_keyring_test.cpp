// The real program on a session bus without a Secret Service: the probe
// fails and the blocked screen's keyring face shows, in either language.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fstream>

#include "app/features/tests/launch_support.h"

namespace velmarin::features::testing {
namespace {

// Drops every call this process gets (it owns the Secret Service's name, and
// proxies call the owner's unique name), so each waits forever.
GDBusMessage* swallowSecretCalls(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                 gpointer) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
        g_object_unref(message);
        return nullptr;
    }
    return message;
}

gint64 readStamp(const std::string& path) {
    std::ifstream in(path);
    gint64 value = -1;
    in >> value;
    return value;
}

// A Secret Service that never answers holds the probe until the runner's
// 3000 ms deadline; the window shows the splash long before that.
TEST(LaunchWithoutKeyringTest, ShowsTheSplashWhileTheProbeWaits) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    g_dbus_connection_add_filter(bus, swallowSecretCalls, nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    ASSERT_NE(owned, nullptr);
    g_variant_unref(owned);

    std::string dir = reportDir("silent-keyring");
    Launch app{spawnProgram(dir, "en")};
    ASSERT_GT(app.pid, 0);
    ASSERT_TRUE(waitForFile(dir + "/BlockedRoute.txt")) << "the blocked screen never showed";
    const gint64 firstFrame = readStamp(dir + "/first-frame.time");
    const gint64 blocked = readStamp(dir + "/BlockedRoute.time");
    ASSERT_GT(firstFrame, 0);
    EXPECT_GT(blocked - firstFrame, 2'000'000) << "the first frame waited for the probe";
    auto report = readReport(dir + "/BlockedRoute.txt");
    EXPECT_TRUE(report.count("blocked-keyring-face"));
    app.stop();

    GVariant* released = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (released != nullptr) g_variant_unref(released);
    g_object_unref(bus);
}

TEST(LaunchWithoutKeyringTest, ShowsTheKeyringFaceOfTheBlockedScreen) {
    struct Case {
        const char* language;
        const char* title;
        const char* body;
        const char* button;
    };
    for (Case c : {Case{"en", "Your system keyring is not running",
                        "Velmarin Chat keeps its encryption key in the system keyring. Install and "
                        "start GNOME Keyring or KWallet, then try again.",
                        "Try again"},
                   Case{"de", "Der Schlüsselbund deines Systems läuft nicht",
                        "Velmarin Chat bewahrt seinen Schlüssel im Schlüsselbund des Systems auf. "
                        "Installiere und starte GNOME Keyring oder KWallet und versuche es dann "
                        "erneut.",
                        "Erneut versuchen"}}) {
        SCOPED_TRACE(c.language);
        std::string dir = reportDir(std::string("no-keyring-") + c.language);
        Launch app{spawnProgram(dir, c.language)};
        ASSERT_GT(app.pid, 0);
        ASSERT_TRUE(waitForFile(dir + "/BlockedRoute.txt")) << "the blocked screen never showed";
        EXPECT_TRUE(std::filesystem::exists(dir + "/BlockedRoute.png"));
        auto report = readReport(dir + "/BlockedRoute.txt");
        EXPECT_EQ(report["window-title"], "Velmarin Chat");
        EXPECT_TRUE(report.count("blocked-keyring-face"));
        EXPECT_TRUE(report.count("blocked-keyring-icon"));
        EXPECT_EQ(report["blocked-title"], c.title);
        EXPECT_EQ(report["blocked-message"], c.body);
        EXPECT_EQ(report["blocked-try-again"], c.button);
        EXPECT_EQ(report.count("app-bar-title"), 0u);  // the keyring face has no app bar
        EXPECT_FALSE(std::filesystem::exists(dir + "/SignInRoute.txt"));
        app.stop();
    }
}

}  // namespace
}  // namespace velmarin::features::testing
