/*
 * Keeps one signing key per scope in a key-value store and uses it only after a verifier has
 * confirmed the user. ensureKey returns the public key, making and storing a key where none can be
 * read; sign looks the key up, asks the verifier and signs on a verified verdict. Failures reach
 * the caller as a failed future holding a platform exception. The polkit half is one such
 * verifier: it sends a D-Bus request and maps the answer to a verdict, and chainVerifiers lets
 * another verifier step in when the first cannot ask.
 */
#include "app/platform/shell_presence_handler.h"

#include <gio/gio.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/platform/dbus_answers.h"
#include "app/platform/shell_presence_key.h"
#include "crypto_core/encoding.h"
#include "crypto_core/p256.h"
#include "toolkit/async/gio.h"
#include "toolkit/log/logger.h"

namespace velmarin::platform {

namespace {

const log::Logger kLog("velmarin.shells.presence");
constexpr const char* kChannel = "co.velmarin.chat/shell_presence";

// The result points into args, so handle copies the strings before any work that may outlive the
// call.
const std::string* textArg(const channels::Value& args, const char* key) {
    const channels::Value* v = args.find(key);
    return v != nullptr ? v->get<std::string>() : nullptr;
}

channels::PlatformException unavailable(const std::string& why) {
    return channels::PlatformException("unavailable", why);
}

// A missing value and text that readPresenceKey does not accept look the same to callers:
// ensureKey makes a new key for both, sign refuses both.
std::optional<PresenceKey> readStored(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    return readPresenceKey(*value);
}

// The parameters are taken by value because the coroutine frame must own them while it is
// suspended. Store failures are turned into "unavailable" here, so callers need no handler of
// their own.
async::Future<std::optional<std::string>> readKey(std::shared_ptr<keyring::KeyValueStore> store,
                                                  std::string key) {
    try {
        async::Future<std::optional<std::string>> reading = store->read(std::move(key));
        co_return co_await reading;
    } catch (const std::exception& e) {
        throw unavailable(e.what());
    }
}

}  // namespace

PresenceVerifier chainVerifiers(PresenceVerifier primary, PresenceVerifier fallback) {
    // The coroutine is a static function because its parameters are copied into its frame. A
    // coroutine lambda would read its captures from the closure object, which may be gone when the
    // work resumes.
    struct Chain {
        static async::Future<PresenceVerdict> run(PresenceVerifier primary,
                                                  PresenceVerifier fallback, std::string title,
                                                  std::string subtitle) {
            async::Future<PresenceVerdict> first = primary(title, subtitle);
            const PresenceVerdict verdict = co_await first;
            // Only "unavailable" moves on to the fallback. A cancelled or failed verdict is final,
            // so a user who declined is not asked a second time. Without a fallback the first
            // verdict stands.
            if (verdict != PresenceVerdict::unavailable || !fallback) co_return verdict;
            async::Future<PresenceVerdict> second = fallback(title, subtitle);
            co_return co_await second;
        }
    };
    return [primary, fallback](std::string title, std::string subtitle) {
        return Chain::run(primary, fallback, std::move(title), std::move(subtitle));
    };
}

ShellPresenceHandler::ShellPresenceHandler(std::shared_ptr<keyring::KeyValueStore> store,
                                           PresenceVerifier verifier)
    : store_(std::move(store)), verifier_(std::move(verifier)) {}

async::Future<channels::Value> ShellPresenceHandler::handle(const std::string& method,
                                                            const channels::Value& args) {
    const std::string* scope = textArg(args, "scope");
    if (method == "ensureKey") {
        if (scope == nullptr)
            return async::Future<channels::Value>::failedWith(
                channels::PlatformException("invalid_arguments", "\"scope\" is missing"));
        auto self = shared_from_this();
        const std::string s = *scope;
        // The chain may run this after handle has returned, so the lambda holds its own copy of
        // the scope and a reference that keeps the handler alive. Signing creates no key and does
        // not queue here.
        return keys_.run([self, s] { return ensureKey(self, s); });
    }
    if (method == "sign") {
        const channels::Value* message = args.find("message");
        const auto* bytes = message != nullptr ? message->get<channels::Bytes>() : nullptr;
        if (scope == nullptr || bytes == nullptr)
            return async::Future<channels::Value>::failedWith(channels::PlatformException(
                "invalid_arguments", "\"scope\" or \"message\" is missing"));
        const std::string* title = textArg(args, "title");
        const std::string* subtitle = textArg(args, "subtitle");
        return sign(shared_from_this(), *scope, *bytes, title ? *title : "",
                    subtitle ? *subtitle : "");
    }
    return async::Future<channels::Value>::failedWith(
        channels::MissingPluginException(kChannel, method));
}

async::Future<channels::Value> ShellPresenceHandler::ensureKey(
    std::shared_ptr<ShellPresenceHandler> self, std::string scope) {
    // The lookup happens inside the serialized step, so a second call for the same scope starts
    // after the first has stored its key and finds that key instead of making another.
    async::Future<std::optional<std::string>> reading = readKey(self->store_, keyFor(scope));
    std::optional<std::string> stored = co_await reading;
    std::optional<PresenceKey> key = readStored(stored);
    if (!key) {
        // Absent, or a value that is no key: a new key, registered afresh.
        auto made = crypto::p256Generate();
        if (!made) throw unavailable("no key could be made");
        key = PresenceKey{std::move(made->secret), made->publicKey};
        try {
            // The write is awaited before the public key is returned, so a caller does not receive
            // a key whose storing failed.
            async::Future<void> writing =
                self->store_->write(keyFor(scope), crypto::base64Encode(key->secret));
            co_await writing;
        } catch (const std::exception& e) {
            throw unavailable(e.what());
        }
    }
    co_return channels::Value(channels::ValueMap{
        {"publicKey", channels::Bytes(key->publicKey.begin(), key->publicKey.end())}});
}

async::Future<channels::Value> ShellPresenceHandler::sign(
    std::shared_ptr<ShellPresenceHandler> self, std::string scope, std::vector<uint8_t> message,
    std::string title, std::string subtitle) {
    async::Future<std::optional<std::string>> reading = readKey(self->store_, keyFor(scope));
    std::optional<std::string> stored = co_await reading;
    std::optional<PresenceKey> key = readStored(stored);
    // Both checks come before the prompt, so the user is not asked to confirm something that could
    // not be signed anyway.
    if (!key) throw unavailable("no presence key for this scope");
    if (!self->verifier_) throw unavailable("nobody can confirm presence here");
    async::Future<PresenceVerdict> asking = self->verifier_(std::move(title), std::move(subtitle));
    const PresenceVerdict verdict = co_await asking;
    // Only the verified verdict reaches the signing below. Cancelling is an ordinary answer, a
    // null value, while the other two verdicts are errors.
    switch (verdict) {
        case PresenceVerdict::cancelled:
            co_return channels::Value();
        case PresenceVerdict::failed:
            throw channels::PlatformException("failed", "presence was not confirmed");
        case PresenceVerdict::unavailable:
            throw unavailable("presence cannot be confirmed here");
        case PresenceVerdict::verified:
            break;
    }
    auto signature = crypto::p256SignDer(key->secret, message);
    if (!signature) throw unavailable("the statement could not be signed");
    co_return channels::Value(channels::Bytes(std::move(*signature)));
}

void installShellPresenceHandler(channels::Channels& channels,
                                 std::shared_ptr<ShellPresenceHandler> handler) {
    channels.setMethodHandler(kChannel,
                              [handler](const std::string& method, const channels::Value& args) {
                                  return handler->handle(method, args);
                              });
}

// ---- polkit -----------------------------------------------------------------

PresenceVerdict verdictOfPolkit(bool authorized, bool challenge,
                                const std::map<std::string, std::string>& details) {
    if (authorized) return PresenceVerdict::verified;
    // Dismissal is tested before the challenge flag because an answer may carry both. With
    // authorized false, challenge true and "polkit.dismissed" set to "true" the verdict is
    // cancelled; in the other order it would be unavailable, and a chained fallback would ask
    // again.
    if (auto it = details.find("polkit.dismissed"); it != details.end() && it->second == "true")
        return PresenceVerdict::cancelled;
    if (challenge) return PresenceVerdict::unavailable;
    return PresenceVerdict::failed;
}

namespace {

// Field 22 of /proc/self/stat: polkit checks it so a reused pid is refused.
guint64 processStartTime() {
    std::ifstream in("/proc/self/stat");
    std::string line;
    std::getline(in, line);
    // The second field is the process name in parentheses, which may itself contain spaces and
    // parentheses, so the search is for the last one. In "42 (a) b) S 1" the text after it starts
    // at "S", which is field 3.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    // The counter follows the numbering of the stat fields and starts at 3 because the first two
    // were cut off. A line that ends early gives 0.
    for (int i = 3; i <= 22 && rest >> field; ++i) {
        if (i == 22) return std::strtoull(field.c_str(), nullptr, 10);
    }
    return 0;
}

// The future yields an owned reference that the caller must unref. An error thrown in the finish
// step reaches the awaiting coroutine.
async::Future<GDBusConnection*> systemBus() {
    return async::gioCall<GDBusConnection*>(
        [](GAsyncReadyCallback cb, gpointer data) {
            g_bus_get(G_BUS_TYPE_SYSTEM, nullptr, cb, data);
        },
        [](GObject*, GAsyncResult* result) {
            GError* error = nullptr;
            GDBusConnection* bus = g_bus_get_finish(result, &error);
            if (bus == nullptr) throw async::GioError::take(error);
            return bus;
        });
}

async::Future<GVariant*> checkAuthorization(GDBusConnection* bus) {
    GVariantBuilder subject;
    g_variant_builder_init(&subject, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&subject, "{sv}", "pid", g_variant_new_uint32(getpid()));
    g_variant_builder_add(&subject, "{sv}", "start-time", g_variant_new_uint64(processStartTime()));
    g_variant_builder_add(&subject, "{sv}", "uid", g_variant_new_int32(static_cast<int>(getuid())));
    GVariantBuilder details;
    g_variant_builder_init(&details, G_VARIANT_TYPE("a{ss}"));
    // g_variant_new consumes both builders, so neither needs clearing. The result is a floating
    // reference, which g_dbus_connection_call takes over; that is why args is not unreferenced
    // here.
    GVariant* args = g_variant_new("((sa{sv})sa{ss}us)", "unix-process", &subject,
                                   kShellPresenceAction, &details, 1u /* allow interaction */, "");
    return async::gioCall<GVariant*>(
        [bus, args](GAsyncReadyCallback cb, gpointer data) {
            // G_MAXINT means no timeout. The reply comes only after the user has dealt with the
            // authentication dialog, and the default timeout could end the call while they are
            // still typing.
            g_dbus_connection_call(
                bus, "org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
                "org.freedesktop.PolicyKit1.Authority", "CheckAuthorization", args,
                G_VARIANT_TYPE("((bba{ss}))"), G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr, cb, data);
        },
        [](GObject* source, GAsyncResult* result) {
            GError* error = nullptr;
            GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (reply == nullptr) throw async::GioError::take(error);
            return reply;
        });
}

}  // namespace

// The title and subtitle are accepted only to fit the PresenceVerifier signature; they are not
// sent to polkit.
async::Future<PresenceVerdict> polkitVerify(std::string, std::string) {
    // Declared outside the try block so that the handler can release the connection when the check
    // fails after connecting. If connecting itself failed, bus is still null.
    GDBusConnection* bus = nullptr;
    GVariant* reply = nullptr;
    try {
        async::Future<GDBusConnection*> connecting = systemBus();
        bus = co_await connecting;
        async::Future<GVariant*> checking = checkAuthorization(bus);
        reply = co_await checking;
    } catch (const std::exception& e) {
        if (bus != nullptr) g_object_unref(bus);
        kLog.info(std::string("polkit cannot confirm presence: ") + e.what());
        co_return PresenceVerdict::unavailable;
    }
    g_object_unref(bus);
    const std::optional<PolkitAnswer> answer = polkitAnswerOf(reply);
    g_variant_unref(reply);
    // An answer that cannot be read counts as "cannot ask", not as a refusal, so a chained
    // fallback still gets its turn.
    if (!answer) co_return PresenceVerdict::unavailable;
    co_return verdictOfPolkit(answer->authorized, answer->challenge, answer->details);
}

}  // namespace velmarin::platform
