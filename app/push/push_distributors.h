/*
 * Offers one interface for obtaining a push registration and receiving doorbell payloads, with two
 * implementations behind it. The plain one completes registration at once with the value it was
 * constructed with. In the other, connector callbacks pass through a wrapper that republishes them
 * as broadcasts, and the distributor has a handler each for endpoints, messages and
 * unregistrations. Registration there may have to wait for an endpoint, under a time limit. Both
 * answer with an optional, so a caller must treat a missing registration as a normal result.
 */
#pragma once

// How the application registers for push and hears doorbells: the
// placeholder of the main instance and the UnifiedPush distributor of the
// headless engine.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data/api/push_subscription_api.h"
#include "app/push/push_content.h"
#include "app/push/unified_push_connector.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"
#include "toolkit/async/stream.h"

namespace velmarin::push {

// Declared only: the key store is held through shared_ptr, which accepts an incomplete type, so
// users of this header do not need its definition.
class WebPushKeyStore;

class PushDistributor {
public:
    virtual ~PushDistributor() = default;
    // The device's registration, or none when no push service is available.
    // (`register` is a keyword.)
    virtual async::Future<std::optional<data::PushRegistration>> registerPush() = 0;
    // Doorbells (broadcast).
    virtual async::Stream<PushPayload> messages() = 0;
    // Doorbells whose system notification the user opened.
    virtual async::Stream<PushPayload> opened() = 0;
};

// Never registers and never hears anything, unless given a registration.
class FakePushDistributor : public PushDistributor {
public:
    explicit FakePushDistributor(std::optional<data::PushRegistration> preset = std::nullopt)
        : preset_(std::move(preset)) {}
    // The future is complete before the caller awaits it and gives the same answer on each call,
    // since preset_ does not change after construction.
    async::Future<std::optional<data::PushRegistration>> registerPush() override {
        return async::Future<std::optional<data::PushRegistration>>::ready(preset_);
    }
    async::Stream<PushPayload> messages() override { return messages_.stream(); }
    async::Stream<PushPayload> opened() override { return opened_.stream(); }
    void dispose() { messages_.close(); }

private:
    std::optional<data::PushRegistration> preset_;
    async::StreamController<PushPayload> messages_ =
        async::StreamController<PushPayload>::broadcast();
    async::StreamController<PushPayload> opened_ =
        async::StreamController<PushPayload>::broadcast();
};

// The application's side of the UnifiedPush connector: its callbacks as
// three broadcasts, and the connector initialised once.
class PluginUnifiedPush : public std::enable_shared_from_this<PluginUnifiedPush> {
public:
    explicit PluginUnifiedPush(std::shared_ptr<platform::UnifiedPushConnector> connector);

    async::Future<bool> registerApp();
    async::Future<std::optional<std::string>> currentDistributor();
    async::Future<std::vector<std::string>> availableDistributors();
    async::Future<void> saveDistributor(std::string name);
    // Initialises the connector the first time; a failure is not retried.
    async::Future<void> ensureInitialized();

    async::Stream<platform::UnifiedPushEndpoint> endpoints() { return endpoints_.stream(); }
    async::Stream<platform::UnifiedPushMessage> messages() { return messages_.stream(); }
    async::Stream<std::monostate> unregistrations() { return unregistrations_.stream(); }

private:
    std::shared_ptr<platform::UnifiedPushConnector> connector_;
    // Empty until initialisation is first asked for. Keeping the future instead of a flag lets
    // later callers await the same outcome, a failure included.
    std::optional<async::Future<void>> initialized_;
    async::StreamController<platform::UnifiedPushEndpoint> endpoints_ =
        async::StreamController<platform::UnifiedPushEndpoint>::broadcast();
    async::StreamController<platform::UnifiedPushMessage> messages_ =
        async::StreamController<platform::UnifiedPushMessage>::broadcast();
    // An unregistration carries no data here, so monostate stands in as the event.
    async::StreamController<std::monostate> unregistrations_ =
        async::StreamController<std::monostate>::broadcast();
};

class UnifiedPushDistributor : public PushDistributor,
                               public std::enable_shared_from_this<UnifiedPushDistributor> {
public:
    static constexpr async::Duration kEndpointWait = std::chrono::seconds(30);

    // Starts listening and the connector's initialisation.
    static std::shared_ptr<UnifiedPushDistributor> create(std::shared_ptr<PluginUnifiedPush> plugin,
                                                          std::shared_ptr<WebPushKeyStore> keys,
                                                          std::shared_ptr<async::Clock> clock);
    ~UnifiedPushDistributor() override;

    // Waits at most 30 s for the endpoint; overlapping calls share the wait.
    async::Future<std::optional<data::PushRegistration>> registerPush() override;
    async::Stream<PushPayload> messages() override { return messages_.stream(); }
    async::Stream<PushPayload> opened() override { return opened_.stream(); }

    // Returns a reference to the member, not a snapshot: it shows later changes of the
    // registration and must not be used after the distributor is gone.
    const std::optional<data::PushRegistration>& current() const { return current_; }

    // Public so that std::make_shared can reach it, but callers should use create: inside a
    // constructor no shared_ptr owns the object yet, so shared_from_this cannot work there and
    // listening has to start afterwards.
    UnifiedPushDistributor(std::shared_ptr<PluginUnifiedPush> plugin,
                           std::shared_ptr<WebPushKeyStore> keys,
                           std::shared_ptr<async::Clock> clock);

private:
    void listenOnce();
    void onEndpoint(platform::UnifiedPushEndpoint endpoint);
    void onMessage(platform::UnifiedPushMessage message);
    void onUnregistered();
    void endWait(std::optional<std::string> endpoint);
    // This and the two functions below are static and take a shared_ptr by value, so an operation
    // that suspends can keep the distributor alive itself instead of relying on a raw this.
    static async::Future<std::optional<std::string>> chooseDistributor(
        std::shared_ptr<UnifiedPushDistributor> self);
    static async::Future<std::optional<data::PushRegistration>> run(
        std::shared_ptr<UnifiedPushDistributor> self);
    static async::Future<void> receive(std::shared_ptr<UnifiedPushDistributor> self,
                                       platform::UnifiedPushMessage message);

    std::shared_ptr<PluginUnifiedPush> plugin_;
    std::shared_ptr<WebPushKeyStore> keys_;
    std::shared_ptr<async::Clock> clock_;
    bool disposed_ = false;
    std::vector<async::Subscription> subscriptions_;
    // Completes with the same type that endWait takes: an endpoint, or none when the wait ends
    // without one.
    std::optional<async::Completer<std::optional<std::string>>> pending_;
    async::Timer pendingTimer_;
    // Held as a future so that an overlapping registerPush can be given the running attempt
    // instead of starting a second one.
    std::optional<async::Future<std::optional<data::PushRegistration>>> registering_;
    std::optional<data::PushRegistration> current_;
    async::StreamController<PushPayload> messages_ =
        async::StreamController<PushPayload>::broadcast();
    async::StreamController<PushPayload> opened_ =
        async::StreamController<PushPayload>::broadcast();
};

}  // namespace velmarin::push
