/*
 * Offers a UPower display device on a private system bus, with values the test sets in the public
 * device member. The constructor registers the object and requests the name, and ready() iterates
 * the default main context until the name is held. Property reads land in State::getProperty(),
 * which goes back through owner to device, so a changed value shows at the next read. No change
 * signal is sent from here.
 */
#include "test_support/fake_upower.h"

#include <gio/gio.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "test_support/private_session_bus.h"

namespace velmarin::test {

namespace {

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.UPower.Device">
    <property name="Type" type="u" access="read"/>
    <property name="IsPresent" type="b" access="read"/>
    <property name="Percentage" type="d" access="read"/>
    <property name="State" type="u" access="read"/>
  </interface>
</node>)";

}  // namespace

// Holds what GDBus needs to reach from its callbacks. It lives on the heap, so the pointer given
// to GDBus stays the same, and owner must be set before a property can be read.
struct FakeUPower::State {
    FakeUPower* owner = nullptr;
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* node = nullptr;
    guint objectId = 0;
    guint nameId = 0;
    bool owned = false;

    static GVariant* getProperty(GDBusConnection*, const char*, const char*, const char*,
                                 const char* name, GError** error, gpointer data) {
        const Device& d = static_cast<State*>(data)->owner->device;
        const std::string p = name;
        if (p == "Type") return g_variant_new_uint32(d.type);
        if (p == "IsPresent") return g_variant_new_boolean(d.present);
        if (p == "Percentage") return g_variant_new_double(d.percentage);
        // Fixed, unlike the other three, so changing device has no effect on it.
        if (p == "State") return g_variant_new_uint32(2);
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no %s", name);
        return nullptr;
    }
};

bool FakeUPower::privateBus() {
    // Tests for the variable's presence alone; an empty value counts as set.
    return std::getenv("DBUS_SYSTEM_BUS_ADDRESS") != nullptr;
}

FakeUPower::FakeUPower(Device d) : device(d), state_(std::make_unique<State>()) {
    // Set first, since getProperty() follows this pointer without checking it.
    state_->owner = this;
    state_->connection = connectPrivateSystemBus("FakeUPower");
    state_->node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {nullptr, &State::getProperty, nullptr, {}};
    state_->objectId = g_dbus_connection_register_object(
        state_->connection, "/org/freedesktop/UPower/devices/DisplayDevice",
        state_->node->interfaces[0], &vtable, state_.get(), nullptr, nullptr);
    state_->nameId = g_bus_own_name_on_connection(
        state_->connection, "org.freedesktop.UPower", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer data) {
            static_cast<State*>(data)->owned = true;
        },
        nullptr, state_.get(), nullptr);
}

FakeUPower::~FakeUPower() {
    // The registrations carry the address of state_, which is freed after this body, so they are
    // removed while it still exists.
    if (state_->nameId) g_bus_unown_name(state_->nameId);
    if (state_->objectId) g_dbus_connection_unregister_object(state_->connection, state_->objectId);
    g_dbus_node_info_unref(state_->node);
    g_dbus_connection_close_sync(state_->connection, nullptr, nullptr);
    g_object_unref(state_->connection);
}

bool FakeUPower::ready(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!state_->owned && std::chrono::steady_clock::now() < until)
        g_main_context_iteration(nullptr, FALSE);
    return state_->owned;
}

}  // namespace velmarin::test
