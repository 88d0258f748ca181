// The device's live view of the host's ingress traffic: one controller per
// signed-in client loads the recent history and follows the ingress stream,
// reopening it whenever it ends; the entries expose the event list, the
// latest counters, the latest warning and the detail of one event.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/data/api/clients_api.h"
#include "app/data/reconnect_policy.h"
#include "app/models/inbound_event.h"
#include "app/providers/ingress_frames.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"
#include "toolkit/async/stream.h"
#include "toolkit/state/providers.h"

namespace velmarin::providers {

class IngressStreamController : public std::enable_shared_from_this<IngressStreamController> {
public:
    struct Options {
        std::shared_ptr<async::Clock> clock;                 // none: the system clock
        const data::ReconnectPolicy* policy = nullptr;       // none: the shared policy
        std::function<startup::AppVisibility()> visibility;  // none: foreground
    };

    // None: nobody is signed in, so there is no history and no stream.
    IngressStreamController(std::shared_ptr<data::ClientsApi> client, Options options);
    ~IngressStreamController();

    // Loads the history, then subscribes to the stream.
    void start();
    // Cancels the subscription, then closes the event, metrics and warning
    // channels.
    void dispose();

    // Broadcast channels.
    async::Stream<models::InboundEventPreview> events() const { return events_.stream(); }
    async::Stream<models::IngressMetricsSnapshot> metrics() const { return metrics_.stream(); }
    async::Stream<IngressWarning> warnings() const { return warnings_.stream(); }

    // The history, oldest first: empty until it has loaded, and after a
    // failure.
    const std::vector<models::InboundEventPreview>& initialHistory() const { return history_; }
    // Completes with the history once it has loaded (empty after a failure).
    async::Future<std::vector<models::InboundEventPreview>> historyLoaded() const {
        return historyLoaded_;
    }
    const std::optional<models::IngressMetricsSnapshot>& latestMetrics() const {
        return latestMetrics_;
    }
    const std::optional<IngressWarning>& latestWarning() const { return latestWarning_; }

    // How often in a row the stream ended without a frame since it last
    // opened; the next reopen waits the policy's delay for it.
    int64_t reconnectAttempt() const { return attempt_; }
    bool subscribed() const { return subscription_.isActive(); }

private:
    static async::Future<void> loadInitial(std::weak_ptr<IngressStreamController> weak,
                                           std::shared_ptr<data::ClientsApi> client);
    void subscribe();
    void onFrame(const data::IngressFrame& frame);
    void onEnded();

    std::shared_ptr<data::ClientsApi> client_;
    std::shared_ptr<async::Clock> clock_;
    const data::ReconnectPolicy* policy_;
    std::function<startup::AppVisibility()> visibility_;
    async::StreamController<models::InboundEventPreview> events_ =
        async::StreamController<models::InboundEventPreview>::broadcast();
    async::StreamController<models::IngressMetricsSnapshot> metrics_ =
        async::StreamController<models::IngressMetricsSnapshot>::broadcast();
    async::StreamController<IngressWarning> warnings_ =
        async::StreamController<IngressWarning>::broadcast();
    async::Subscription subscription_;
    async::Timer reopen_;
    int64_t attempt_ = 0;
    std::vector<models::InboundEventPreview> history_;
    async::Completer<std::vector<models::InboundEventPreview>> historyDone_;
    async::Future<std::vector<models::InboundEventPreview>> historyLoaded_;
    std::optional<models::IngressMetricsSnapshot> latestMetrics_;
    std::optional<IngressWarning> latestWarning_;
    bool disposed_ = false;
};

// A new list object on every change, so watchers can tell changes apart.
using IngressEventList = std::shared_ptr<const std::vector<models::InboundEventPreview>>;

// The events, oldest first, at most 500; every id it has taken in is
// ignored when it comes again.
class IngressEventListNotifier : public state::Notifier<IngressEventList>,
                                 public std::enable_shared_from_this<IngressEventListNotifier> {
public:
    static constexpr std::size_t kCapacity = 500;

    IngressEventListNotifier();

    void add(const models::InboundEventPreview& event);
    // The list becomes `events`, and the id set exactly their ids.
    void replaceAll(std::vector<models::InboundEventPreview> events);
    // History that arrives after live events: the events the list lacks go
    // before the ones it holds, in history order; the newest 500 stay.
    void mergeHistory(const std::vector<models::InboundEventPreview>& history);

    // Takes the controller's history once loaded, then its live events.
    void follow(const std::shared_ptr<IngressStreamController>& controller);

private:
    void publish(std::vector<models::InboundEventPreview> events);
    void dispose() override { subscription_.cancel(); }

    std::unordered_set<std::string> ids_;
    async::Subscription subscription_;
};

using OptionalMetrics = std::optional<models::IngressMetricsSnapshot>;
class IngressMetricsNotifier : public state::Notifier<OptionalMetrics> {
public:
    explicit IngressMetricsNotifier(const std::shared_ptr<IngressStreamController>& controller);

private:
    void dispose() override { subscription_.cancel(); }
    async::Subscription subscription_;
};

class IngressWarningNotifier : public state::Notifier<std::optional<IngressWarning>> {
public:
    explicit IngressWarningNotifier(const std::shared_ptr<IngressStreamController>& controller);
    // Hides the warning until the next warning frame.
    void dismiss() { setState(std::nullopt); }

private:
    void dispose() override { subscription_.cancel(); }
    async::Subscription subscription_;
};

// Rebuilt with `clientsApiProvider`; the controller is disposed with its entry.
extern const state::Provider<std::shared_ptr<IngressStreamController>>
    ingressStreamControllerProvider;
extern const state::StreamProvider<models::InboundEventPreview> ingressEventStreamProvider;
extern const state::NotifierProvider<IngressEventListNotifier> ingressEventListProvider;
extern const state::NotifierProvider<IngressMetricsNotifier> ingressMetricsProvider;
extern const state::NotifierProvider<IngressWarningNotifier> ingressWarningProvider;
// The JSON object of one event, fetched once per id and client; without a
// client it fails with "not authenticated".
extern const state::FutureProviderFamily<jsonkit::Value, std::string> ingressEventDetailProvider;

}  // namespace velmarin::providers
