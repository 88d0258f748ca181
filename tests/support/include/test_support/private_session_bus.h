#pragma once

// A connection of its own to the session bus (a private bus from
// scripts/test-env), for fakes that play another party on it.

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

namespace velmarin::test {

// Throws std::runtime_error naming `who`.
inline GDBusConnection* connectPrivateSessionBus(const std::string& who) {
    GError* error = nullptr;
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address == nullptr) {
        std::string why = error ? error->message : "no session bus";
        g_clear_error(&error);
        throw std::runtime_error(who + ": " + why);
    }
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (connection == nullptr) {
        std::string why = error->message;
        g_clear_error(&error);
        throw std::runtime_error(who + ": " + why);
    }
    return connection;
}

// A connection of its own to the private system bus of scripts/test-env
// --system-bus; throws std::runtime_error without one.
inline GDBusConnection* connectPrivateSystemBus(const std::string& who) {
    const char* address = g_getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (address == nullptr) throw std::runtime_error(who + ": no private system bus");
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection == nullptr) {
        std::string why = error->message;
        g_clear_error(&error);
        throw std::runtime_error(who + ": system bus: " + why);
    }
    return connection;
}

// Iterates the default main context until `done` or `limit`.
inline bool iterateUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const gint64 until = g_get_monotonic_time() + limit.count() * 1000;
    while (!done()) {
        if (g_get_monotonic_time() >= until) return false;
        g_main_context_iteration(nullptr, FALSE);
        if (!g_main_context_pending(nullptr)) g_usleep(1000);
    }
    return true;
}

}  // namespace velmarin::test
