/*
 * Plays a UnifiedPush distributor on a private session bus, under a name the test chooses.
 * Connectors call Register and Unregister, which onMethod() records and answers; the test then
 * drives the opposite direction with newEndpoint(), message(), textMessage() and unregistered(),
 * which build a dictionary and pass it to call(). Where the test gives no token or service, the
 * most recent registration supplies it, so a registration normally has to arrive first. Replies
 * and incoming calls depend on the main context being iterated, as does ready().
 */
#include "test_support/fake_unified_push_distributor.h"

#include "test_support/private_session_bus.h"

namespace velmarin::test {
namespace {

constexpr const char* kPath = "/org/unifiedpush/Distributor";
constexpr const char* kConnectorPath = "/org/unifiedpush/Connector";
constexpr const char* kConnectorInterface = "org.unifiedpush.Connector2";

constexpr const char* kInterface = R"(
<node>
  <interface name="org.unifiedpush.Distributor2">
    <method name="Register">
      <arg type="a{sv}" direction="in"/><arg type="a{sv}" direction="out"/>
    </method>
    <method name="Unregister">
      <arg type="a{sv}" direction="in"/><arg type="a{sv}" direction="out"/>
    </method>
  </interface>
</node>)";

// A key that is absent and one whose value is not a string both give an empty string, so a
// recorded field cannot tell these cases from an empty value.
std::string lookup(GVariant* dict, const char* key) {
    const char* value = nullptr;
    return g_variant_lookup(dict, key, "&s", &value) ? std::string(value) : std::string();
}

// Builds the one-element tuple that both methods return. Null leaves the dictionary empty, which
// is how Unregister is answered.
GVariant* answer(const char* success) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    if (success != nullptr)
        g_variant_builder_add(&b, "{sv}", "success", g_variant_new_string(success));
    return g_variant_new("(a{sv})", &b);
}

}  // namespace

FakeUnifiedPushDistributor::FakeUnifiedPushDistributor(std::string name) : name_(std::move(name)) {
    connection_ = connectPrivateSessionBus("fake distributor");
    node_ = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable vtable = {
        &FakeUnifiedPushDistributor::onMethod, nullptr, nullptr, {}};
    // Registered before the name is requested, so a connector that reacts to the name can register
    // straight away.
    registration_ = g_dbus_connection_register_object(connection_, kPath, node_->interfaces[0],
                                                      &vtable, this, nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection(
        connection_, name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer self) {
            static_cast<FakeUnifiedPushDistributor*>(self)->owned_ = true;
        },
        [](GDBusConnection*, const char*, gpointer self) {
            static_cast<FakeUnifiedPushDistributor*>(self)->lost_ = true;
        },
        this, nullptr);
}

