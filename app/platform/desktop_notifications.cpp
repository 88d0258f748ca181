/*
 * Posts and withdraws notifications through a GApplication and routes taps back through an action
 * registered on it. initialize adds that action, then prepare asks the session bus which backend
 * GLib will use and, for the freedesktop one, whether its server reads markup. The answer lands in
 * escapeBodies_, which show reads for each body, so a body shown before prepare has finished goes
 * out unescaped. The shared alive_ flag lets prepare finish after the object is gone.
 */
#include "app/platform/desktop_notifications.h"

#include <cstring>
#include <string_view>

#include "app/platform/dbus_answers.h"
#include "toolkit/async/gio.h"
#include "toolkit/async/microtask.h"

namespace velmarin::platform {
namespace {

// A server that does not answer GetCapabilities within this time is treated as one that reads no
// markup.
constexpr int kCapabilitiesTimeoutMs = 5000;

// GVariant strings must be UTF-8; a stray byte must not drop the notification.
std::string validUtf8(const std::string& text) {
    // With an explicit length, validation also fails on an embedded NUL, at which the callers'
    // c_str() would cut the text. Bytes that cannot be decoded become U+FFFD, so a lone 0xE9 after
    // "caf" costs that one letter and not the whole text.
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
    char* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out = fixed;
    g_free(fixed);
    return out;
}

async::Future<GVariant*> busCall(GDBusConnection* connection, const char* name, const char* path,
                                 const char* interface, const char* method, GVariant* args,
                                 const GVariantType* reply, int timeoutMs) {
    // This reference keeps the connection alive until the start lambda has issued the call, and
    // the lambda gives it back, so it must run exactly once. The lambda copies the name, path and
    // method as bare pointers; callers pass string literals. A floating args is consumed by the
    // call, and the caller of busCall owns the GVariant it receives.
    g_object_ref(connection);
    return async::gioCall<GVariant*>(
        [=](GAsyncReadyCallback callback, gpointer data) {
            g_dbus_connection_call(connection, name, path, interface, method, args, reply,
                                   G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, callback, data);
            g_object_unref(connection);
        },
        [](GObject* source, GAsyncResult* result) {
            GError* error = nullptr;
            GVariant* value =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            // A reply that does not match the expected type is an error from GDBus too, so callers
            // handle it in the same catch as a failed call.
            if (value == nullptr) throw async::GioError::take(error);
            return value;
        });
}

async::Future<bool> listsBodyMarkup(GDBusConnection* connection) {
    GVariant* reply = nullptr;
    try {
        async::Future<GVariant*> call =
            busCall(connection, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                    "org.freedesktop.Notifications", "GetCapabilities", nullptr,
                    G_VARIANT_TYPE("(as)"), kCapabilitiesTimeoutMs);
        reply = co_await call;
    } catch (const async::GioError&) {
        co_return false;  // no server yet: GLib's posts fail as well
    }
    const bool markup = capabilitiesOfferBodyMarkup(reply);
    g_variant_unref(reply);
    co_return markup;
}

}  // namespace

// The data behind one "activate" connection. The closure owns it and frees it through destroy;
// application is borrowed from the GioDesktopNotifications that made the connection.
struct GioDesktopNotifications::Tap {
    TapHandler handler;
    GApplication* application;

