/*
 * Keeps a live view of the host's ingress events. The controller requests the event list once and
 * also subscribes to the frame stream, sorts decoded frames into event, metrics and warning
 * streams, and reopens the frame stream whenever it ends. The list notifier joins history and live
 * events by id, oldest first, while the metrics and warning notifiers start from the controller's
 * latest values and follow its streams. The controller must be owned by a shared_ptr before start
 * is called, because its callbacks reach it through weak_from_this.
 */
#include "app/providers/ingress_providers.h"

#include <algorithm>

#include "app/providers/app_lifecycle.h"
#include "app/providers/clients_providers.h"
#include "app/providers/version_providers.h"
#include "toolkit/log/logger.h"

namespace velmarin::providers {

namespace {

const log::Logger kLog("velmarin.ingress");

using models::InboundEventPreview;

}  // namespace

// Options left out get defaults: the system clock, the shared reconnect policy and, when a stream
// ends, foreground visibility. The policy is held by pointer, so one passed in must outlive the
// controller.
IngressStreamController::IngressStreamController(std::shared_ptr<data::ClientsApi> client,
                                                 Options options)
    : client_(std::move(client)),
      clock_(options.clock ? std::move(options.clock) : async::Clock::system()),
      policy_(options.policy != nullptr ? options.policy : &data::reconnectPolicy()),
      visibility_(std::move(options.visibility)),
      historyLoaded_(historyDone_.future()) {}

IngressStreamController::~IngressStreamController() {
    dispose();
}

void IngressStreamController::start() {
    if (!client_) {
        // Without a client no list will ever arrive, so the history is completed as empty and
        // those waiting for it are released.
        if (!historyDone_.isCompleted()) historyDone_.complete({});
        return;
    }
    // The listing gets a weak pointer and its own hold on the client, so a slow answer does not
    // keep the controller alive.
    async::detach(loadInitial(weak_from_this(), client_), "ingress history");
    subscribe();
}

void IngressStreamController::dispose() {
    // Both the entry's dispose callback and the destructor come here, so a second call must do
    // nothing.
    if (disposed_) return;
    // Set before anything is cancelled or closed, so that a callback arriving during the teardown
    // returns early.
    disposed_ = true;
    reopen_.cancel();
    subscription_.cancel();
    events_.close();
    metrics_.close();
    warnings_.close();
    // A listing still under way sees disposed_ and does not complete the future, so it is
    // completed here for those waiting.
    if (!historyDone_.isCompleted()) historyDone_.complete({});
}

async::Future<void> IngressStreamController::loadInitial(
    std::weak_ptr<IngressStreamController> weak, std::shared_ptr<data::ClientsApi> client) {
    std::vector<InboundEventPreview> history;
    try {
        async::Future<std::vector<jsonkit::Value>> listing = client->getIngressEventList();
        std::vector<jsonkit::Value> list = co_await listing;
        history = ingressHistoryOf(list);
    } catch (const std::exception& e) {
        kLog.info(std::string("ingress history unavailable: ") + e.what());
        // A list that cannot be fetched or read counts as an empty history; live events do not
        // depend on it.
        history.clear();
    }
    auto self = weak.lock();
    if (!self || self->disposed_) co_return;
    // Stored before the future completes, so whoever is woken by it already finds the history in
    // the controller. The copy has to come before the move.
    self->history_ = history;
    self->historyDone_.complete(std::move(history));
}

void IngressStreamController::subscribe() {
    // Also reached from the reopen timer, by which time the controller may have been disposed.
    if (disposed_ || !client_) return;
    std::weak_ptr<IngressStreamController> weak = weak_from_this();
    subscription_ = client_->subscribeToIngressFrames().listen(
        [weak](const data::IngressFrame& frame) {
            if (auto self = weak.lock()) self->onFrame(frame);
        },
        // Errors of the stream are not the end of it.
        [](std::exception_ptr) {},
        [weak] {
            if (auto self = weak.lock()) self->onEnded();
        });
}

void IngressStreamController::onFrame(const data::IngressFrame& frame) {
    if (disposed_) return;
    // Any frame shows that the connection works, even one that cannot be read below, so the next
    // backoff starts from the beginning.
    attempt_ = 0;
    IngressFrameContent content;
    try {
        content = readIngressFrame(frame);
    } catch (const std::exception& e) {
        // One unreadable frame is dropped and the subscription goes on.
        kLog.fine("ingress frame \"" + frame.type + "\" dropped: " + e.what());
        return;
    }
    if (auto* event = std::get_if<InboundEventPreview>(&content)) {
        events_.add(std::move(*event));
    } else if (auto* snapshot = std::get_if<models::IngressMetricsSnapshot>(&content)) {
        // Kept for notifiers built later, which start from it. The copy comes first because the
        // next line moves the snapshot away.
        latestMetrics_ = *snapshot;
        metrics_.add(std::move(*snapshot));
    } else if (auto* warning = std::get_if<IngressWarning>(&content)) {
        latestWarning_ = *warning;
        warnings_.add(std::move(*warning));
    }
}

// The host or a proxy closed the stream, or it could not open: the live
// list would stop without a word, so it is opened again after the backoff.
void IngressStreamController::onEnded() {
    if (disposed_) return;
    const auto visibility = visibility_ ? visibility_() : startup::AppVisibility::foreground;
    // The first end after a frame asks for the delay of attempt 0, the next one without a frame
    // between for attempt 1, and so on. Visibility is asked for at each end, so the delay suits
    // the app's present state.
    const async::Duration wait = policy_->delayFor(attempt_, visibility);
    ++attempt_;
    kLog.fine("ingress stream ended; reopening in " +
              std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()) +
              " ms");
    std::weak_ptr<IngressStreamController> weak = weak_from_this();
    reopen_ = clock_->startTimer(wait, [weak] {
        if (auto self = weak.lock()) self->subscribe();
    });
}

