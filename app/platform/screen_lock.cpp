/*
 * Follows logind's LockedHint through a chain of asynchronous D-Bus calls: start gets the system
 * bus, onBus asks for this process's session, onSession settles on an object path, and follow
 * subscribes to changes and then reads the current value. The read and the later signals both end
 * in update, which stores the state and tells the listener. Pending calls hold only weak
 * references, so the lock may be destroyed at any step.
 */
#include "app/platform/screen_lock.h"

#include <gio/gio.h>
#include <unistd.h>

#include <string>

#include "app/platform/dbus_answers.h"
#include "toolkit/async/microtask.h"
#include "toolkit/log/logger.h"

namespace velmarin::platform {

namespace {

const log::Logger kLog("velmarin.notifications");

constexpr const char* kName = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// logind's name for the caller's own session.
constexpr const char* kAutoSession = "/org/freedesktop/login1/session/auto";

class LogindScreenLock : public ScreenLock, public std::enable_shared_from_this<LogindScreenLock> {
public:
    ~LogindScreenLock() override {
        // Calls still pending finish later with a cancelled error; their callbacks then find the
        // weak pointer expired and free their holders. The unsubscribe needs the connection, so it
        // comes before bus_ is released.
        g_cancellable_cancel(cancellable_);
        if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
        if (bus_ != nullptr) g_object_unref(bus_);
        g_object_unref(cancellable_);
    }

    bool locked() const override { return locked_; }
    void setListener(std::function<void(bool)> listener) override {
        listener_ = std::move(listener);
    }

    void start() { g_bus_get(G_BUS_TYPE_SYSTEM, cancellable_, &LogindScreenLock::onBus, holder()); }

private:
    using Holder = std::weak_ptr<LogindScreenLock>;

    // Each pending call owns one of these; a lock gone meanwhile is skipped.
    gpointer holder() { return new Holder(weak_from_this()); }
    // Each callback must call this exactly once, on its error paths too, because it frees the
    // holder. The returned pointer keeps the lock alive for the rest of the callback.
    static std::shared_ptr<LogindScreenLock> take(gpointer data) {
        auto* holder = static_cast<Holder*>(data);
        auto self = holder->lock();
        delete holder;
        return self;
    }
    // Takes ownership of the error. Cancellation is not logged, since it only means the lock was
    // destroyed.
    static void unanswered(const char* what, GError* error) {
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
            kLog.fine(std::string("screen lock: ") + what + ": " + error->message);
        g_error_free(error);
    }

    static void onBus(GObject*, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_finish(result, &error);
        auto self = take(data);
        // The holder is already freed at this point. Without a bus the chain ends here and the
        // state stays unlocked.
        if (bus == nullptr) return unanswered("no system bus", error);
        if (!self) {
            g_object_unref(bus);
            return;
        }
        // The reference from g_bus_get_finish passes to bus_ and is released in the destructor; if
        // the lock is gone, it is dropped above instead.
        self->bus_ = bus;
        g_dbus_connection_call(bus, kName, kManagerPath, kManager, "GetSessionByPID",
                               g_variant_new("(u)", static_cast<guint32>(getpid())),
                               G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1,
                               self->cancellable_, &LogindScreenLock::onSession, self->holder());
    }

    static void onSession(GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        auto self = take(data);
        // The automatic path serves when logind answers with an error, for example when this pid
        // belongs to no session, or when the reply yields no path. Only a cancelled call stops the
        // chain.
        std::string path = kAutoSession;
        if (reply != nullptr) {
            path = logindSessionPath(reply).value_or(kAutoSession);
            g_variant_unref(reply);
        } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            return unanswered("session", error);
        } else {
            g_error_free(error);
        }
        if (self) self->follow(path);
    }

    void follow(const std::string& path) {
        // Subscribing before the Get leaves no gap: a change that happens after the value was read
        // still arrives as a signal.
        subscription_ = g_dbus_connection_signal_subscribe(
            bus_, kName, kProperties, "PropertiesChanged", path.c_str(), kSession,
            G_DBUS_SIGNAL_FLAGS_NONE, &LogindScreenLock::onChanged, this, nullptr);
        g_dbus_connection_call(bus_, kName, path.c_str(), kProperties, "Get",
                               g_variant_new("(ss)", kSession, "LockedHint"), G_VARIANT_TYPE("(v)"),
                               G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
                               &LogindScreenLock::onLockedHint, holder());
    }

    static void onLockedHint(GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        auto self = take(data);
        if (reply == nullptr) return unanswered("LockedHint", error);
        const std::optional<bool> hint = lockedHintOf(reply);
        g_variant_unref(reply);
        if (self && hint) self->update(*hint);
    }

    // Unsubscribed in the destructor, so `data` is alive whenever this runs.
    static void onChanged(GDBusConnection*, const char*, const char*, const char*, const char*,
                          GVariant* parameters, gpointer data) {
        auto* self = static_cast<LogindScreenLock*>(data);
        if (const std::optional<bool> hint = lockedHintChange(parameters)) self->update(*hint);
    }

    void update(bool locked) {
        // A repeated value is dropped, so a first answer of "unlocked" stays silent because
        // locked_ starts false. The field is set before the listener runs, so a listener that
        // calls locked() sees the new state.
        if (locked == locked_) return;
        locked_ = locked;
        if (listener_) {
            async::DrainOnExit drain;
            listener_(locked_);
        }
    }

    GCancellable* cancellable_ = g_cancellable_new();
    GDBusConnection* bus_ = nullptr;
    unsigned subscription_ = 0;
    bool locked_ = false;
    std::function<void(bool)> listener_;
};

}  // namespace

std::shared_ptr<ScreenLock> logindScreenLock() {
    auto lock = std::make_shared<LogindScreenLock>();
    // start has to wait until a shared_ptr owns the object: inside the constructor weak_from_this
    // would be empty, and each callback would take the lock for gone.
    lock->start();
    return lock;
}

}  // namespace velmarin::platform
