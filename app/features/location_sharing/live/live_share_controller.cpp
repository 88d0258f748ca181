#include "app/features/location_sharing/live/live_share_controller.h"

#include <cmath>

#include "app/data/api/clients_wire.h"
#include "app/features/map/map_session_notifier.h"
#include "app/location/coarsener.h"
#include "app/location/location_gate.h"
#include "app/location/location_providers.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/chat_state.h"
#include "app/providers/clients_providers.h"
#include "app/providers/database_providers.h"
#include "app/providers/version_providers.h"
#include "app/storage/device_id_store.h"
#include "toolkit/log/logger.h"

namespace velmarin::sharing {

namespace {

using namespace std::chrono_literals;

const log::Logger kLog(LiveShareController::kLogger);

constexpr async::Duration kFixTimeout = 10s;
constexpr int64_t kDefaultAccuracyM = 50;

}  // namespace

// ---- The outbox

async::Future<void> LatestWinsOutbox::offer(models::LiveShareBlock block) {
    if (closed_) return async::Future<void>::ready();
    const int64_t seq = block.seq().value_or(0);
    if (seq <= highest_) return async::Future<void>::ready();
    highest_ = seq;
    pending_ = std::move(block);
    if (draining_) return async::Future<void>::ready();
    return drain(shared_from_this());
}

void LatestWinsOutbox::close() {
    closed_ = true;
    pending_.reset();
}

async::Future<void> LatestWinsOutbox::drain(std::shared_ptr<LatestWinsOutbox> self) {
    self->draining_ = true;
    while (self->pending_ && !self->closed_) {
        models::LiveShareBlock block = std::move(*self->pending_);
        self->pending_.reset();
        try {
            auto sending = self->send_(std::move(block));
            (void)co_await sending;
        } catch (...) {
            // Dropped: the next update goes.
        }
    }
    self->draining_ = false;
}

// ---- The fix source

namespace {

async::Future<std::optional<ShareFix>> fixFrom(std::shared_ptr<location::LocationPlatform> platform,
                                               bool precise) {
    if (!platform) co_return std::nullopt;
    std::optional<location::RawFix> raw;
    try {
        auto asking = platform->currentFix(precise, kFixTimeout);
        raw = co_await asking;
    } catch (...) {
        co_return std::nullopt;
    }
    if (!std::isfinite(raw->lat) || !std::isfinite(raw->lon)) co_return std::nullopt;
    if (precise) {
        const double acc = raw->accuracyM.value_or(static_cast<double>(kDefaultAccuracyM));
        const int64_t accuracy = std::isfinite(acc) && std::abs(acc) < 1e12
                                     ? static_cast<int64_t>(std::llround(acc))
                                     : kDefaultAccuracyM;
        co_return ShareFix{raw->lat, raw->lon, accuracy, raw->at.toUtc()};
    }
    if (std::abs(raw->lat) > 90 || std::abs(raw->lon) > 180) co_return std::nullopt;
    const auto cell = location::LocationCoarsener::cellOf(raw->lat, raw->lon);
    co_return ShareFix{cell.lat, cell.lon, static_cast<int64_t>(std::llround(cell.accuracyM)),
                       raw->at.toUtc()};
}

}  // namespace

std::function<async::Future<std::optional<ShareFix>>(bool)> fixSourceOver(
    std::shared_ptr<location::LocationPlatform> platform) {
    return [platform](bool precise) { return fixFrom(platform, precise); };
}

// ---- The controller

LiveShareController::LiveShareController(std::string conversationId, DepsSource deps,
                                         std::shared_ptr<SharingNowNotifier> registry)
    : Notifier(LiveShareViewState{}),
      conversationId_(std::move(conversationId)),
      depsSource_(std::move(deps)),
      registry_(std::move(registry)) {}

jsonkit::DateTime LiveShareController::now() const {
    return deps_ ? deps_->now() : jsonkit::DateTime::nowUtc();
}

void LiveShareController::cancelTimer() {
    timer_.cancel();
}

void LiveShareController::attach() {
    async::detach(attachOn(weak_from_this()), "live share attach");
}

async::Future<LiveShareDeps> LiveShareController::dependencies() {
    if (deps_) return async::Future<LiveShareDeps>::ready(*deps_);
    return depsSource_();
}

async::Future<void> LiveShareController::attachOn(std::weak_ptr<LiveShareController> weak) {
    auto self = weak.lock();
    if (!self) co_return;
    auto waiting = self->dependencies();
    self.reset();
    LiveShareDeps deps = co_await waiting;
    self = weak.lock();
    if (!self || self->disposed_) co_return;
    if (!self->deps_) self->deps_ = deps;
    if (self->deps_->repository) {
        const std::string conversationId = self->conversationId_;
        self->events_ = self->deps_->repository->liveShareEvents().listen(
            [weak, conversationId](const data::LiveShareReceived& e) {
                if (e.conversationId != conversationId) return;
                if (auto alive = weak.lock()) alive->onReceived(e);
            });
    }
}

void LiveShareController::onReceived(const data::LiveShareReceived& event) {
    if (disposed_) return;
    const auto& block = event.block;
    const std::string own = deps_ ? deps_->ownAddress : std::string();
    const bool fromOwnAccount = !own.empty() && event.senderAddress == own;
    if (own_ && own_->shareId() == block.shareId()) {
        if (block.phase() == models::LivePhase::stop && fromOwnAccount && own_->active()) {
            auto share = own_;
            (void)share->stop(models::LiveStopReason::stoppedElsewhere);
            share->stopped();
            endLocally(share);
        }
        return;
    }
    auto next = state();
    next.received = next.received.apply(block, event.senderAddress.value_or(""), event.receivedAt)
                        .prune(deps_ ? now() : event.receivedAt);
    set(std::move(next));
}

async::Future<bool> LiveShareController::start(models::PlacePrecision precision) {
    return startOn(shared_from_this(), precision);
}

async::Future<bool> LiveShareController::startOn(std::shared_ptr<LiveShareController> self,
                                                 models::PlacePrecision precision) {
    std::weak_ptr<LiveShareController> weak = self;
    auto waiting = self->dependencies();
    self.reset();
    LiveShareDeps deps = co_await waiting;
    self = weak.lock();
    if (!self || self->disposed_) co_return false;
    if (!self->deps_) self->deps_ = deps;
    if (self->own_ && self->own_->active()) co_return true;
    auto reading = deps.battery();
    self.reset();
    const std::optional<int64_t> battery = co_await reading;
    self = weak.lock();
    if (!self || self->disposed_) co_return false;
    if (self->own_ && self->own_->active()) co_return true;
    if (battery && *battery < SenderShare::kStopBelowPercent) co_return false;

    const auto startedAt = deps.now();
    auto share =
        std::make_shared<SenderShare>(precision,
                                      crypto::randomUuidV7(std::chrono::system_clock::time_point(
                                          std::chrono::microseconds(startedAt.unixMicros()))),
                                      startedAt);
    std::shared_ptr<LatestWinsOutbox> outbox;
    if (deps.sendLiveUpdate) {
        outbox = std::make_shared<LatestWinsOutbox>(
            [send = deps.sendLiveUpdate, quiet = deps.quiet](models::LiveShareBlock block) {
                return send(std::move(block), quiet);
            });
    }
    // Held while the start goes out, so a second start waits on this one.
    self->own_ = share;
    auto sending = deps.sendBlocks({models::Block(share->startBlock())});
    self.reset();
    try {
        co_await sending;
    } catch (...) {
        if (auto alive = weak.lock(); alive && alive->own_ == share) alive->own_.reset();
        throw;
    }
    self = weak.lock();
    if (!self || self->disposed_ || self->own_ != share) co_return false;
    share->started();
    self->outbox_ = outbox;
    if (self->registry_) {
        self->registry_->registerLocal(
            {share->shareId(), self->conversationId_, ShareSource::thisDevice, share->precision(),
             share->endsAt()},
            [weak, share]() -> async::Future<void> {
                auto alive = weak.lock();
                if (!alive || alive->own_ != share) return async::Future<void>::ready();
                return alive->stop(models::LiveStopReason::stopped);
            });
    }
    auto storing = deps.store->put(LiveShareRecord::of(*share, self->conversationId_));
    self.reset();
    co_await storing;
    self = weak.lock();
    if (!self || self->disposed_ || self->own_ != share || !share->active()) co_return true;
    LiveShareViewState next;
    next.ownShare = share;
    next.received = self->state().received;
    next.batteryLow = battery && *battery <= SenderShare::kWarnUpToPercent;
    self->set(std::move(next));
    if (battery) (void)share->onBattery(battery);
    self->timer_ = deps.clock->startPeriodic(
        SenderShare::kPeriod, [weak] { async::detach(tickOn(weak), "live share tick"); });
    async::detach(tickOn(weak), "live share tick");
    co_return true;
}

async::Future<void> LiveShareController::tick() {
    return tickOn(weak_from_this());
}

async::Future<void> LiveShareController::tickOn(std::weak_ptr<LiveShareController> weak) {
    auto self = weak.lock();
    if (!self || self->disposed_ || !self->deps_ || !self->own_ || !self->own_->active()) co_return;
    const LiveShareDeps deps = *self->deps_;
    auto share = self->own_;
    {
        std::optional<ShareAction> expired;
        if (auto s = share->onTick(deps.now())) expired = ShareAction(*s);
        self.reset();
        co_await doAction(weak, std::move(expired));
    }
    self = weak.lock();
    if (!self || self->disposed_ || self->own_ != share || !share->active()) co_return;
    {
        auto reading = deps.battery();
        self.reset();
        const auto battery = co_await reading;
        self = weak.lock();
        if (!self || self->disposed_ || self->own_ != share || !share->active()) co_return;
        auto action = share->onBattery(battery);
        if (action && std::holds_alternative<WarnBattery>(*action)) {
            LiveShareViewState next = self->state();
            next.received = next.received.prune(deps.now());
            next.batteryLow = true;
            next.ended.reset();
            self->set(std::move(next));
        } else if (action) {
            self.reset();
            co_await doAction(weak, std::move(action));
        }
    }
    self = weak.lock();
    if (!self || self->disposed_ || self->own_ != share || !share->active()) co_return;
    auto asking = deps.fix(share->precision() == models::PlacePrecision::precise);
    self.reset();
    const std::optional<ShareFix> fix = co_await asking;
    self = weak.lock();
    if (!self || self->disposed_ || self->own_ != share || !share->active() || !fix) co_return;
    std::optional<ShareAction> action;
    try {
        action = share->onFix(*fix);
    } catch (const std::invalid_argument&) {
        // Out of range: this tick sends nothing, the share goes on.
        co_return;
    }
    if (action && std::holds_alternative<SendUpdate>(*action)) {
        LiveShareViewState next = self->state();
        next.lastFix = fix;
        next.received = next.received.prune(deps.now());
        next.ended.reset();
        self->set(std::move(next));
    }
    self.reset();
    co_await doAction(weak, std::move(action));
}

async::Future<void> LiveShareController::doAction(std::weak_ptr<LiveShareController> weak,
                                                  std::optional<ShareAction> action) {
    if (!action) co_return;
    if (auto* u = std::get_if<SendUpdate>(&*action)) {
        auto self = weak.lock();
        if (!self || !self->outbox_) co_return;
        auto offering = self->outbox_->offer(u->block);
        self.reset();
        co_await offering;
    } else if (auto* s = std::get_if<SendStop>(&*action)) {
        co_await sendStop(weak, s->block);
    }
}

async::Future<void> LiveShareController::sendStop(std::weak_ptr<LiveShareController> weak,
                                                  models::LiveShareBlock block) {
    auto self = weak.lock();
    if (!self || !self->deps_) co_return;
    auto share = self->own_;
    const auto store = self->deps_->store;
    if (self->outbox_) self->outbox_->close();
    self->cancelTimer();
    auto sending = self->deps_->sendBlocks({models::Block(std::move(block))});
    self.reset();
    try {
        co_await sending;
    } catch (...) {
        kLog.info("live stop not sent: " + log::exceptionTypeName(std::current_exception()));
    }
    self = weak.lock();
    if (!share) co_return;
    share->stopped();
    if (self && self->own_ == share) {
        self->endLocally(share);
    } else {
        // The controller went while the stop was on its way: the row goes all
        // the same, so the next run does not report the share interrupted.
        if (self && self->registry_) self->registry_->unregisterLocal(share->shareId());
        async::detach(store->remove(share->shareId()), "live share row");
    }
}

void LiveShareController::endLocally(const std::shared_ptr<SenderShare>& share) {
    own_.reset();
    if (registry_) registry_->unregisterLocal(share->shareId());
    if (outbox_) outbox_->close();
    cancelTimer();
    if (deps_) async::detach(deps_->store->remove(share->shareId()), "live share row");
    LiveShareViewState next;
    next.received = state().received;
    next.ended = share->stopReason();
    set(std::move(next));
}

async::Future<void> LiveShareController::stop(models::LiveStopReason reason) {
    if (!own_) return async::Future<void>::ready();
    auto action = own_->stop(reason);
    if (!action) return async::Future<void>::ready();
    return sendStop(weak_from_this(), action->block);
}

void LiveShareController::dispose() {
    disposed_ = true;
    cancelTimer();
    events_.cancel();
    if (outbox_) outbox_->close();
    if (!own_ || !deps_) return;
    auto share = own_;
    own_.reset();
    auto stop = share->stop(models::LiveStopReason::closed);
    try {
        if (registry_) registry_->unregisterLocal(share->shareId());
    } catch (...) {
    }
    async::detach(stopOnDisposal(*deps_, share, std::move(stop)), "live share closing");
}

async::Future<void> LiveShareController::stopOnDisposal(LiveShareDeps deps,
                                                        std::shared_ptr<SenderShare> share,
                                                        std::optional<SendStop> stop) {
    if (!stop) co_return;
    try {
        auto sending = deps.sendBlocks({models::Block(stop->block)});
        co_await sending;
    } catch (...) {
    }
    share->stopped();
    auto removing = deps.store->remove(share->shareId());
    co_await removing;
}

// ---- Entries

namespace {

async::Future<bool> quietOf(std::shared_ptr<data::ClientsApi> api) {
    try {
        auto fetching = api->getConfig();
        data::ClientConfig config = co_await fetching;
        co_return data::deliveryQuiet(config);
    } catch (...) {
        co_return false;
    }
}

async::Future<LiveShareDeps> depsOf(LiveShareDeps deps,
                                    async::Future<providers::ChatPairingState> pairing,
                                    async::Future<bool> quiet) {
    const auto state = co_await pairing;
    if (const auto* a = std::get_if<providers::PairingAuthenticated>(&state))
        deps.ownAddress = a->session.velmarin;
    deps.quiet = co_await quiet;
    co_return deps;
}

}  // namespace

const state::FutureProvider<bool> quietDeliveryProvider(
    [](state::Ref& ref) -> async::Future<bool> {
        auto api = ref.watch(providers::clientsApiProvider);
        if (!api) return async::Future<bool>::ready(false);
        return quietOf(api);
    },
    {"quietDelivery"});

const state::FutureProviderFamily<LiveShareDeps, std::string> liveShareDepsProvider(
    [](state::Ref& ref, const std::string& conversationId) -> async::Future<LiveShareDeps> {
        LiveShareDeps deps;
        deps.repository = std::dynamic_pointer_cast<data::ClientHeldChatRepository>(
            ref.watch(providers::chatRepositoryProvider));
        if (deps.repository)
            deps.sendLiveUpdate = [repository = deps.repository, conversationId](
                                      models::LiveShareBlock block, bool quiet) {
                return repository->sendLiveUpdate(conversationId, std::move(block), quiet);
            };
        deps.fix = fixSourceOver(ref.watch(location::locationPlatformProvider));
        auto pairing = location::currentValueOf(ref, providers::chatPairingProvider);
        auto repository = ref.watch(providers::accountRepositoryProvider);
        deps.store = std::make_shared<LiveShareStore>([repository]() {
            return repository ? repository->liveShareDatabase()
                              : async::Future<std::shared_ptr<sqlite::Database>>::ready(nullptr);
        });
        auto platform = ref.watch(map::mapPlatformProvider);
        deps.battery = [platform]() {
            return platform ? platform->batteryPercent()
                            : async::Future<std::optional<int64_t>>::ready(std::nullopt);
        };
        auto quiet = location::currentValueOf(ref, quietDeliveryProvider);
        deps.sendBlocks = [send = chatStateSender(ref.container()),
                           conversationId](std::vector<models::Block> blocks) {
            return send(conversationId, std::move(blocks));
        };
        auto clock = ref.watch(startup::appClockProvider);
        deps.clock = clock;
        deps.now = [clock] { return jsonkit::DateTime::fromSystemTime(clock->now()); };
        return depsOf(std::move(deps), std::move(pairing), std::move(quiet));
    },
    {"liveShareDeps", true});

const state::NotifierProviderFamily<LiveShareController, std::string> liveShareControllerProvider(
    [](state::Ref& ref, const std::string& conversationId) {
        auto* container = &ref.container();
        auto registry = ref.read(sharingNowProvider.notifier());
        // The deps entry is kept while the controller lives.
        auto link = std::make_shared<state::ProviderSubscription>(container->listen(
            liveShareDepsProvider(conversationId), [](const state::AsyncValue<LiveShareDeps>*,
                                                      const state::AsyncValue<LiveShareDeps>&) {}));
        ref.onDispose([link] { link->close(); });
        auto controller = std::make_shared<LiveShareController>(
            conversationId,
            [container, conversationId] {
                return container->read(liveShareDepsProvider(conversationId).future());
            },
            registry);
        controller->attach();
        return controller;
    },
    {"liveShareController", true});

}  // namespace velmarin::sharing