    static void activate(GSimpleAction*, GVariant* parameter, gpointer data) {
        // Declared first, so its destructor runs after the handler and the window activation have
        // both returned.
        async::DrainOnExit drain;
        auto* tap = static_cast<Tap*>(data);
        std::optional<std::string> payload = notificationTapPayload(parameter);
        if (tap->handler) tap->handler(std::move(payload));
        // The runner presents its window when activated.
        g_application_activate(tap->application);
    }
    static void destroy(gpointer data, GClosure*) { delete static_cast<Tap*>(data); }
};

async::Future<bool> usesFreedesktopNotifications(GDBusConnection* connection) {
    const char* chosen = g_getenv("GNOTIFICATION_BACKEND");
    // This value settles the answer without a bus call; with any other value, or none, the owner
    // query below decides.
    if (chosen != nullptr && std::strcmp(chosen, "freedesktop") == 0) co_return true;
    try {
        async::Future<GVariant*> call =
            busCall(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                    "org.freedesktop.DBus", "GetNameOwner",
                    g_variant_new("(s)", "org.gtk.Notifications"), G_VARIANT_TYPE("(s)"), -1);
        // Who owns the name does not matter, just that somebody does. The bus answers GetNameOwner
        // with an error when there is no owner, so the catch is the ordinary way to true.
        GVariant* owner = co_await call;
        g_variant_unref(owner);
        co_return false;
    } catch (const async::GioError&) {
        co_return true;
    }
}

GioDesktopNotifications::GioDesktopNotifications(GApplication* application)
    : application_(application) {
    if (application_ != nullptr) g_object_ref(application_);
}

GioDesktopNotifications::~GioDesktopNotifications() {
    *alive_ = false;
    if (action_ != nullptr) {
        // Adding an action replaces one of the same name, so the name may by now belong to another
        // object's action; that one must stay.
        if (g_action_map_lookup_action(G_ACTION_MAP(application_), kTapAction) == G_ACTION(action_))
            g_action_map_remove_action(G_ACTION_MAP(application_), kTapAction);
        g_object_unref(action_);
    }
    if (application_ != nullptr) g_object_unref(application_);
}

async::Future<void> GioDesktopNotifications::initialize(TapHandler onTap) {
    if (application_ == nullptr)
        return async::Future<void>::failedWith(NotificationsUnavailable("no application"));
    if (!g_application_get_is_registered(application_) ||
        g_application_get_dbus_connection(application_) == nullptr)
        return async::Future<void>::failedWith(
            NotificationsUnavailable("the application is not on the session bus"));
    if (action_ == nullptr) {
        action_ = g_simple_action_new(kTapAction, G_VARIANT_TYPE_STRING);
        // The map takes its own reference; action_ keeps the one from g_simple_action_new until
        // the destructor.
        g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(action_));
    } else {
        g_signal_handlers_disconnect_by_func(action_, reinterpret_cast<gpointer>(&Tap::activate),
                                             nullptr);
    }
    g_signal_connect_data(action_, "activate", G_CALLBACK(&Tap::activate),
                          new Tap{std::move(onTap), application_}, &Tap::destroy,
                          static_cast<GConnectFlags>(0));
    return prepare(this, alive_);
}

async::Future<void> GioDesktopNotifications::prepare(GioDesktopNotifications* self,
                                                     std::shared_ptr<bool> alive) {
    GDBusConnection* connection = g_application_get_dbus_connection(self->application_);
    // The object, and its hold on the application, may go away while the bus calls are pending, so
    // the connection needs a reference of its own.
    g_object_ref(connection);
    bool escape = false;
    async::Future<bool> choosing = usesFreedesktopNotifications(connection);
    const bool freedesktop = co_await choosing;
    if (freedesktop) {
        async::Future<bool> markup = listsBodyMarkup(connection);
        escape = co_await markup;
    }
    g_object_unref(connection);
    // self may dangle after the awaits above; the flag is a shared copy that the destructor
    // clears, so it has to be read before self is touched.
    if (*alive) self->escapeBodies_ = escape;
}

async::Future<void> GioDesktopNotifications::show(int32_t id, std::string title, std::string body,
                                                  std::string payload) {
    if (application_ == nullptr || !g_application_get_is_registered(application_))
        return async::Future<void>::failedWith(
            NotificationsUnavailable("the application is not on the session bus"));
    GNotification* notification = g_notification_new(validUtf8(title).c_str());
    std::string text = validUtf8(body);
    if (escapeBodies_) {
        // Escaping needs valid UTF-8, hence validUtf8 first. Without it a server that reads markup
        // would take a less-than sign in the body as the start of a tag.
        char* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
        text = escaped;
        g_free(escaped);
    }
    g_notification_set_body(notification, text.c_str());
    // The "app." prefix addresses actions in the application's own map, which is where initialize
    // put kTapAction. The new string is floating and the notification takes it over.
    g_notification_set_default_action_and_target_value(
        notification, (std::string("app.") + kTapAction).c_str(),
        g_variant_new_string(validUtf8(payload).c_str()));
    // The decimal id is the key: 42 becomes "42", a second show(42) replaces the first, and cancel
    // must build the same string. The ready future means the notification was handed to GLib, not
    // that it has appeared.
    g_application_send_notification(application_, std::to_string(id).c_str(), notification);
    g_object_unref(notification);
    return async::Future<void>::ready();
}

async::Future<void> GioDesktopNotifications::cancel(int32_t id) {
    if (application_ == nullptr || !g_application_get_is_registered(application_))
        return async::Future<void>::failedWith(
            NotificationsUnavailable("the application is not on the session bus"));
    g_application_withdraw_notification(application_, std::to_string(id).c_str());
    return async::Future<void>::ready();
}

async::Future<std::optional<std::string>> GioDesktopNotifications::launchDetails() {
    // A desktop launch carries no notification.
    return async::Future<std::optional<std::string>>::ready(std::nullopt);
}

}  // namespace velmarin::platform
