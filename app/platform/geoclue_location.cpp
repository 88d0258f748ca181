/*
 * Answers a location method channel from GeoClue on the system bus. A fix walks a chain of awaited
 * calls: manager, client path, client proxy, two client properties, Start, the first
 * location-updated signal, then the location object, whose fields become a map. The properties
 * must be set and the signal handlers connected before Start. Questions about authorization stop
 * at the manager and read the accuracy level it offers. GLib errors turn into a PlatformException
 * coded "denied" or "unavailable", and a wait that runs out is coded "timeout".
 */
#include "app/platform/geoclue_location.h"

#include <geoclue.h>

#include <cmath>
#include <optional>
#include <string>

#include "app/platform/dbus_answers.h"
#include "toolkit/async/gio.h"
#include "toolkit/log/logger.h"

namespace velmarin::platform {

namespace {

using channels::PlatformException;
using channels::Value;
using channels::ValueMap;

const log::Logger kLog("velmarin.location.geoclue");

constexpr const char* kChannel = "co.velmarin.chat/location";
constexpr const char* kBusName = "org.freedesktop.GeoClue2";
constexpr const char* kManagerPath = "/org/freedesktop/GeoClue2/Manager";

template <class T>
using Owned = std::shared_ptr<T>;

// Takes over the reference the caller holds and adds none, so it suits results that are handed
// over, such as those of the finish functions. A shared_ptr built with a deleter calls it even for
// a null pointer, hence the test.
template <class T>
Owned<T> own(T* object) {
    return Owned<T>(object, [](T* o) {
        if (o) g_object_unref(o);
    });
}

// The channel's error code for a failed bus call.
std::string codeOf(const GError* error) {
    // Just an AccessDenied sent by the other side of the bus counts as a refusal; local errors,
    // such as having no system bus, and other remote errors give "unavailable".
    if (g_dbus_error_is_remote_error(error)) {
        gchar* name = g_dbus_error_get_remote_error(error);
        const std::string remote = name ? name : "";
        g_free(name);
        if (remote == "org.freedesktop.DBus.Error.AccessDenied") return "denied";
    }
    return "unavailable";
}

PlatformException failure(const std::string& code, const std::string& what) {
    return PlatformException(code, what);
}

[[noreturn]] void raise(GError* error, const char* what) {
    // Takes ownership of error. The code and the message are copied out first, because
    // g_clear_error frees what they are read from.
    const std::string code = codeOf(error);
    const std::string message = std::string(what) + ": " + (error ? error->message : "failed");
    g_clear_error(&error);
    throw failure(code, message);
}

// A proxy can be created although nobody owns its bus name, so a proxy in hand does not prove that
// the service is running; the owner does.
bool hasOwner(GDBusProxy* proxy) {
    gchar* owner = g_dbus_proxy_get_name_owner(proxy);
    const bool present = owner != nullptr;
    g_free(owner);
    return present;
}

async::Future<Owned<GClueManager>> managerProxy() {
    return async::gioCall<Owned<GClueManager>>(
        [](GAsyncReadyCallback cb, gpointer data) {
            gclue_manager_proxy_new_for_bus(G_BUS_TYPE_SYSTEM, G_DBUS_PROXY_FLAGS_NONE, kBusName,
                                            kManagerPath, nullptr, cb, data);
        },
        [](GObject*, GAsyncResult* result) {
            GError* error = nullptr;
            GClueManager* manager = gclue_manager_proxy_new_for_bus_finish(result, &error);
            if (!manager) raise(error, "no system bus");
            // Owned before the check, so the throw below releases the proxy as well.
            auto owned = own(manager);
            if (!hasOwner(G_DBUS_PROXY(manager)))
                throw failure("unavailable", "GeoClue is not on the system bus");
            return owned;
        });
}

async::Future<std::string> clientPath(Owned<GClueManager> manager) {
    return async::gioCall<std::string>(
        [manager](GAsyncReadyCallback cb, gpointer data) {
            gclue_manager_call_get_client(manager.get(), nullptr, cb, data);
        },
        [](GObject* source, GAsyncResult* result) {
            GError* error = nullptr;
            gchar* path = nullptr;
            if (!gclue_manager_call_get_client_finish(GCLUE_MANAGER(source), &path, result, &error))
                raise(error, "GetClient");
            // The finish call hands over an allocated string, which is copied and then freed.
            std::string out = path;
            g_free(path);
            return out;
        });
}

async::Future<Owned<GClueClient>> clientProxy(std::string path) {
    // The path is captured by value because the lambda needs its characters when it starts the
    // call; locationProxy does the same.
    return async::gioCall<Owned<GClueClient>>(
        [path](GAsyncReadyCallback cb, gpointer data) {
            gclue_client_proxy_new_for_bus(G_BUS_TYPE_SYSTEM, G_DBUS_PROXY_FLAGS_NONE, kBusName,
                                           path.c_str(), nullptr, cb, data);
        },
        [](GObject*, GAsyncResult* result) {
            GError* error = nullptr;
            GClueClient* client = gclue_client_proxy_new_for_bus_finish(result, &error);
            if (!client) raise(error, "the GeoClue client");
            return own(client);
        });
}

async::Future<Owned<GClueLocation>> locationProxy(std::string path) {
    return async::gioCall<Owned<GClueLocation>>(
        [path](GAsyncReadyCallback cb, gpointer data) {
            gclue_location_proxy_new_for_bus(G_BUS_TYPE_SYSTEM, G_DBUS_PROXY_FLAGS_NONE, kBusName,
                                             path.c_str(), nullptr, cb, data);
        },
        [](GObject*, GAsyncResult* result) {
            GError* error = nullptr;
            GClueLocation* location = gclue_location_proxy_new_for_bus_finish(result, &error);
            if (!location) raise(error, "the GeoClue location");
            return own(location);
        });
}

// Sets a client property and waits for the answer, so that Start sees it.
async::Future<void> setProperty(Owned<GClueClient> client, const char* name, GVariant* value) {
    // The tuple is floating and the lambda holds it as a bare pointer; g_dbus_proxy_call consumes
    // it, so the lambda must run exactly once.
    GVariant* args = g_variant_new("(ssv)", "org.freedesktop.GeoClue2.Client", name, value);
    return async::gioCall<void>(
        [client, args](GAsyncReadyCallback cb, gpointer data) {
            // A method name with a dot is split into interface and method, which sends this to the
            // Properties interface and not to the proxy's own.
            g_dbus_proxy_call(G_DBUS_PROXY(client.get()), "org.freedesktop.DBus.Properties.Set",
                              args, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, cb, data);
        },
        [](GObject* source, GAsyncResult* result) {
            GError* error = nullptr;
            GVariant* reply = g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, &error);
            if (!reply) raise(error, "setting a client property");
            g_variant_unref(reply);
        });
}

async::Future<void> start(Owned<GClueClient> client) {
    return async::gioCall<void>(
        [client](GAsyncReadyCallback cb, gpointer data) {
            gclue_client_call_start(client.get(), nullptr, cb, data);
        },
        [](GObject* source, GAsyncResult* result) {
            GError* error = nullptr;
            if (!gclue_client_call_start_finish(GCLUE_CLIENT(source), result, &error))
                raise(error, "Start");
        });
}

// The wait for the first position: the path of a location, or a failure
// when the time passes or GeoClue leaves the bus.
struct Waiting {
    async::Completer<std::string> done;
    // Borrowed: currentFix holds the owning pointer for as long as the wait lasts.
    GClueClient* client = nullptr;
    gulong updated = 0;
    gulong owner = 0;
    async::Timer timer;