IngressEventListNotifier::IngressEventListNotifier()
    : Notifier(std::make_shared<const std::vector<InboundEventPreview>>()) {}

void IngressEventListNotifier::publish(std::vector<InboundEventPreview> events) {
    setState(std::make_shared<const std::vector<InboundEventPreview>>(std::move(events)));
}

void IngressEventListNotifier::add(const InboundEventPreview& event) {
    // An id is taken only once. Ids of events that have dropped off the list stay in the set, so a
    // late repeat does not bring them back.
    if (!ids_.insert(event.id).second) return;
    const auto& current = *state();
    std::vector<InboundEventPreview> next;
    // Leaves room for the new event by dropping the oldest. If kCapacity were 3, the list a, b, c
    // would keep 2 and become b, c, d.
    const std::size_t keep = current.size() < kCapacity ? current.size() : kCapacity - 1;
    next.reserve(keep + 1);
    next.insert(next.end(), current.end() - static_cast<std::ptrdiff_t>(keep), current.end());
    next.push_back(event);
    publish(std::move(next));
}

void IngressEventListNotifier::replaceAll(std::vector<InboundEventPreview> events) {
    // The ids are rebuilt from the new list, so an event known only from the old one can be added
    // again.
    ids_.clear();
    for (const auto& e : events)
        ids_.insert(e.id);
    publish(std::move(events));
}

void IngressEventListNotifier::mergeHistory(const std::vector<InboundEventPreview>& history) {
    if (history.empty()) return;
    std::vector<InboundEventPreview> next;
    for (const auto& e : history)
        if (ids_.insert(e.id).second) next.push_back(e);
    if (next.empty()) return;
    next.insert(next.end(), state()->begin(), state()->end());
    if (next.size() > kCapacity) {
        // The surplus is cut from the front, where the oldest events are, so live events win over
        // history.
        next.erase(next.begin(), next.end() - static_cast<std::ptrdiff_t>(kCapacity));
    }
    publish(std::move(next));
}

