/*
 * Stands in for the GeoClue2 location service on a private system bus. A caller asks the manager
 * for a client, then starts it, and the onStart setting decides whether it is denied, sent a
 * position, or sees the service leave the bus. The handlers run from the GLib main loop and reach
 * the owner through State, which also tracks what is exported. After construction, ready() has to
 * turn the loop until the name is owned; leave() undoes everything.
 */
#include "test_support/fake_geoclue.h"

#include <geoclue.h>

#include <cstdlib>
#include <stdexcept>

#include "test_support/private_session_bus.h"

namespace velmarin::test {

// Passed as user data to signal handlers, the name callback and the idle source, so its address
// must stay fixed while they can run.
struct FakeGeoClue::State {
    FakeGeoClue* owner = nullptr;
    GDBusConnection* connection = nullptr;
    guint nameId = 0;
    bool owned = false;
    // Also listed in objects, but its reference is released through this pointer.
    GClueManager* manager = nullptr;
    std::vector<GObject*> objects;  // clients and locations, kept while exported
    int nextClient = 0;
    int nextLocation = 0;
    guint leaving = 0;  // the idle source that leaves the bus

    // On success the list takes over the caller's reference, which leave() later drops. On failure
    // it throws and the object isn't listed.
    void exportAt(gpointer skeleton, const std::string& path) {
        GError* error = nullptr;
        if (!g_dbus_interface_skeleton_export(G_DBUS_INTERFACE_SKELETON(skeleton), connection,
                                              path.c_str(), &error)) {
            std::string message = error->message;
            g_error_free(error);
            throw std::runtime_error("export " + path + ": " + message);
        }
        objects.push_back(G_OBJECT(skeleton));
    }

    // Serves both get-client and create-client, so each call makes a new client: Client/1,
    // Client/2. The export precedes the reply, so the path exists by the time the caller uses it.
    static gboolean onGetClient(GClueManager* manager, GDBusMethodInvocation* invocation,
                                gpointer data) {
        auto* s = static_cast<State*>(data);
        const std::string path =
            "/org/freedesktop/GeoClue2/Client/" + std::to_string(++s->nextClient);
        GClueClient* client = gclue_client_skeleton_new();
        g_signal_connect(client, "handle-start", G_CALLBACK(onStart), s);
        g_signal_connect(client, "handle-stop", G_CALLBACK(onStop), s);
        s->exportAt(client, path);
        gclue_manager_complete_get_client(manager, invocation, path.c_str());
        // TRUE tells GDBus the call was handled; otherwise it would answer with an error of its
        // own.
        return TRUE;
    }

    static gboolean onStart(GClueClient* client, GDBusMethodInvocation* invocation, gpointer data) {
        auto* s = static_cast<State*>(data);
        FakeGeoClue& f = *s->owner;
        const char* id = gclue_client_get_desktop_id(client);
        // Recorded before the outcome is chosen, so denied starts count too. An unset desktop id
        // becomes an empty string.
        f.starts_.push_back({id ? id : "", gclue_client_get_requested_accuracy_level(client)});
        if (f.onStart == OnStart::deny) {
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.DBus.Error.AccessDenied", "not allowed");
            return TRUE;
        }
        gclue_client_complete_start(client, invocation);
        if (f.onStart == OnStart::position) {
            // Every start gets a fresh location path, exported before the property and signal
            // announce it. The "/" in the signal stands for no previous location.
            const std::string path =
                "/org/freedesktop/GeoClue2/Location/" + std::to_string(++s->nextLocation);
            GClueLocation* location = gclue_location_skeleton_new();
            gclue_location_set_latitude(location, f.position.lat);
            gclue_location_set_longitude(location, f.position.lon);
            gclue_location_set_accuracy(location, f.position.accuracy);
            // The casts matter: "t" reads a 64-bit unsigned value from the variable arguments.
            gclue_location_set_timestamp(
                location, g_variant_new("(tt)", static_cast<guint64>(f.position.seconds),
                                        static_cast<guint64>(f.position.micros)));
            s->exportAt(location, path);
            gclue_client_set_location(client, path.c_str());
            gclue_client_emit_location_updated(client, "/", path.c_str());
        } else if (f.onStart == OnStart::leave) {
            // Deferred to the idle loop because leave() releases the very client whose handler is
            // still running.
            s->leaving = g_idle_add(
                [](gpointer data) -> gboolean {
                    auto* state = static_cast<State*>(data);
                    // Cleared first so that leave() doesn't remove the source being dispatched;
                    // the return value does that.
                    state->leaving = 0;
                    state->owner->leave();
                    return G_SOURCE_REMOVE;
                },
                s);
        }
        return TRUE;
    }

    static gboolean onStop(GClueClient* client, GDBusMethodInvocation* invocation, gpointer data) {
        ++static_cast<State*>(data)->owner->stops_;
        gclue_client_complete_stop(client, invocation);
        return TRUE;
    }
};

// Tests just that the variable is set, not that a bus answers there.
bool FakeGeoClue::privateBus() {
    return std::getenv("DBUS_SYSTEM_BUS_ADDRESS") != nullptr;
}

FakeGeoClue::FakeGeoClue(unsigned availableLevel) : state_(std::make_unique<State>()) {
    state_->owner = this;
    state_->connection = connectPrivateSystemBus("FakeGeoClue");
    state_->manager = gclue_manager_skeleton_new();
    gclue_manager_set_available_accuracy_level(state_->manager, availableLevel);
    g_signal_connect(state_->manager, "handle-get-client", G_CALLBACK(State::onGetClient),
                     state_.get());
    g_signal_connect(state_->manager, "handle-create-client", G_CALLBACK(State::onGetClient),
                     state_.get());
    state_->exportAt(state_->manager, "/org/freedesktop/GeoClue2/Manager");
    // Requested last, so whoever sees the name appear finds the manager already exported. The
    // grant arrives later, through the main loop.
    state_->nameId = g_bus_own_name_on_connection(
        state_->connection, "org.freedesktop.GeoClue2", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer data) {
            static_cast<State*>(data)->owned = true;
        },
        nullptr, state_.get(), nullptr);
}

FakeGeoClue::~FakeGeoClue() {
    leave();
}

// Iterates without blocking so the deadline is checked even when no events come. A zero limit just
// reports the current state.
bool FakeGeoClue::ready(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!state_->owned && std::chrono::steady_clock::now() < until)
        g_main_context_iteration(nullptr, FALSE);
    return state_->owned;
}

// Can be called again, as the destructor does after an earlier leave: a null connection means
// there is nothing left to undo.
void FakeGeoClue::leave() {
    // A pending idle source would otherwise fire later with a pointer to State.
    if (state_->leaving) g_source_remove(state_->leaving);
    state_->leaving = 0;
    if (!state_->connection) return;
    if (state_->nameId) g_bus_unown_name(state_->nameId);
    state_->nameId = 0;
    for (GObject* o : state_->objects) {
        g_dbus_interface_skeleton_unexport(G_DBUS_INTERFACE_SKELETON(o));
        // The manager is skipped here because its one reference is dropped after the loop.
        if (o != G_OBJECT(state_->manager)) g_object_unref(o);
    }
    state_->objects.clear();
    g_object_unref(state_->manager);
    state_->manager = nullptr;
    g_dbus_connection_close_sync(state_->connection, nullptr, nullptr);
    g_object_unref(state_->connection);
    state_->connection = nullptr;
}

}  // namespace velmarin::test
