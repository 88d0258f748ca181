/*
 * Answers as org.freedesktop.login1 on a private system bus, so that code asking logind about the
 * session lock can run under test. The constructor registers a manager and a session object and
 * then asks for the bus name; the outcome arrives through callbacks, so a test calls ready()
 * before it relies on the name. A client gets the session path from GetSessionByPID, then reads
 * LockedHint there or listens for its change signal. Both routes report locked_, which setLocked()
 * changes.
 */
#include "test_support/fake_logind.h"

#include "test_support/private_session_bus.h"

namespace velmarin::test {
namespace {

constexpr const char* kName = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";

constexpr const char* kInterfaces = R"(
<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="GetSessionByPID">
      <arg type="u" direction="in"/><arg type="o" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.login1.Session">
    <property name="LockedHint" type="b" access="read"/>
  </interface>
</node>)";

}  // namespace

FakeLogind::FakeLogind(bool answers) : answers_(answers) {
    connection_ = connectPrivateSystemBus("fake logind");
    node_ = g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
    static const GDBusInterfaceVTable vtable = {
        &FakeLogind::onMethod, &FakeLogind::onProperty, nullptr, {}};
    // With answers_ false the name is still requested but no object stands behind it, so a client
    // finds the service on the bus and gets an error for its calls.
    if (answers_) {
        manager_ = g_dbus_connection_register_object(
            connection_, kManagerPath, node_->interfaces[0], &vtable, this, nullptr, nullptr);
        session_ = g_dbus_connection_register_object(
            connection_, kSessionPath, node_->interfaces[1], &vtable, this, nullptr, nullptr);
    }
    // Requested after the objects are registered, so a client that sees the name appear can call
    // them at once. The callbacks run from the main context, which means owned_ and lost_ stay
    // unset until someone iterates it.
    owner_ = g_bus_own_name_on_connection(
        connection_, kName, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer self) {
            static_cast<FakeLogind*>(self)->owned_ = true;
        },
        [](GDBusConnection*, const char*, gpointer self) {
            static_cast<FakeLogind*>(self)->lost_ = true;
        },
        this, nullptr);
}

FakeLogind::~FakeLogind() {
    // The name callbacks and both registrations hold this object's address, so they are withdrawn
    // before its members go away. An id of 0 means nothing was registered.
    if (owner_ != 0) g_bus_unown_name(owner_);
    if (manager_ != 0) g_dbus_connection_unregister_object(connection_, manager_);
    if (session_ != 0) g_dbus_connection_unregister_object(connection_, session_);
    if (node_ != nullptr) g_dbus_node_info_unref(node_);
    if (connection_ != nullptr) {
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
}

bool FakeLogind::ready(std::chrono::milliseconds limit) {
    // Losing the name also ends the wait, so a name that is already taken fails promptly instead
    // of using up the limit.
    return iterateUntil([this] { return owned_ || lost_; }, limit) && owned_;
}

void FakeLogind::setLocked(bool locked) {
    // Stored before the signal goes out, so a client that reacts by reading LockedHint gets the
    // new value. The signal is sent even when the value is unchanged.
    locked_ = locked;
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", "LockedHint", g_variant_new_boolean(locked));
    GVariantBuilder invalidated;
    g_variant_builder_init(&invalidated, G_VARIANT_TYPE("as"));
    g_dbus_connection_emit_signal(
        connection_, nullptr, kSessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
        g_variant_new("(sa{sv}as)", "org.freedesktop.login1.Session", &changed, &invalidated),
        nullptr);
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
}

void FakeLogind::onMethod(GDBusConnection*, const char*, const char*, const char*,
                          const char* method, GVariant*, GDBusMethodInvocation* invocation,
                          gpointer data) {
    auto* self = static_cast<FakeLogind*>(data);
    if (std::string(method) == "GetSessionByPID") {
        // The process id in the call is not looked at: any caller gets the same session path, and
        // the lookup is counted.
        ++self->lookups_;
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kSessionPath));
        return;
    }
    g_dbus_method_invocation_return_dbus_error(invocation,
                                               "org.freedesktop.DBus.Error.UnknownMethod", method);
}

GVariant* FakeLogind::onProperty(GDBusConnection*, const char*, const char*, const char*,
                                 const char* property, GError** error, gpointer data) {
    auto* self = static_cast<FakeLogind*>(data);
    if (std::string(property) == "LockedHint") return g_variant_new_boolean(self->locked_);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "%s", property);
    return nullptr;
}

}  // namespace velmarin::test
