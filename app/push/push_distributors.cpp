/*
 * Obtains a push endpoint over UnifiedPush and turns the encrypted messages that arrive into
 * decoded push content. One class puts the connector's callbacks onto streams and holds its single
 * initialisation; the other subscribes to those streams. Registration asks the connector and then
 * waits, because the endpoint comes separately over a stream; an endpoint, a revocation, a refusal
 * or a timeout ends that wait, whichever is first. Each message is decrypted, decoded and routed
 * by its kind.
 */
#include "app/push/push_distributors.h"

#include "app/push/web_push.h"
#include "crypto_core/encoding.h"
#include "toolkit/log/logger.h"

namespace velmarin::push {
namespace {

const log::Logger kLog("velmarin.push");

}  // namespace

PluginUnifiedPush::PluginUnifiedPush(std::shared_ptr<platform::UnifiedPushConnector> connector)
    : connector_(std::move(connector)) {
    platform::UnifiedPushConnector::Callbacks callbacks;
    // The callbacks hold copies of the controllers and not `this`, so one that fires after this
    // object is gone touches no dead member.
    auto endpoints = endpoints_;
    auto messages = messages_;
    auto unregistrations = unregistrations_;
    callbacks.onNewEndpoint = [endpoints](platform::UnifiedPushEndpoint e) mutable {
        endpoints.add(std::move(e));
    };
    callbacks.onMessage = [messages](platform::UnifiedPushMessage m) mutable {
        messages.add(std::move(m));
    };
    callbacks.onUnregistered = [unregistrations]() mutable {
        unregistrations.add(std::monostate{});
    };
    connector_->setCallbacks(std::move(callbacks));
}

async::Future<void> PluginUnifiedPush::ensureInitialized() {
    // Set before asking, so a failed initialisation is not tried again.
    if (!initialized_) initialized_ = connector_->initialize();
    return *initialized_;
}

namespace {

// Runs `op` after the connector's initialisation, whatever its outcome.
template <class T, class Op>
async::Future<T> afterInit(std::shared_ptr<PluginUnifiedPush> self, Op op) {
    // `self` is a parameter, so the coroutine keeps the plugin alive while it waits. After a
    // failed initialisation the operation still runs, and its own result or exception is what the
    // caller sees.
    try {
        co_await self->ensureInitialized();
    } catch (...) {
    }
    async::Future<T> running = op();
    co_return co_await running;
}

}  // namespace

async::Future<bool> PluginUnifiedPush::registerApp() {
    auto connector = connector_;
    return afterInit<bool>(shared_from_this(), [connector] { return connector->registerApp(); });
}

async::Future<std::optional<std::string>> PluginUnifiedPush::currentDistributor() {
    auto connector = connector_;
    return afterInit<std::optional<std::string>>(
        shared_from_this(), [connector] { return connector->savedDistributor(); });
}

async::Future<std::vector<std::string>> PluginUnifiedPush::availableDistributors() {
    auto connector = connector_;
    return afterInit<std::vector<std::string>>(
        shared_from_this(), [connector] { return connector->availableDistributors(); });
}

async::Future<void> PluginUnifiedPush::saveDistributor(std::string name) {
    auto connector = connector_;
    // The name is captured by value because the lambda runs only after initialisation, when this
    // call may long have returned.
    return afterInit<void>(shared_from_this(),
                           [connector, name] { return connector->saveDistributor(name); });
}

UnifiedPushDistributor::UnifiedPushDistributor(std::shared_ptr<PluginUnifiedPush> plugin,
                                               std::shared_ptr<WebPushKeyStore> keys,
                                               std::shared_ptr<async::Clock> clock)
    : plugin_(std::move(plugin)), keys_(std::move(keys)), clock_(std::move(clock)) {
    if (!clock_) clock_ = async::Clock::system();
}

// The listeners hold only weak pointers, so live subscriptions do not stop this destructor from
// running.
UnifiedPushDistributor::~UnifiedPushDistributor() {
    for (auto& s : subscriptions_)
        s.cancel();
}

namespace {

// Handles its own failure because it runs detached, with no caller to receive an exception.
async::Future<void> startConnector(std::shared_ptr<PluginUnifiedPush> plugin) {
    try {
        co_await plugin->ensureInitialized();
    } catch (...) {
        kLog.info("UnifiedPush connector did not start: " +
                  log::describeException(std::current_exception()));
    }
}

}  // namespace

// Subscribing needs weak_from_this(), which is empty until a shared_ptr owns the object, so it
// cannot move into the constructor. It comes before the connector starts so that events raised
// during the start already have a listener.
std::shared_ptr<UnifiedPushDistributor> UnifiedPushDistributor::create(
    std::shared_ptr<PluginUnifiedPush> plugin, std::shared_ptr<WebPushKeyStore> keys,
    std::shared_ptr<async::Clock> clock) {
    auto self = std::make_shared<UnifiedPushDistributor>(plugin, std::move(keys), std::move(clock));
    self->listenOnce();
    async::detach(startConnector(plugin), "UnifiedPush connector start");
    return self;
}

void UnifiedPushDistributor::listenOnce() {
    // Both create() and run() call this; without the check a second call would subscribe again and
    // each message would be handled twice.
    if (!subscriptions_.empty()) return;
    // The subscriptions belong to this object, so a strong pointer in their callbacks could keep
    // it alive through itself.
    std::weak_ptr<UnifiedPushDistributor> weak = weak_from_this();
    subscriptions_.push_back(
        plugin_->endpoints().listen([weak](const platform::UnifiedPushEndpoint& e) {
            if (auto self = weak.lock()) self->onEndpoint(e);
        }));
    subscriptions_.push_back(
        plugin_->messages().listen([weak](const platform::UnifiedPushMessage& m) {
            if (auto self = weak.lock()) self->onMessage(m);
        }));
    subscriptions_.push_back(plugin_->unregistrations().listen([weak](const std::monostate&) {
        if (auto self = weak.lock()) self->onUnregistered();
    }));
}

async::Future<std::optional<data::PushRegistration>> UnifiedPushDistributor::registerPush() {
    // One pending endpoint wait: a call while one runs shares its outcome.
    if (registering_ && !registering_->isReady()) return *registering_;
    registering_ = run(shared_from_this());
    return *registering_;
}

// A saved choice is taken without consulting the list of available distributors. Otherwise the
// first one listed is saved before it is returned, so the registration that follows finds it in
// place and later runs reuse it.
async::Future<std::optional<std::string>> UnifiedPushDistributor::chooseDistributor(
    std::shared_ptr<UnifiedPushDistributor> self) {
    std::optional<std::string> saved = co_await self->plugin_->currentDistributor();
    if (saved) co_return saved;
    const std::vector<std::string> available = co_await self->plugin_->availableDistributors();
    if (available.empty()) co_return std::nullopt;
    async::Future<void> saving = self->plugin_->saveDistributor(available.front());
    co_await saving;
    kLog.info("selected UnifiedPush distributor: " + available.front());
    co_return available.front();
}

async::Future<std::optional<data::PushRegistration>> UnifiedPushDistributor::run(
    std::shared_ptr<UnifiedPushDistributor> self) {
    if (self->disposed_) co_return std::nullopt;
    self->listenOnce();
    const std::optional<std::string> distributor = co_await chooseDistributor(self);
    if (!distributor) {
        kLog.info("no UnifiedPush distributor installed; push unavailable");
        co_return std::nullopt;
    }
    // The wait and its timer are set up before registerApp(), since the endpoint may arrive while
    // that call is still running. Without an open wait, onEndpoint() would take it for a rotation
    // and this run would sit until the timeout. The local `wait` is still needed after endWait()
    // has emptied `pending_`.
    async::Completer<std::optional<std::string>> wait;
    self->pending_ = wait;
    std::weak_ptr<UnifiedPushDistributor> weak = self;
    self->pendingTimer_ = self->clock_->startTimer(kEndpointWait, [weak] {
        if (auto s = weak.lock()) {
            kLog.info("no UnifiedPush endpoint arrived in time");
            s->endWait(std::nullopt);
        }
    });
    bool accepted = false;
    try {
        accepted = co_await self->plugin_->registerApp();
    } catch (...) {
        // Nobody will await this wait any more, so the timer and `pending_` go before the
        // exception is passed on. An endpoint arriving late is then not matched to the failed run.
        self->pendingTimer_.cancel();
        if (self->pending_ && !self->pending_->isCompleted()) self->pending_.reset();
        throw;
    }
    if (!accepted) {
        kLog.info("the UnifiedPush distributor refused the registration");
        // Completes the wait with nothing, so the co_await below returns at once. If an endpoint
        // has already ended the wait, this call changes nothing and that endpoint is used.
        self->endWait(std::nullopt);
    }
    const std::optional<std::string> endpoint = co_await wait.future();
    if (!endpoint) co_return std::nullopt;
    // The keys are loaded only once there is an endpoint. The registration carries the public key
    // and the auth secret as base64url text; the private key is not part of it.
    const WebPushKeys keys = co_await self->keys_->load();
    data::PushRegistration registration{*endpoint, crypto::base64UrlEncode(keys.publicKey),
                                        crypto::base64UrlEncode(keys.authSecret)};
    self->current_ = registration;
    co_return registration;
}

// Can be called from several places in any order; the first call decides the outcome. `pending_`
// is emptied before completing, so code resumed by the completion no longer sees the old wait, and
// a later call finds nothing and returns.
void UnifiedPushDistributor::endWait(std::optional<std::string> endpoint) {
    pendingTimer_.cancel();
    if (!pending_) return;
    auto wait = std::exchange(pending_, std::nullopt);
    if (!wait->isCompleted()) wait->complete(std::move(endpoint));
}

void UnifiedPushDistributor::onEndpoint(platform::UnifiedPushEndpoint endpoint) {
    // An endpoint answers registerPush() only while a wait is open.
    if (pending_ && !pending_->isCompleted()) {
        endWait(std::move(endpoint.endpoint));
        return;
    }
    // A new registration with the operator is the running application's
    // business; this side only notes it.
    kLog.info("UnifiedPush endpoint rotated");
}

void UnifiedPushDistributor::onUnregistered() {
    current_.reset();
    // Also ends a registration in progress, which would otherwise wait for its timer.
    endWait(std::nullopt);
    kLog.info("UnifiedPush registration was revoked");
}

void UnifiedPushDistributor::onMessage(platform::UnifiedPushMessage message) {
    // The stream callback cannot await, so the work is detached; the shared pointer keeps this
    // object alive until the message is handled.
    async::detach(receive(shared_from_this(), std::move(message)), "UnifiedPush message");
}

async::Future<void> UnifiedPushDistributor::receive(std::shared_ptr<UnifiedPushDistributor> self,
                                                    platform::UnifiedPushMessage message) {
    // Every body is decrypted here, whatever the connector claims: a body
    // that did not pass our own keys is unauthenticated bus content.
    try {
        // A failure in loading keys, decrypting or decoding ends only this message, since
        // everything thrown here is caught below.
        const WebPushKeys keys = co_await self->keys_->load();
        const std::vector<uint8_t> plaintext = decryptPushBody(message.body, keys);
        PushContent content = decodePushBytes(plaintext, std::nullopt);
        // Doorbells go to this object's own stream, while wakes and shell pushes go to the
        // process-wide channels.
        if (auto* doorbell = std::get_if<PushPayload>(&content)) {
            self->messages_.add(std::move(*doorbell));
        } else if (auto* wake = std::get_if<EnvelopeWake>(&content)) {
            publishEnvelopeWake(std::move(*wake));
        } else if (auto* shell = std::get_if<ShellPush>(&content)) {
            publishShellPush(std::move(*shell));
        } else {
            kLog.info("ignored a push of an unknown kind");
        }
    } catch (const WebPushDecryptException& e) {
        kLog.info("discarded an unreadable push: " + e.message());
    } catch (const PushFormatError& e) {
        kLog.info(std::string("ignored a push that does not decode: ") + e.what());
    } catch (...) {
        kLog.warning("push handling failed: " + log::describeException(std::current_exception()));
    }
}

}  // namespace velmarin::push
