// The keyring probe against a Secret Service that takes every call and never
// answers: the probe gives up after its own deadline.
#include <gtest/gtest.h>

#include "probe_harness.h"

namespace {

int swallowed = 0;

// Drops every incoming call to the Secret Service's objects: never answered.
GDBusMessage* swallowSecretCalls(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                 gpointer) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
        g_str_has_prefix(g_dbus_message_get_path(message), "/org/freedesktop/secrets")) {
        ++swallowed;
        g_object_unref(message);
        return nullptr;
    }
    return message;
}

// The Secret Service's name held by this process, whose filter swallows
// every call to it.
void holdHungService() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(bus, nullptr) << error->message;
    g_dbus_connection_add_filter(bus, swallowSecretCalls, nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, &error);
    ASSERT_NE(owned, nullptr) << error->message;
    g_variant_unref(owned);
}

}  // namespace

TEST(KeyringProbeWithHungService, TimesOutAfterItsDeadlineAndAnswersOnce) {
    ProbeHarness h;
    ASSERT_NO_FATAL_FAILURE(holdHungService());
    gint64 start = g_get_monotonic_time();
    h.invoke(kKeyringChannel, "probe");
    ASSERT_TRUE(h.waitForReplies(1, 10000));
    gint64 elapsedMs = (g_get_monotonic_time() - start) / 1000;
    const Reply& r = h.replies()[0];
    EXPECT_EQ(r.kind, VELMARIN_REPLY_ERROR);
    EXPECT_EQ(r.code, "timeout");
    EXPECT_EQ(r.message, "the Secret Service did not answer in time");
    // Answered by the runner's own deadline, before the app's 3500 ms limit.
    EXPECT_GE(elapsedMs, 2900);
    EXPECT_LT(elapsedMs, 3500);
    EXPECT_GT(swallowed, 0);
    h.runFor(300);
    EXPECT_EQ(h.replies().size(), 1u);
}

// A call that comes while the probe started with the load still waits is
// answered once, by that probe's deadline.
TEST(KeyringProbeWithHungService, TheFirstCallWaitsForTheProbeStartedWithTheLoad) {
    ProbeHarness h;
    ASSERT_NO_FATAL_FAILURE(holdHungService());
    gint64 start = g_get_monotonic_time();
    keyring_probe_begin();
    h.runFor(1000);
    h.invoke(kKeyringChannel, "probe");
    ASSERT_TRUE(h.waitForReplies(1, 10000));
    gint64 elapsedMs = (g_get_monotonic_time() - start) / 1000;
    EXPECT_EQ(h.replies()[0].code, "timeout");
    EXPECT_GE(elapsedMs, 2900);
    EXPECT_LT(elapsedMs, 3500);
    h.runFor(300);
    EXPECT_EQ(h.replies().size(), 1u);
}
