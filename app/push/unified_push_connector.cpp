/*
 * Talks to a push distributor over D-Bus and turns its calls into callbacks.
 * DBusUnifiedPushConnector hands its work to coroutines on a shared State, which holds the bus
 * connection, the exported object and the cached keyring record. The working order is
 * setCallbacks, initialize, saveDistributor if none is saved yet, then registerApp, which yields
 * false without a distributor. Incoming calls enter at onMethod, get an empty reply, and reach a
 * callback only after accept has matched token and sender. A call that arrives before its callback
 * is set is dropped.
 */
#include "app/push/unified_push_connector.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "app/storage/device_id_store.h"
#include "toolkit/async/gio.h"
#include "toolkit/log/logger.h"

namespace velmarin::platform {
namespace {

const log::Logger kLog("velmarin.push");

constexpr const char* kConnectorPath = "/org/unifiedpush/Connector";
constexpr const char* kDistributorPath = "/org/unifiedpush/Distributor";
constexpr const char* kDistributorInterface = "org.unifiedpush.Distributor2";
constexpr const char* kDescription = "Velmarin Chat";

// Each method takes one dictionary and returns one. onMethod relies on both: it reads child 0 of
// the parameters and answers every method with the same empty dictionary.
constexpr const char* kConnectorXml = R"(
<node>
  <interface name="org.unifiedpush.Connector2">
    <method name="Message">
      <arg type="a{sv}" direction="in"/><arg type="a{sv}" direction="out"/>
    </method>
    <method name="NewEndpoint">
      <arg type="a{sv}" direction="in"/><arg type="a{sv}" direction="out"/>
    </method>
    <method name="Unregistered">
      <arg type="a{sv}" direction="in"/><arg type="a{sv}" direction="out"/>
    </method>
  </interface>
</node>)";

using Variant = std::shared_ptr<GVariant>;

// Takes over a full reference and does not sink a floating one, so pass results such as a finished
// call's reply, not a fresh g_variant_new. The null test matters because shared_ptr runs a custom
// deleter on a null pointer too.
Variant own(GVariant* v) {
    return Variant(v, [](GVariant* p) {
        if (p) g_variant_unref(p);
    });
}

// Makes one asynchronous call and yields the reply tuple, or fails with the GError as an
// exception. A floating `parameters` is used up on both paths, so callers must not release it. The
// strings are captured as bare pointers, which is why callers keep the record that owns them in
// their coroutine frame across the await.
async::Future<Variant> busCall(GDBusConnection* connection, const char* destination,
                               const char* path, const char* interface, const char* method,
                               GVariant* parameters, const char* replyType) {
    // Reached when a method runs before initialize has obtained a connection. Sinking and then
    // releasing frees the floating arguments that the call would otherwise have consumed.
    if (connection == nullptr) {
        if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
        return async::Future<Variant>::failedWith(
            std::runtime_error("not connected to the session bus"));
    }
    // Keeps the connection alive until the call has been issued; the matching unref follows
    // directly after it.
    g_object_ref(connection);
    return async::gioCall<Variant>(
        [=](GAsyncReadyCallback callback, gpointer data) {
            // A reply of another type than `replyType` arrives as an error, so callers can unpack
            // it without checking its shape. The timeout of -1 selects GDBus's default.
            g_dbus_connection_call(connection, destination, path, interface, method, parameters,
                                   G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                                   callback, data);
            g_object_unref(connection);
        },
        [](GObject* source, GAsyncResult* result) {
            GError* error = nullptr;
            GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (reply == nullptr) throw async::GioError::take(error);
            return own(reply);
        });
}

async::Future<Variant> busDaemon(GDBusConnection* connection, const char* method,
                                 GVariant* parameters, const char* replyType) {
    return busCall(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                   "org.freedesktop.DBus", method, parameters, replyType);
}

}  // namespace

// Lives in a shared_ptr so that a running coroutine can outlast the connector. The bus
// registrations hold only a raw pointer to it, and the destructor has to withdraw them.
struct DBusUnifiedPushConnector::State : std::enable_shared_from_this<State> {
    std::shared_ptr<keyring::KeyValueStore> keyring;
    GDBusConnection* connection = nullptr;
    Callbacks callbacks;
    GDBusNodeInfo* node = nullptr;
    unsigned registration = 0;
    unsigned owner = 0;
    // Empty until the first load; afterwards it answers loads without touching the keyring.
    std::optional<UnifiedPushRecord> record;  // read once
    // Set only while start waits for the outcome of the name request.
    std::optional<async::Completer<void>> owning;

    // The connection goes last, since unregistering the object still needs it. Zero ids and null
    // pointers mark steps that start never reached.
    ~State() {
        if (owner != 0) g_bus_unown_name(owner);
        if (registration != 0) g_dbus_connection_unregister_object(connection, registration);
        if (node != nullptr) g_dbus_node_info_unref(node);
        if (connection != nullptr) g_object_unref(connection);
    }

