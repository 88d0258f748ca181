// The session lock from logind on a private system bus, and what it does to
// conversation notifications drawn through GNotification to a fake
// notification server on the private session bus.
#include "app/platform/screen_lock.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/platform/desktop_notifications.h"
#include "app/push/tests/notification_fixture.h"
#include "test_support/fake_logind.h"
#include "test_support/fake_notification_server.h"
#include "test_support/private_session_bus.h"

namespace velmarin {
namespace {

using test::FakeLogind;
using test::FakeNotificationServer;

// GLib picks its backend once, at the first notification it sends.
const bool kFreedesktop = [] {
    setenv("GNOTIFICATION_BACKEND", "freedesktop", 1);
    return true;
}();

bool settles(const std::function<bool()>& done) {
    return test::iterateUntil(
        [&] {
            async::runUntilIdle();
            return done();
        },
        std::chrono::seconds(5));
}

// A call on the application's bus connection answered after every reply
// before it: GLib has then taken the server's id of each shown
// notification, so the next one can name the one it replaces.
void roundTrip(GApplication* app) {
    bool answered = false;
    g_dbus_connection_call(
        g_application_get_dbus_connection(app), "org.freedesktop.Notifications",
        "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "GetServerInformation",
        nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer done) {
            GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            if (reply != nullptr) g_variant_unref(reply);
            *static_cast<bool*>(done) = true;
        },
        &answered);
    ASSERT_TRUE(settles([&] { return answered; }));
}

// A few rounds of the loop, for a change that must not come.
void idle() {
    test::iterateUntil([] { return false; }, std::chrono::milliseconds(200));
    async::runUntilIdle();
}

TEST(ScreenLock, FollowsTheLockedHintOfTheSessionOfThisProcess) {
    FakeLogind logind;
    ASSERT_TRUE(logind.ready());
    logind.setLocked(true);
    auto lock = platform::logindScreenLock();
    std::vector<bool> changes;
    lock->setListener([&](bool locked) { changes.push_back(locked); });
    ASSERT_TRUE(settles([&] { return lock->locked(); }));
    EXPECT_EQ(logind.sessionLookups(), 1);
    logind.setLocked(false);
    ASSERT_TRUE(settles([&] { return !lock->locked(); }));
    logind.setLocked(true);
    ASSERT_TRUE(settles([&] { return lock->locked(); }));
    EXPECT_EQ(changes, (std::vector<bool>{true, false, true}));
    // Gone before an answer: nothing runs on it afterwards.
    auto early = platform::logindScreenLock();
    early.reset();
    lock.reset();
    logind.setLocked(false);
    idle();
}

TEST(ScreenLock, NoAnswerCountsAsUnlocked) {
    {
        // Nobody owns the name.
        auto lock = platform::logindScreenLock();
        idle();
        EXPECT_FALSE(lock->locked());
    }
    FakeLogind silent(false);
    ASSERT_TRUE(silent.ready());
    auto lock = platform::logindScreenLock();
    idle();
    EXPECT_FALSE(lock->locked());
}

struct TestApp {
    GApplication* app = g_application_new("co.velmarin.chat", G_APPLICATION_NON_UNIQUE);
    // Never finalized: GLib's freedesktop backend does not outlive it.
    static GApplication* shared() {
        static TestApp* t = [] {
            auto* a = new TestApp();
            GError* error = nullptr;
            EXPECT_TRUE(g_application_register(a->app, nullptr, &error));
            g_clear_error(&error);
            return a;
        }();
        return t->app;
    }
};

TEST(LockScreenPreviews, LockedWithTheSwitchOnTheTextIsHiddenUntilUnlocked) {
    ASSERT_TRUE(kFreedesktop);
    FakeLogind logind;
    ASSERT_TRUE(logind.ready());
    FakeNotificationServer server;
    ASSERT_TRUE(server.ready());
    // The real renderer over GNotification and the real lock over logind.
    push::testing::NotificationWorld world;
    world.open(std::make_shared<platform::GioDesktopNotifications>(TestApp::shared()));
    auto lock = world.container->read(providers::screenLockProvider);
    world.notifier();  // follows the lock from here on
    world.saveConversation(push::testing::listedConversation("c1", std::string("Bob")));

    world.deliver({push::testing::message("m1", "c1", "see you at noon", "bob")});
    ASSERT_TRUE(settles([&] { return server.notifies().size() == 1; }));
    EXPECT_EQ(server.notifies()[0].body, "see you at noon");
    roundTrip(TestApp::shared());

    logind.setLocked(true);
    ASSERT_TRUE(settles([&] { return server.notifies().size() == 2; }));
    const auto hidden = server.notifies()[1];
    EXPECT_EQ(hidden.summary, "Bob");
    EXPECT_EQ(hidden.body, "New message");
    EXPECT_EQ(hidden.replacesId, server.notifies()[0].id);
    roundTrip(TestApp::shared());

    world.deliver({push::testing::message("m2", "c1", "or one?", "bob")});
    ASSERT_TRUE(settles([&] { return server.notifies().size() == 3; }));
    EXPECT_EQ(server.notifies()[2].body, "2 new messages");
    roundTrip(TestApp::shared());

    // Unlocked: the same notification gets its text back.
    logind.setLocked(false);
    ASSERT_TRUE(settles([&] { return server.notifies().size() == 4; }));
    EXPECT_NE(server.notifies()[3].body.find("or one?"), std::string::npos)
        << server.notifies()[3].body;
    EXPECT_EQ(server.notifies()[3].replacesId, server.notifies()[2].id);

    // With the switch off a locked screen shows the text.
    async::waitFor(world.prefs()->setHideOnLockScreen(false));
    logind.setLocked(true);
    ASSERT_TRUE(settles([&] { return lock->locked(); }));
    world.deliver({push::testing::message("m3", "c1", "fine", "bob")});
    EXPECT_TRUE(settles([&] {
        return server.notifies().back().body.find("fine") != std::string::npos;
    })) << server.notifies().back().body;
}

}  // namespace
}  // namespace velmarin