void IngressEventListNotifier::follow(const std::shared_ptr<IngressStreamController>& controller) {
    std::weak_ptr<IngressEventListNotifier> weak = weak_from_this();
    // Live events are taken without waiting for the history; mergeHistory sorts out the overlap by
    // id when it comes.
    subscription_ = controller->events().listen([weak](const InboundEventPreview& event) {
        if (auto self = weak.lock(); self && self->mounted()) self->add(event);
    });
    // The callback carries its own copy of the future, so it can read the result without the
    // controller.
    controller->historyLoaded().onComplete([weak, loaded = controller->historyLoaded()] {
        auto self = weak.lock();
        if (!self || !self->mounted() || loaded.hasError()) return;
        self->mergeHistory(*loaded.peek());
    });
}

IngressMetricsNotifier::IngressMetricsNotifier(
    const std::shared_ptr<IngressStreamController>& controller)
    : Notifier(controller->latestMetrics()) {
    subscription_ = controller->metrics().listen(
        [this](const models::IngressMetricsSnapshot& snapshot) { setState(snapshot); });
}

IngressWarningNotifier::IngressWarningNotifier(
    const std::shared_ptr<IngressStreamController>& controller)
    : Notifier(controller->latestWarning()) {
    subscription_ =
        controller->warnings().listen([this](const IngressWarning& warning) { setState(warning); });
}

const state::Provider<std::shared_ptr<IngressStreamController>> ingressStreamControllerProvider(
    [](state::Ref& ref) {
        IngressStreamController::Options options;
        options.clock = ref.watch(startup::appClockProvider);
        // Visibility is read on request and not watched, so moving the app to the background does
        // not rebuild the controller and drop its stream. After the entry is gone, ref is no
        // longer read.
        options.visibility = [ref]() mutable {
            return ref.mounted() ? ref.read(startup::appLifecycleProvider)
                                 : startup::AppVisibility::foreground;
        };
        auto controller =
            std::make_shared<IngressStreamController>(ref.watch(clientsApiProvider), options);
        controller->start();
        ref.onDispose([controller] { controller->dispose(); });
        return controller;
    },
    {"ingressStreamController"});

const state::StreamProvider<InboundEventPreview> ingressEventStreamProvider(
    [](state::Ref& ref) { return ref.watch(ingressStreamControllerProvider)->events(); },
    {"ingressEventStream"});

const state::NotifierProvider<IngressEventListNotifier> ingressEventListProvider(
    [](state::Ref& ref) {
        auto list = std::make_shared<IngressEventListNotifier>();
        list->follow(ref.watch(ingressStreamControllerProvider));
        return list;
    },
    {"ingressEventList"});

const state::NotifierProvider<IngressMetricsNotifier> ingressMetricsProvider(
    [](state::Ref& ref) {
        return std::make_shared<IngressMetricsNotifier>(ref.watch(ingressStreamControllerProvider));
    },
    {"ingressMetrics"});

const state::NotifierProvider<IngressWarningNotifier> ingressWarningProvider(
    [](state::Ref& ref) {
        return std::make_shared<IngressWarningNotifier>(ref.watch(ingressStreamControllerProvider));
    },
    {"ingressWarning"});

const state::FutureProviderFamily<jsonkit::Value, std::string> ingressEventDetailProvider(
    [](state::Ref& ref, const std::string& eventId) -> async::Future<jsonkit::Value> {
        auto client = ref.watch(clientsApiProvider);
        // A missing client is reported through the future, so callers handle it like a failed
        // request.
        if (!client) {
            return async::Future<jsonkit::Value>::failedWith(
                std::runtime_error("not authenticated"));
        }
        return client->getIngressEventDetail(eventId);
    },
    {"ingressEventDetail"});

}  // namespace velmarin::providers