    // The first outcome wins, be it a position, the timer, a lost owner or a failed Start; later
    // calls return at once. code and what may be null when there is a path, since they are read
    // just for a failure.
    void finish(std::optional<std::string> path, const char* code, const char* what) {
        if (done.isCompleted()) return;
        // The signal handlers and the timer hold a bare pointer to this object, so they are
        // detached before the future completes and currentFix can let the object go.
        g_signal_handler_disconnect(client, updated);
        g_signal_handler_disconnect(client, owner);
        timer.cancel();
        if (path)
            done.complete(*path);
        else
            done.completeError(std::make_exception_ptr(failure(code, what)));
    }
    static void onUpdated(GClueClient*, const char*, const char* next, gpointer self) {
        async::DrainOnExit drain;
        // The signal carries the old and the new location path; the new one is copied, since the
        // argument lasts no longer than the emission.
        static_cast<Waiting*>(self)->finish(std::string(next), nullptr, nullptr);
    }
    static void onOwner(GObject* proxy, GParamSpec*, gpointer self) {
        async::DrainOnExit drain;
        // The notification fires for any change of owner, so the owner is read again and just its
        // absence ends the wait.
        if (!hasOwner(G_DBUS_PROXY(proxy)))
            static_cast<Waiting*>(self)->finish(std::nullopt, "unavailable",
                                                "GeoClue left the bus");
    }
};

int64_t millisOf(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// The clock is taken by value so that the coroutine holds it across its suspensions.
async::Future<Value> currentFix(std::shared_ptr<async::Clock> clock, bool precise,
                                int64_t timeoutMs) {
    auto manager = co_await managerProxy();
    const std::string path = co_await clientPath(manager);
    auto client = co_await clientProxy(path);
    co_await setProperty(client, "DesktopId", g_variant_new_string(kGeoclueDesktopId));
    co_await setProperty(client, "RequestedAccuracyLevel",
                         g_variant_new_uint32(precise ? GCLUE_ACCURACY_LEVEL_EXACT
                                                      : GCLUE_ACCURACY_LEVEL_NEIGHBORHOOD));
    // Connected before Start, so that a position which arrives while Start's answer is still
    // pending is not missed.
    auto waiting = std::make_shared<Waiting>();
    waiting->client = client.get();
    waiting->updated = g_signal_connect(client.get(), "location-updated",
                                        G_CALLBACK(Waiting::onUpdated), waiting.get());
    waiting->owner = g_signal_connect(client.get(), "notify::g-name-owner",
                                      G_CALLBACK(Waiting::onOwner), waiting.get());
    // The time runs from here, so it covers Start but not the calls above. A negative timeout
    // becomes 0. The lambda takes a bare pointer, because a shared one stored in the timer would
    // make Waiting own itself.
    waiting->timer = clock->startTimer(
        std::chrono::milliseconds(std::max<int64_t>(timeoutMs, 0)),
        [w = waiting.get()] { w->finish(std::nullopt, "timeout", "no position in time"); });
    std::exception_ptr startFailure;
    try {
        co_await start(client);
    } catch (...) {
        startFailure = std::current_exception();
    }
    if (startFailure) {
        // Detaches the handlers and the timer before the coroutine unwinds. The error given here
        // goes unread: the caller gets the one from Start, with its own code.
        waiting->finish(std::nullopt, "unavailable", "not started");
        std::rethrow_exception(startFailure);
    }
    std::string locationPath;
    std::exception_ptr waitFailure;
    try {
        locationPath = co_await waiting->done.future();
    } catch (...) {
        // Kept and not thrown on at once, so that Stop is sent after a failed wait as well as
        // after a position.
        waitFailure = std::current_exception();
    }
    // Without a callback the reply to Stop is ignored, and the fix does not wait for it.
    gclue_client_call_stop(client.get(), nullptr, nullptr, nullptr);
    if (waitFailure) std::rethrow_exception(waitFailure);
    auto location = co_await locationProxy(locationPath);
    ValueMap fix;
    fix["lat"] = Value(gclue_location_get_latitude(location.get()));
    fix["lon"] = Value(gclue_location_get_longitude(location.get()));
    const double accuracy = gclue_location_get_accuracy(location.get());
    // An accuracy that is negative, infinite or NaN is left out of the map, so a reader must
    // expect the key to be missing.
    if (std::isfinite(accuracy) && accuracy >= 0) fix["accuracyM"] = Value(accuracy);
    // The clock's time stands in when GeoClue gives no usable timestamp: a null one, or (0, 0),
    // keeps the value set here.
    int64_t at = millisOf(clock->now());
    if (auto stamped = geoclueTimestampMillis(gclue_location_get_timestamp(location.get())))
        at = *stamped;
    fix["at"] = Value(at);
    co_return Value(std::move(fix));
}

// The grant follows what GeoClue lets this desktop have; never "always".
async::Future<Value> grant() {
    // Stays empty when managerProxy throws; the failure is logged and becomes a normal answer with
    // serviceEnabled false, not a failed call.
    std::optional<Owned<GClueManager>> manager;
    try {
        manager = co_await managerProxy();
    } catch (const std::exception& e) {
        kLog.fine(std::string("no location service: ") + e.what());
    }
    if (!manager) co_return Value(ValueMap{{"serviceEnabled", Value(false)}});
    const guint level = gclue_manager_get_available_accuracy_level(manager->get());
    // The levels are ordered, so everything between NONE and EXACT, such as CITY or STREET, reads
    // as "reduced" below.
    if (level >= GCLUE_ACCURACY_LEVEL_EXACT)
        co_return Value(ValueMap{{"serviceEnabled", Value(true)},
                                 {"level", Value("whenInUse")},
                                 {"accuracy", Value("full")}});
    if (level > GCLUE_ACCURACY_LEVEL_NONE)
        co_return Value(ValueMap{{"serviceEnabled", Value(true)},
                                 {"level", Value("whenInUse")},
                                 {"accuracy", Value("reduced")}});
    // The service runs but offers no accuracy at all; unlike the answer for a missing service,
    // serviceEnabled is true and a level is given.
    co_return Value(ValueMap{{"serviceEnabled", Value(true)}, {"level", Value("none")}});
}

}  // namespace

void installGeoclueLocation(channels::Channels& channels, std::shared_ptr<async::Clock> clock) {
    channels.setMethodHandler(
        kChannel, [clock](const std::string& method, const Value& args) -> async::Future<Value> {
            if (method == "currentFix") {
                const Value* precise = args.find("precise");
                const Value* timeout = args.find("timeoutMs");
                // Both arguments are optional: a precise that is absent or not a boolean asks for
                // the neighbourhood level, and a timeoutMs that is absent or not an int64_t gives
                // 20000 ms.
                const bool exact = precise && precise->get<bool>() && *precise->get<bool>();
                const int64_t ms =
                    timeout && timeout->get<int64_t>() ? *timeout->get<int64_t>() : 20000;
                return currentFix(clock, exact, ms);
            }
            // The request methods change nothing here: like getAuthorization, they report the
            // level GeoClue offers at that moment.
            if (method == "getAuthorization" || method == "requestWhenInUse" ||
                method == "requestBackground" || method == "requestTemporaryPrecise")
                return grant();
            // An unknown method comes back as a failed future, so callers meet it in the same way
            // as a failed fix.
            return async::Future<Value>::failed(
                std::make_exception_ptr(channels::MissingPluginException(kChannel, method)));
        });
}

}  // namespace velmarin::platform
