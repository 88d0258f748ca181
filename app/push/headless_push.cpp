/*
 * Sets up two background engines that turn incoming pushes into desktop notifications. In the
 * first, a channel handler extracts the body, decrypts it with the stored keys, sorts it by kind
 * and replies once drawing has ended. In the second, three listeners take messages that are
 * already parsed and draw them in detached tasks, with envelope wakes passing through a queue that
 * handles one at a time. Both draw with the fixed preferences of headlessPrefs(). Failures while
 * handling a push are logged, not passed on, so one bad push does not stop the next.
 */
#include "app/push/headless_push.h"

#include "app/data/local/encrypted_database.h"
#include "app/platform/app_channels.h"
#include "app/push/push_distributors.h"
#include "app/push/web_push.h"
#include "app/services/app_logging.h"
#include "toolkit/keyring/secret_service_store.h"
#include "toolkit/log/logger.h"

namespace velmarin::push {
namespace {

const log::Logger kLog("velmarin.push");

// A renderer given in the options wins outright; `application` and `channels` are then not used
// for drawing.
std::shared_ptr<NotificationRenderer> rendererFor(const HeadlessOptions& options) {
    if (options.renderer) return options.renderer;
    return std::make_shared<LocalNotificationRenderer>(
        std::make_shared<platform::GioDesktopNotifications>(options.application),
        notificationStringsFrom(platformLocalizations()),
        NativeNotificationBridge(options.channels ? *options.channels : platform::appChannels()));
}

// Without a given keyring each call builds a new store object, so a caller that needs one shared
// store calls this once and passes the result around.
std::shared_ptr<keyring::KeyValueStore> keyringFor(const HeadlessOptions& options) {
    if (options.keyring) return options.keyring;
    return std::make_shared<keyring::SecretServiceStore>();
}

// The bytes of a "push" argument: bytes as they are, a list of 0-255
// integers copied.
std::optional<std::vector<uint8_t>> bodyOf(const channels::Value& args) {
    // An empty byte value or an empty list still counts as a body and goes on to decryption;
    // nullopt means that the argument had neither form.
    if (const auto* bytes = args.get<channels::Bytes>()) return *bytes;
    const auto* list = args.get<channels::ValueList>();
    if (list == nullptr) return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(list->size());
    for (const auto& v : *list) {
        const auto* n = v.get<int64_t>();
        // One bad element rejects the whole list, since a body with a byte dropped or wrapped
        // could not be decrypted: [0, 255] gives two bytes, [0, 256] gives nullopt.
        if (n == nullptr || *n < 0 || *n > 255) return std::nullopt;
        out.push_back(static_cast<uint8_t>(*n));
    }
    return out;
}

// Everything is taken by value because the coroutine outlives the handler call that starts it.
// Both catch blocks end normally, so the returned future completes without an error whether or not
// something was drawn.
async::Future<void> handleBackgroundPush(std::shared_ptr<WebPushKeyStore> keys,
                                         std::shared_ptr<NotificationRenderer> renderer,
                                         NotificationStrings strings,
                                         std::shared_ptr<async::Clock> clock,
                                         std::vector<uint8_t> body) {
    try {
        // The keys are loaded anew for each push and inside the try, so a keyring failure is
        // logged like any other and the next push tries again.
        const WebPushKeys deviceKeys = co_await keys->load();
        const std::vector<uint8_t> plaintext = decryptPushBody(body, deviceKeys);
        PushContent content = readBackgroundPush(plaintext);
        if (const auto* doorbell = std::get_if<PushPayload>(&content)) {
            async::Future<void> drawing =
                renderer->show(plaintextDoorbellFloor(*doorbell, strings), headlessPrefs(), true);
            co_await drawing;
            kLog.info("drew a notification from a background wake");
        } else if (const auto* wake = std::get_if<EnvelopeWake>(&content)) {
            async::Future<void> drawing =
                renderer->show(envelopeWakeFloor(*wake, strings), headlessPrefs(), true);
            co_await drawing;
            kLog.info("drew a notification from a background envelope wake");
        } else if (const auto* shell = std::get_if<ShellPush>(&content)) {
            async::Future<void> drawing =
                renderer->showDeviceNotice(shellPushNotice(*shell, clock->now()), headlessPrefs());
            co_await drawing;
            kLog.info("drew a shell notice from a background wake");
        } else {
            kLog.info("ignored a background push of an unknown kind");
        }
    } catch (const WebPushDecryptException& e) {
        // A body that cannot be decrypted is logged as information and dropped without an alert;
        // other failures are logged as warnings below.
        kLog.info("discarded an unreadable background push: " + e.message());
    } catch (...) {
        kLog.warning("background push failed: " + log::describeException(std::current_exception()));
    }
}

// What the UnifiedPush engine holds for as long as it runs.
struct KeepAlive {
    std::shared_ptr<UnifiedPushDistributor> distributor;
    std::shared_ptr<HeadlessEnvelopeEnricher> enricher;
    std::shared_ptr<NotificationRenderer> renderer;
    // Declared last and therefore destroyed first, so if an engine is ever released its listeners
    // go before the objects they work with.
    std::vector<async::Subscription> subscriptions;
};

// The list is allocated once and never deleted, so no static destructor tears down running engines
// while the process exits.
std::vector<std::shared_ptr<KeepAlive>>& keepAlive() {
    static auto* engines = new std::vector<std::shared_ptr<KeepAlive>>();
    return *engines;
}

// Wraps a drawing that nobody waits for: a failure becomes a warning that starts with `what`, and
// the detached task itself ends normally.
async::Future<void> drawn(async::Future<void> drawing, std::string what) {
    try {
        co_await drawing;
    } catch (...) {
        kLog.warning(what + log::describeException(std::current_exception()));
    }
}

// The status names the path taken, not its success: floorOnly is returned even when the alert
// could not be drawn.
async::Future<HeadlessWakeStatus> floorPath(HeadlessEnvelopeEnricher::Floor floor,
                                            EnvelopeWake wake) {
    try {
        // Called inside the try, so a floor that throws before it returns a future is caught as
        // well.
        async::Future<void> drawing = floor(wake);
        co_await drawing;
    } catch (...) {
        kLog.warning("the floor alert could not be drawn: " +
                     log::describeException(std::current_exception()));
    }
    co_return HeadlessWakeStatus::floorOnly;
}

async::Future<HeadlessWakeStatus> afterTail(async::Future<void> previous,
                                            HeadlessEnvelopeEnricher::Floor floor,
                                            EnvelopeWake wake) {
    try {
        // Waiting here is what keeps the wakes in order. How the previous wake ended does not
        // matter, so its error is dropped and this wake still runs.
        co_await previous;
    } catch (...) {
    }
    // With the decrypting path off every wake takes the floor path.
    async::Future<HeadlessWakeStatus> floored = floorPath(floor, wake);
    const HeadlessWakeStatus status = co_await floored;
    kLog.info("headless envelope wake for " + wake.conversationId + " at " +
              std::to_string(wake.cursor) + ": " + nameOf(status));
    co_return status;
}

// Gives the queue a tail that cannot fail and carries no status; the caller of handle() keeps the
// future with the real outcome.
async::Future<void> ignored(async::Future<HeadlessWakeStatus> f) {
    try {
        co_await f;
    } catch (...) {
    }
}

}  // namespace

// Preview none makes the renderer show the app name and a count, so its lock screen downgrade,
// which applies to nameAndMessage, has nothing to do here. `enabled` must be true, or
// showDeviceNotice() returns without drawing.
NotificationPrefs headlessPrefs() {
    NotificationPrefs prefs;
    prefs.preview = PreviewLevel::none;
    prefs.hideOnLockScreen = true;
    prefs.enabled = true;
    return prefs;
}

// The enum has a single value, so the argument is not examined; a second value would need a branch
// here.
const char* nameOf(HeadlessWakeStatus) {
    return "floorOnly";
}

HeadlessEnvelopeEnricher::HeadlessEnvelopeEnricher(Floor floor, std::shared_ptr<async::Clock> clock)
    : state_(std::make_shared<State>()) {
    state_->floor = std::move(floor);
    state_->clock = clock ? std::move(clock) : async::Clock::system();
}

// Chains each wake to the one before: with A, B and C, B waits for A's wrapped future and C for
// B's. The chained coroutine gets copies of the tail and the floor, so a wake under way does not
// depend on this object staying alive.
async::Future<HeadlessWakeStatus> HeadlessEnvelopeEnricher::handle(EnvelopeWake wake) {
    auto handled = afterTail(state_->tail, state_->floor, std::move(wake));
    // Must come after the old tail has been passed on; set earlier, the wake would be waiting for
    // itself.
    state_->tail = ignored(handled);
    return handled;
}

async::Future<void> pushBackgroundMain(HeadlessOptions options) {
    services::initAppLogging();
    channels::Channels& channels = options.channels ? *options.channels : platform::appChannels();
    const NotificationStrings strings = notificationStringsFrom(platformLocalizations());
    auto keys = std::make_shared<WebPushKeyStore>(keyringFor(options));
    auto renderer = rendererFor(options);
    auto clock = options.clock ? options.clock : async::Clock::system();
    // Installed before "ready" is sent, so that a push sent in answer finds its handler. The
    // captures are copies because the handler runs after this function has returned.
    channels.setMethodHandler(
        kPushBackgroundChannel,
        [keys, renderer, strings, clock](const std::string& method, const channels::Value& args)
            -> async::Future<channels::Value> {
            // Unknown methods, and pushes without a usable body below, are answered with an empty
            // value, not an error.
            if (method != "push") return async::Future<channels::Value>::ready(channels::Value());
            auto body = bodyOf(args);
            if (!body) {
                kLog.info("background push carried no body");
                return async::Future<channels::Value>::ready(channels::Value());
            }
            // The future is a parameter and not a capture: a lambda coroutine's captures die with
            // the temporary closure, while its parameters live in the coroutine frame. The reply
            // goes out only after the handling has finished.
            return [](async::Future<void> handling) -> async::Future<channels::Value> {
                co_await handling;
                co_return channels::Value();
            }(handleBackgroundPush(keys, renderer, strings, clock, std::move(*body)));
        });
    // Detached, so setup does not wait for the host to answer.
    async::detach(
        [](async::Future<channels::Value> ready) -> async::Future<void> {
            try {
                co_await ready;
            } catch (...) {
                // No native side listens for "ready": nothing to do.
            }
        }(channels.invokeHostMethod(kPushBackgroundChannel, "ready")),
        "push background ready");
    return async::Future<void>::ready();
}

async::Future<void> unifiedPushBackgroundMain(HeadlessOptions options) {
    services::initAppLogging();
    data::initSqlite();
    const NotificationStrings strings = notificationStringsFrom(platformLocalizations());
    auto engine = std::make_shared<KeepAlive>();
    engine->renderer = rendererFor(options);
    auto clock = options.clock ? options.clock : async::Clock::system();
    // Fetched once, so the connector and the key store work on the same store.
    auto keyring = keyringFor(options);
    std::shared_ptr<NotificationRenderer> renderer = engine->renderer;
    // The floor captures the renderer and not the engine; capturing the engine, which owns the
    // enricher, would form a reference cycle.
    engine->enricher = std::make_shared<HeadlessEnvelopeEnricher>(
        [renderer, strings](EnvelopeWake wake) {
            return renderer->show(envelopeWakeFloor(wake, strings), headlessPrefs(), true);
        },
        clock);
    auto connector = options.connector
                         ? options.connector
                         : std::make_shared<platform::DBusUnifiedPushConnector>(keyring);
    engine->distributor =
        UnifiedPushDistributor::create(std::make_shared<PluginUnifiedPush>(connector),
                                       std::make_shared<WebPushKeyStore>(keyring), clock);
    // Without this entry the engine, and with it the distributor and the subscriptions, would be
    // released when the function returns. Each call adds another engine.
    keepAlive().push_back(engine);

    engine->subscriptions.push_back(
        engine->distributor->messages().listen([renderer, strings](const PushPayload& doorbell) {
            async::detach(drawn(
                renderer->show(plaintextDoorbellFloor(doorbell, strings), headlessPrefs(), true),
                "background doorbell not drawn: "));
        }));
    // Unlike the doorbells above, shell pushes and envelope wakes come from streams that are not
    // members of this engine's distributor.
    engine->subscriptions.push_back(shellPushes().listen([renderer, clock](const ShellPush& push) {
        async::detach(
            drawn(renderer->showDeviceNotice(shellPushNotice(push, clock->now()), headlessPrefs()),
                  "background shell notice not drawn: "));
    }));
    // A weak pointer, so the listener does not extend the enricher's life; a wake that arrives
    // after it is gone is dropped.
    std::weak_ptr<HeadlessEnvelopeEnricher> enricher = engine->enricher;
    engine->subscriptions.push_back(envelopeWakes().listen([enricher](const EnvelopeWake& wake) {
        if (auto e = enricher.lock()) async::detach(e->handle(wake), "headless envelope wake");
    }));
    kLog.info("headless UnifiedPush engine ready (decrypt off)");
    return async::Future<void>::ready();
}

}  // namespace velmarin::push
