/*
 * Asks UPower over D-Bus for all properties of its display device and leaves it to
 * batteryPercentOf to derive a percentage from them. A missing bus, a failed call and an exception
 * all end as an empty result, so the caller does not have to tell them apart.
 */
#include "app/data/map_native/upower_battery.h"

#include <gio/gio.h>

#include <cmath>

#include "app/platform/dbus_answers.h"
#include "toolkit/async/gio.h"

namespace velmarin::platform::map_native {

namespace {

constexpr const char* kBusName = "org.freedesktop.UPower";
constexpr const char* kDisplayDevice = "/org/freedesktop/UPower/devices/DisplayDevice";
constexpr const char* kDeviceInterface = "org.freedesktop.UPower.Device";

}  // namespace

async::Future<std::optional<int64_t>> upowerBatteryPercent() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        co_return std::nullopt;
    }
    std::optional<int64_t> out;
    try {
        // The connection is captured as a bare pointer; the reference held by this coroutine keeps
        // it valid until the call has finished. The call gives up after 5000 ms.
        out = co_await async::gioCall<std::optional<int64_t>>(
            [bus](GAsyncReadyCallback cb, gpointer data) {
                g_dbus_connection_call(
                    bus, kBusName, kDisplayDevice, "org.freedesktop.DBus.Properties", "GetAll",
                    g_variant_new("(s)", kDeviceInterface), G_VARIANT_TYPE("(a{sv})"),
                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, cb, data);
            },
            [](GObject* source, GAsyncResult* result) -> std::optional<int64_t> {
                GError* failure = nullptr;
                GVariant* reply =
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure);
                if (!reply) {
                    g_clear_error(&failure);
                    return std::nullopt;
                }
                // The reply is a tuple of one dictionary. The child comes with a reference of its
                // own, so both variants are released after the percentage is taken.
                GVariant* properties = g_variant_get_child_value(reply, 0);
                const auto percent = batteryPercentOf(properties);
                g_variant_unref(properties);
                g_variant_unref(reply);
                return percent;
            });
    } catch (...) {
        out.reset();
    }
    // Reached on success and after an exception alike, because the catch above swallows
    // everything; this returns the reference from g_bus_get_sync.
    g_object_unref(bus);
    co_return out;
}

}  // namespace velmarin::platform::map_native
