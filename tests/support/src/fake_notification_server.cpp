/*
 * Plays the desktop notification service on a private session bus and records what clients send
 * it. The constructor registers the object and requests the name, and ready() waits for the
 * result. From then on onMethod() runs as the main context is iterated, filling notifies_ and
 * closed_ and counting capability queries, so a test waits for its condition with waitFor(). In
 * the other direction invokeDefault() imitates a user's click by sending a signal to the client.
 */
#include "test_support/fake_notification_server.h"

#include <stdexcept>

#include "test_support/private_session_bus.h"

namespace velmarin::test {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

constexpr const char* kInterface = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

}  // namespace

FakeNotificationServer::FakeNotificationServer(bool bodyMarkup) : bodyMarkup_(bodyMarkup) {
    connection_ = connectPrivateSessionBus("fake notification server");
    node_ = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable vtable = {
        &FakeNotificationServer::onMethod, nullptr, nullptr, {}};
    // The object is in place before the name is requested, so a client woken by the name's
    // appearance finds it. The callbacks below need an iterated main context before owned_ or
    // lost_ can change.
    registration_ = g_dbus_connection_register_object(connection_, kPath, node_->interfaces[0],
                                                      &vtable, this, nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection(
        connection_, kName, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer self) {
            static_cast<FakeNotificationServer*>(self)->owned_ = true;
        },
        [](GDBusConnection*, const char*, gpointer self) {
            static_cast<FakeNotificationServer*>(self)->lost_ = true;
        },
        this, nullptr);
}

FakeNotificationServer::~FakeNotificationServer() {
    // Callbacks and method calls reach this object through a raw pointer, so the name and the
    // registration are given up before the members are destroyed.
    if (owner_ != 0) g_bus_unown_name(owner_);
    if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
    if (node_ != nullptr) g_dbus_node_info_unref(node_);
    if (connection_ != nullptr) {
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
}

bool FakeNotificationServer::waitFor(const std::function<bool()>& done,
                                     std::chrono::milliseconds limit) {
    return iterateUntil(done, limit);
}

bool FakeNotificationServer::ready(std::chrono::milliseconds limit) {
    // A refused name sets lost_ and stops the wait early; the second test then turns that into
    // false.
    return waitFor([this] { return owned_ || lost_; }, limit) && owned_;
}

void FakeNotificationServer::invokeDefault(uint32_t id) {
    // Broadcast, with no destination, so a client receives it through its signal subscription. The
    // id is not checked against notifies_, which lets a test send an action for a notification
    // that was never shown.
    g_dbus_connection_emit_signal(connection_, nullptr, kPath, kName, "ActionInvoked",
                                  g_variant_new("(us)", id, "default"), nullptr);
    // Pushes the signal out to the bus before returning, so the caller need not iterate the main
    // context for it to leave.
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
}

void FakeNotificationServer::onMethod(GDBusConnection* connection, const char*, const char*,
                                      const char*, const char* method, GVariant* parameters,
                                      GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeNotificationServer*>(data);
    const std::string name = method;
    if (name == "Notify") {
        Notify n;
        const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        GVariantIter* actions = nullptr;
        GVariantIter* hints = nullptr;
        // The & formats lend strings that belong to parameters, so they are copied into n below.
        // The two containers come back as iterators that this function owns and must free.
        g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &n.replacesId, &icon, &summary,
                      &body, &actions, &hints, &n.expireTimeout);
        n.appName = app;
        n.icon = icon;
        n.summary = summary;
        n.body = body;
        const char* action = nullptr;
        while (g_variant_iter_next(actions, "&s", &action))
            n.actions.emplace_back(action);
        const char* key = nullptr;
        GVariant* value = nullptr;
        while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
            // Hints have mixed types, so they are kept in GVariant text form without type
            // annotations. A byte 1 is stored as 0x01, and a string keeps its quotes, which a test
            // must include when it compares.
            char* text = g_variant_print(value, FALSE);
            n.hints[key] = text;
            g_free(text);
            // The v format hands over a new reference for every hint, unlike the borrowed key.
            g_variant_unref(value);
        }
        g_variant_iter_free(actions);
        g_variant_iter_free(hints);
        // A replacement keeps the id it names, and a new notification takes the next number. With
        // nextId_ at 5, replacesId 0 gives id 5 and leaves nextId_ at 6, while replacesId 3 gives
        // 3 and leaves the counter alone. An id that was never issued is accepted as it is.
        n.id = n.replacesId != 0 ? n.replacesId : self->nextId_++;
        // Replacements are appended too, so notifies_ is the history of calls and not the set of
        // notifications on screen.
        self->notifies_.push_back(n);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", n.id));
    } else if (name == "CloseNotification") {
        uint32_t id = 0;
        g_variant_get(parameters, "(u)", &id);
        self->closed_.push_back(id);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // Sent after the method reply on the same connection, so the client sees its call finish
        // before it hears of the closing. An unknown id gets the signal as well.
        g_dbus_connection_emit_signal(connection, nullptr, kPath, kName, "NotificationClosed",
                                      g_variant_new("(uu)", id, 3u), nullptr);
    } else if (name == "GetCapabilities") {
        // Counted so that a test can tell whether a client asks again or remembers the answer.
        ++self->capabilityCalls_;
        GVariantBuilder caps;
        g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&caps, "s", "body");
        g_variant_builder_add(&caps, "s", "actions");
        // The one capability that depends on the constructor argument; without it a client should
        // treat the body as plain text.
        if (self->bodyMarkup_) g_variant_builder_add(&caps, "s", "body-markup");
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
    } else if (name == "GetServerInformation") {
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(ssss)", "fake", "velmarin", "1", "1.2"));
    } else {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.UnknownMethod", "unknown method");
    }
}

}  // namespace velmarin::test