    static async::Future<UnifiedPushRecord> load(std::shared_ptr<State> self) {
        if (!self->record) {
            async::Future<std::optional<std::string>> reading =
                self->keyring->read(kUnifiedPushKey);
            auto text = co_await reading;
            // Tested again because another load or a store may have filled the record during the
            // read. Without the test, older text could replace a newer record.
            if (!self->record) self->record = readUnifiedPushRecord(text);
        }
        co_return *self->record;
    }

    static async::Future<void> store(std::shared_ptr<State> self, UnifiedPushRecord record) {
        async::Future<void> writing =
            self->keyring->write(kUnifiedPushKey, writeUnifiedPushRecord(record));
        co_await writing;
        // The cache changes only after the write has finished, so a write that throws leaves the
        // previous record in use.
        self->record = std::move(record);
    }

    static void onMethod(GDBusConnection*, const char* sender, const char*, const char*,
                         const char* method, GVariant* parameters,
                         GDBusMethodInvocation* invocation, gpointer data) {
        // `data` is the raw State pointer given at registration; it holds no reference of its own.
        auto* raw = static_cast<State*>(data);
        GVariant* args = g_variant_get_child_value(parameters, 0);
        // Answered at once: whatever we make of the call, the caller need not wait.
        g_dbus_method_invocation_return_value(
            invocation,
            g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)));
        // The shared pointer, the copied strings and the owned arguments let the check go on after
        // this handler returns. A missing sender becomes an empty string, which accept refuses.
        async::detach(accept(raw->shared_from_this(), sender ? sender : "", method, own(args)),
                      "UnifiedPush connector call");
    }

    // A call counts only with our token and from the owner of the saved
    // distributor's name.
    static async::Future<void> accept(std::shared_ptr<State> self, std::string sender,
                                      std::string method, Variant args) {
        const UnifiedPushRecord record = co_await load(self);
        // Until both a distributor and a token are saved, nothing can be verified, so the call is
        // ignored.
        if (!record.token || !record.distributor) co_return;
        DistributorCall call = readDistributorCall(args.get());
        // The token test comes first because it is local; the owner test costs a round trip to the
        // bus daemon.
        if (call.token != record.token) {
            kLog.info("dropped a UnifiedPush call with another token");
            co_return;
        }
        std::string owner;
        try {
            // Calls carry the sender's unique name, while the record has the well-known one, so
            // the daemon must translate. If the saved name belongs to :1.42, a call from :1.57 is
            // dropped even with the right token.
            auto reply =
                co_await busDaemon(self->connection, "GetNameOwner",
                                   g_variant_new("(s)", record.distributor->c_str()), "(s)");
            const char* name = nullptr;
            g_variant_get(reply.get(), "(&s)", &name);
            // "&s" only borrows from the reply, which is released at the end of this block, hence
            // the copy.
            owner = name;
        } catch (...) {
            // A distributor that is not running has no owner and the query fails; the empty string
            // then leads to the drop below.
            owner.clear();
        }
        // The empty test is needed as well: a missing sender is also empty and would otherwise
        // equal a failed lookup.
        if (owner.empty() || owner != sender) {
            kLog.info("dropped a UnifiedPush call from a sender that is not the distributor");
            co_return;
        }
        if (method == "NewEndpoint") {
            // A call without an endpoint is ignored without a log line.
            if (call.endpoint && self->callbacks.onNewEndpoint)
                self->callbacks.onNewEndpoint({std::move(*call.endpoint)});
        } else if (method == "Message") {
            if (!call.message) {
                kLog.info("dropped a UnifiedPush message without a byte body");
                co_return;
            }
            // `decrypted` keeps its default of false, so the receiver of the callback has to
            // decrypt the body.
            UnifiedPushMessage message;
            message.body = std::move(*call.message);
            message.id = std::move(call.id);
            if (self->callbacks.onMessage) self->callbacks.onMessage(std::move(message));
        } else if (method == "Unregistered") {
            // The saved distributor and token are left as they are here; any reaction is up to the
            // callback.
            if (self->callbacks.onUnregistered) self->callbacks.onUnregistered();
        }
    }

    // Goes from connection to record to object to name. The object is exported before the name is
    // requested, so a distributor that sees the name can already call it. A failed keyring read
    // ends the start before anything is exported.
    static async::Future<void> start(std::shared_ptr<State> self) {
        if (self->connection == nullptr) {
            async::Future<GDBusConnection*> connecting = async::gioCall<GDBusConnection*>(
                [](GAsyncReadyCallback callback, gpointer data) {
                    g_bus_get(G_BUS_TYPE_SESSION, nullptr, callback, data);
                },
                [](GObject*, GAsyncResult* result) {
                    GError* error = nullptr;
                    GDBusConnection* c = g_bus_get_finish(result, &error);
                    if (c == nullptr) throw async::GioError::take(error);
                    return c;
                });
            // The finish call returns a reference that State now owns, just like the one the
            // constructor takes on an injected connection.
            self->connection = co_await connecting;
        }
        (void)co_await load(self);
        self->node = g_dbus_node_info_new_for_xml(kConnectorXml, nullptr);
        // The two empty slots are the property getter and setter; the interface declares no
        // properties.
        static const GDBusInterfaceVTable vtable = {&State::onMethod, nullptr, nullptr, {}};
        GError* error = nullptr;
        // interfaces[0] is the sole interface in kConnectorXml, so one added there must not come
        // before it.
        self->registration = g_dbus_connection_register_object(self->connection, kConnectorPath,
                                                               self->node->interfaces[0], &vtable,
                                                               self.get(), nullptr, &error);
        if (self->registration == 0) throw async::GioError::take(error);
        async::Completer<void> owning;
        // State's copy is completed by whichever callback runs first, and the local one supplies
        // the future awaited below. Both callbacks empty the optional, so a later change of
        // ownership cannot complete it twice.
        self->owning = owning;
        self->owner = g_bus_own_name_on_connection(
            self->connection, kUnifiedPushService, G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const char*, gpointer data) {
                auto* s = static_cast<State*>(data);
                if (s->owning) std::exchange(s->owning, std::nullopt)->complete();
            },
            [](GDBusConnection*, const char*, gpointer data) {
                auto* s = static_cast<State*>(data);
                // Losing the name after startup ends here silently. Failing to get it at startup
                // is only logged, and initialize still finishes normally.
                if (!s->owning) return;
                kLog.warning(std::string("could not own ") + kUnifiedPushService);
                std::exchange(s->owning, std::nullopt)->complete();
            },
            self.get(), nullptr);
        co_await owning.future();
    }

    static async::Future<std::vector<std::string>> available(std::shared_ptr<State> self) {
        std::vector<std::string> names;
        // The first method lists names now on the bus, the second those the bus can start on
        // demand, so a distributor that is not running can be offered too.
        for (const char* method : {"ListNames", "ListActivatableNames"}) {
            auto reply = co_await busDaemon(self->connection, method, nullptr, "(as)");
            addDistributorNames(reply.get(), names);
        }
        std::sort(names.begin(), names.end());
        co_return names;
    }

    static async::Future<bool> registerApp(std::shared_ptr<State> self) {
        UnifiedPushRecord record = co_await load(self);
        if (!record.distributor) co_return false;
        if (!record.token) {
            // The token is made once and then reused, also after a change of distributor. It is
            // stored before Register goes out because accept compares incoming calls with the
            // stored record, and NewEndpoint may follow at once.
            record.token = crypto::randomUuidV4();
            async::Future<void> storing = store(self, record);
            co_await storing;
        }
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&args, "{sv}", "service", g_variant_new_string(kUnifiedPushService));
        g_variant_builder_add(&args, "{sv}", "token", g_variant_new_string(record.token->c_str()));
        g_variant_builder_add(&args, "{sv}", "description", g_variant_new_string(kDescription));
        // The builder is consumed by g_variant_new and needs no clearing. A bus error leaves as an
        // exception; false means there is no distributor or the reply was not a success.
        auto reply = co_await busCall(self->connection, record.distributor->c_str(),
                                      kDistributorPath, kDistributorInterface, "Register",
                                      g_variant_new("(a{sv})", &args), "(a{sv})");
        co_return registrationSucceeded(reply.get());
    }
};