FakeUnifiedPushDistributor::~FakeUnifiedPushDistributor() {
    // The callbacks hold a raw pointer to this object, so they are detached first.
    if (owner_ != 0) g_bus_unown_name(owner_);
    if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
    if (node_ != nullptr) g_dbus_node_info_unref(node_);
    if (connection_ != nullptr) {
        // Closing does not flush by itself, so messages still queued would be lost without this
        // step. The close then takes the connection's unique name off the bus, whoever else may
        // hold a reference.
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
}

bool FakeUnifiedPushDistributor::ready(std::chrono::milliseconds limit) {
    // Returns false early when the name is lost, and false after the limit when neither callback
    // has run.
    return iterateUntil([this] { return owned_ || lost_; }, limit) && owned_;
}

std::string FakeUnifiedPushDistributor::uniqueName() const {
    const char* unique = g_dbus_connection_get_unique_name(connection_);
    return unique ? unique : "";
}

void FakeUnifiedPushDistributor::onMethod(GDBusConnection*, const char* sender, const char*,
                                          const char*, const char* method, GVariant* parameters,
                                          GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeUnifiedPushDistributor*>(data);
    GVariant* dict = g_variant_get_child_value(parameters, 0);
    const std::string name = method;
    if (name == "Register") {
        // The sender is the caller's unique bus name, kept beside the values the caller states
        // about itself.
        Registration r{lookup(dict, "service"), lookup(dict, "token"), lookup(dict, "description"),
                       sender ? sender : ""};
        // Recorded before the endpoint is sent, because newEndpoint() takes its token and service
        // from the last entry. Failed registrations are recorded too and can therefore become that
        // last entry.
        self->registrations_.push_back(r);
        g_dbus_method_invocation_return_value(
            invocation, answer(self->succeeds_ ? "REGISTRATION_SUCCEEDED" : "REGISTRATION_FAILED"));
        // Follows the reply on the same connection, so the connector learns that its registration
        // succeeded before the endpoint reaches it.
        if (self->succeeds_ && self->sendEndpoint_) self->newEndpoint(self->endpoint);
    } else if (name == "Unregister") {
        // Only the token is noted; the entry in registrations_ stays, so later calls without a
        // token still default to it.
        self->unregistrations_.push_back(lookup(dict, "token"));
        g_dbus_method_invocation_return_value(invocation, answer(nullptr));
    } else {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.UnknownMethod", "unknown method");
    }
    // g_variant_get_child_value returned a reference of its own, which is released on every path.
    g_variant_unref(dict);
}

// Takes over the floating dict. Returns false when there is no service to send to; true means the
// call was sent, not that the connector accepted it.
bool FakeUnifiedPushDistributor::call(const char* method, GVariant* dict, std::string service) {
    if (service.empty() && !registrations_.empty()) service = registrations_.back().service;
    if (service.empty()) {
        // The dictionary was never handed to a call, so its floating reference is claimed and
        // dropped here to free it.
        g_variant_unref(g_variant_ref_sink(dict));
        return false;
    }
    // Not waited for: the connector may answer on this thread's main loop.
    g_dbus_connection_call(connection_, service.c_str(), kConnectorPath, kConnectorInterface,
                           method, g_variant_new_tuple(&dict, 1), G_VARIANT_TYPE("(a{sv})"),
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    // Gets the call onto the bus even if the test does not iterate the main context next.
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    return true;
}

namespace {

// Adds the token and closes the builder, so the caller must add its other entries first and not
// use the builder afterwards. The result is floating, and call() takes it over.
GVariant* withToken(GVariantBuilder* b, const std::string& token) {
    g_variant_builder_add(b, "{sv}", "token", g_variant_new_string(token.c_str()));
    return g_variant_builder_end(b);
}

}  // namespace

bool FakeUnifiedPushDistributor::newEndpoint(const std::string& endpointUrl, std::string token,
                                             std::string service) {
    // Token and service default separately: with a token given and no service, the call goes to
    // the last registrant but carries the given token.
    if (token.empty() && !registrations_.empty()) token = registrations_.back().token;
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", "endpoint", g_variant_new_string(endpointUrl.c_str()));
    return call("NewEndpoint", withToken(&b, token), std::move(service));
}

bool FakeUnifiedPushDistributor::message(const std::vector<uint8_t>& body, std::string token,
                                         std::string service) {
    if (token.empty() && !registrations_.empty()) token = registrations_.back().token;
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(
        &b, "{sv}", "message",
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, body.data(), body.size(), 1));
    g_variant_builder_add(&b, "{sv}", "id", g_variant_new_string("m"));
    return call("Message", withToken(&b, token), std::move(service));
}

bool FakeUnifiedPushDistributor::textMessage(const std::string& text) {
    const std::string token = registrations_.empty() ? "" : registrations_.back().token;
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    // Here the message is a D-Bus string instead of a byte array, and no id is added, so a test
    // can see how a connector takes that form.
    g_variant_builder_add(&b, "{sv}", "message", g_variant_new_string(text.c_str()));
    return call("Message", withToken(&b, token), {});
}

bool FakeUnifiedPushDistributor::unregistered(std::string token, std::string service) {
    if (token.empty() && !registrations_.empty()) token = registrations_.back().token;
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    // The dictionary holds nothing but the token. The entry in registrations_ is left as it was.
    return call("Unregistered", withToken(&b, token), std::move(service));
}

}  // namespace velmarin::test
