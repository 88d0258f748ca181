/*
 * Turns notification taps and opened doorbells into navigation. attachNotifications merges both
 * sources into one stream and wires NotificationTapRouter to the app through callbacks, so the tap
 * router itself touches neither providers nor the router. A tap outside the ready phase waits in
 * pending_; when the phase becomes ready, the start-up work runs once and the waiting tap, or else
 * the launch conversation, is routed. A payload is either a place, opened directly, or a
 * conversation id, which is looked up first and may cause a switch of profile.
 */
#include "app/routing/notification_taps.h"

#include "app/providers/app_phase.h"
#include "app/providers/database_providers.h"
#include "app/providers/notification_providers.h"
#include "app/providers/profile_providers.h"
#include "app/providers/profile_switch.h"
#include "app/providers/push_providers.h"
#include "app/push/notification_models.h"
#include "app/routing/routes.h"
#include "toolkit/async/lifetime.h"
#include "toolkit/log/logger.h"

namespace velmarin::routing {
namespace {

const log::Logger kLog("velmarin.routing");

}  // namespace

// Subscribes at most once and only to a valid stream. An app that is already ready starts up here,
// because the phase listener in attachNotifications reacts to the change into ready and would not
// fire. The object must be owned by a shared_ptr, as the weak and shared pointers to itself depend
// on it.
void NotificationTapRouter::start() {
    if (!subscribed_ && cb_.taps.valid()) {
        subscribed_ = true;
        std::weak_ptr<NotificationTapRouter> weak = weak_from_this();
        tapSubscription_ = cb_.taps.listen([weak](const std::string& payload) {
            if (auto self = weak.lock()) self->onTap(payload);
        });
    }
    if (cb_.isReady()) async::detach(phaseBecameReady(), "notification start-up");
}

void NotificationTapRouter::onTap(const std::string& payload) {
    if (cb_.isReady()) {
        // Passing a shared pointer keeps the tap router alive while the detached lookup runs.
        async::detach(route(shared_from_this(), payload), "notification tap");
    } else {
        pending_ = payload;  // the last tap before readiness wins
    }
}

async::Future<void> NotificationTapRouter::phaseBecameReady() {
    return becameReady(shared_from_this());
}

// Runs at each change into ready, but the start-up callback and the launch lookup belong to the
// first run alone. Each has its own try block, so failed start-up work prevents neither the launch
// lookup nor the routing of a waiting tap.
async::Future<void> NotificationTapRouter::becameReady(
    std::shared_ptr<NotificationTapRouter> self) {
    std::optional<std::string> launch;
    if (!self->started_) {
        // Set before the first wait, so a second change into ready during start-up does not start
        // the work again.
        self->started_ = true;
        try {
            if (self->cb_.onStart) co_await self->cb_.onStart();
        } catch (...) {
            kLog.warning("notification start-up failed (" +
                         log::exceptionTypeName(std::current_exception()) + ")");
        }
        try {
            if (self->cb_.launchConversationId) launch = co_await self->cb_.launchConversationId();
        } catch (...) {
            kLog.warning("launch details unavailable (" +
                         log::exceptionTypeName(std::current_exception()) + ")");
            launch.reset();
        }
    }
    // Read after the waits, so a tap stored during them still counts. A waiting tap beats the
    // launch conversation: with "c2" pending and "c1" from the launch, "c2" opens and "c1" is
    // dropped. The slot is emptied before routing because route may fill it again.
    std::optional<std::string> target = std::exchange(self->pending_, std::nullopt);
    if (!target) target = launch;
    if (target) co_await route(self, *target);
}

// The payload is taken by value because it is used again after the wait for the lookup.
async::Future<void> NotificationTapRouter::route(std::shared_ptr<NotificationTapRouter> self,
                                                 std::string payload) {
    if (push::NotificationPayloads::isPlace(payload)) {
        self->routePlace(payload);
        co_return;
    }
    bool exists = false;
    try {
        exists = co_await self->cb_.conversationExists(payload);
    } catch (...) {
        // A failed lookup is treated as an unknown conversation, so the tap still leads to the
        // list.
        exists = false;
    }
    // Checked before the result is used: outside ready no screen is opened, and the payload waits
    // for the next phaseBecameReady.
    if (!self->cb_.isReady()) {
        self->pending_ = payload;  // the phase changed while checking
        co_return;
    }
    if (exists) {
        self->cb_.openConversation(payload);
    } else {
        self->cb_.openList();
    }
}

void NotificationTapRouter::routePlace(const std::string& payload) {
    using push::NotificationPayloads;
    // Tried before the fixed names because this payload carries values of its own, a host and an
    // optional profile, which are moved into the callback.
    if (auto attention = NotificationPayloads::parseShellsAttention(payload)) {
        cb_.openShellsAttention(std::move(attention->first), std::move(attention->second));
        return;
    }
    if (payload == NotificationPayloads::kDevices) {
        cb_.openDevices();
    } else if (payload == NotificationPayloads::kConversations) {
        cb_.openList();
    } else if (payload == NotificationPayloads::kShells) {
        cb_.openShells();
    } else {
        // The payload itself is left out of the log line.
        kLog.warning("unknown notification place; opening the list");
        cb_.openList();
    }
}

// Clears subscribed_ along with the subscription, so start could subscribe again; the future is
// ready at once.
async::Future<void> NotificationTapRouter::dispose() {
    tapSubscription_.cancel();
    subscribed_ = false;
    return async::Future<void>::ready();
}

namespace {

// A conversation can be opened when the message database holds it, or when
// a notification state is stored for it (its notification was drawn before
// the conversation was cached).
async::Future<bool> conversationKnown(std::shared_ptr<data::MessageDb> db,
                                      std::shared_ptr<push::NotificationStateStore> states,
                                      std::string id) {
    // Each store has its own try block: a database that throws counts as holding nothing, and the
    // notification states are still asked. The answer is false when neither store yields a record.
    try {
        async::Future<std::optional<models::Conversation>> loading = db->loadConversation(id);
        const std::optional<models::Conversation> stored = co_await loading;
        if (stored) co_return true;
    } catch (...) {
    }
    try {
        async::Future<std::optional<push::NotificationState>> loading = states->load(id);
        const std::optional<push::NotificationState> state = co_await loading;
        if (state) co_return true;
    } catch (...) {
    }
    co_return false;
}

// A conversation of another profile is shown after switching to it; the
// stores are read after the switch, so they are the profile's own.
async::Future<bool> conversationExists(state::ProviderContainer& c, std::string id) {
    const auto doc = c.read(providers::profileRegistryDocProvider);
    // A value here means the id belongs to a profile that must be switched to. A switch that
    // reports true settles the answer without a store lookup; one that reports false or throws
    // falls through to the check below.
    if (const auto needed = profiles::profileNeededFor(doc, id)) {
        try {
            auto switching = profiles::switchProfile(c, *needed);
            if (co_await switching) co_return true;
        } catch (...) {
        }
    }
    auto checking = conversationKnown(c.read(providers::messageDbProvider),
                                      c.read(providers::notificationStateStoreProvider), id);
    co_return co_await checking;
}

async::Future<void> startNotifications(std::shared_ptr<push::NotificationRenderer> renderer,
                                       state::Ref ref) {
    async::Future<void> initializing = renderer->initialize();
    co_await initializing;
    // The ref may have been disposed while the renderer initialized, so it is checked before the
    // notifier is read for the badge.
    if (!ref.mounted()) co_return;
    async::Future<void> syncing = ref.read(providers::conversationNotifierProvider)->syncBadge();
    co_await syncing;
}

}  // namespace

const state::Provider<std::function<async::Future<bool>(std::string)>> conversationExistsProvider(
    [](state::Ref& ref) {
        // Kept by address without ownership: the returned function must not be called once the
        // container is gone.
        state::ProviderContainer* container = &ref.container();
        return std::function<async::Future<bool>(std::string)>(
            [container](std::string id) { return conversationExists(*container, std::move(id)); });
    },
    {"conversationExists"});

void attachNotifications(state::Ref ref, std::shared_ptr<router::Router> router) {
    auto renderer = ref.read(providers::notificationRendererProvider);
    auto distributor = ref.read(providers::pushDistributorProvider);
    auto merged = std::make_shared<async::StreamController<std::string>>(true);
    auto forwards = std::make_shared<std::vector<async::Subscription>>();
    forwards->push_back(renderer->taps().listen([merged](const std::string& p) {
        // Drops an event that arrives after disposal has closed the merged stream.
        if (!merged->isClosed()) merged->add(p);
    }));
    // An opened doorbell is a tap on its conversation.
    forwards->push_back(distributor->opened().listen([merged](const push::PushPayload& doorbell) {
        if (!merged->isClosed()) merged->add(doorbell.conversationId);
    }));

    std::weak_ptr<router::Router> weak = router;
    auto go = [weak](const std::string& l) {
        if (auto r = weak.lock()) r->go(l);
    };
    auto push = [weak](const std::string& l) {
        if (auto r = weak.lock()) (void)r->pushAny(l);
    };
    state::Ref reader = ref;
    NotificationTapRouter::Callbacks cb;
    cb.taps = merged->stream();
    cb.launchConversationId = [renderer] { return renderer->launchConversationId(); };
    cb.isReady = [reader]() mutable {
        // mounted is tested first, so a disposed ref reports not ready instead of reading a
        // provider.
        return reader.mounted() && providers::isReady(reader.read(providers::appPhaseProvider));
    };
    cb.conversationExists = [reader](std::string id) mutable -> async::Future<bool> {
        // After disposal the lookup answers false, and route then finds isReady false as well, so
        // it stores the payload and does not open the list.
        if (!reader.mounted()) return async::Future<bool>::ready(false);
        return reader.read(conversationExistsProvider)(std::move(id));
    };
    // Pushed over the current screen, whereas the devices and shells callbacks go to "/" first and
    // push from there.
    cb.openConversation = [push](std::string id) {
        push(ChatRoute{std::move(id), false}.location());
    };
    cb.openList = [go] { go("/"); };
    cb.openDevices = [go, push] {
        go("/");
        push("/settings/devices");
    };
    cb.openShells = [go, push] {
        go("/");
        push(ShellsRoute{}.location());
    };
    cb.openShellsAttention = [go, push](std::string host, std::optional<std::string> profile) {
        go("/");
        push(ShellsRoute{std::move(host), std::move(profile)}.location());
    };
    cb.onStart = [renderer, reader]() -> async::Future<void> {
        return startNotifications(renderer, reader);
    };
    auto taps = std::make_shared<NotificationTapRouter>(std::move(cb));
    taps->start();
    ref.listen(providers::appPhaseProvider,
               [taps](const providers::AppPhase* previous, const providers::AppPhase& next) {
                   // Fires on entering ready, with a missing previous phase counted as not ready;
                   // a change from ready to ready does not run it again.
                   if (providers::isReady(next) && !(previous && providers::isReady(*previous))) {
                       async::detach(taps->phaseBecameReady(), "notification start-up");
                   }
               });
    // The sources are cancelled before the merged stream closes, and the tap router's own
    // subscription goes last. Capturing taps here and in the phase listener keeps the tap router
    // alive, since its stream callback holds it weakly.
    ref.onDispose([forwards, merged, taps] {
        for (auto& s : *forwards)
            s.cancel();
        merged->close();
        (void)taps->dispose();
    });
}

}  // namespace velmarin::routing