DBusUnifiedPushConnector::DBusUnifiedPushConnector(std::shared_ptr<keyring::KeyValueStore> keyring,
                                                   GDBusConnection* connection)
    : state_(std::make_shared<State>()) {
    state_->keyring = std::move(keyring);
    // Takes its own reference, so the caller keeps and releases theirs, and start skips g_bus_get.
    if (connection != nullptr) state_->connection = G_DBUS_CONNECTION(g_object_ref(connection));
}

// Drops just this object's reference. A coroutine still running holds another, and the bus name
// and object stay until it ends.
DBusUnifiedPushConnector::~DBusUnifiedPushConnector() = default;

void DBusUnifiedPushConnector::setCallbacks(Callbacks callbacks) {
    state_->callbacks = std::move(callbacks);
}

async::Future<void> DBusUnifiedPushConnector::initialize() {
    return State::start(state_);
}

async::Future<std::optional<std::string>> DBusUnifiedPushConnector::savedDistributor() {
    async::Future<UnifiedPushRecord> loading = State::load(state_);
    const UnifiedPushRecord record = co_await loading;
    co_return record.distributor;
}

async::Future<std::vector<std::string>> DBusUnifiedPushConnector::availableDistributors() {
    return State::available(state_);
}

async::Future<void> DBusUnifiedPushConnector::saveDistributor(std::string name) {
    // The local copy keeps State usable after the awaits even if the connector is gone by then.
    auto state = state_;
    async::Future<UnifiedPushRecord> loading = State::load(state);
    UnifiedPushRecord record = co_await loading;
    // Changes one field of the loaded record, so an existing token survives the write.
    record.distributor = std::move(name);
    async::Future<void> storing = State::store(state, std::move(record));
    co_await storing;
}

async::Future<bool> DBusUnifiedPushConnector::registerApp() {
    return State::registerApp(state_);
}

}  // namespace velmarin::platform
