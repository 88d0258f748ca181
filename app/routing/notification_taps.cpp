#include "app/routing/notification_taps.h"

#include <cxxabi.h>

#include <cstdlib>

#include "app/providers/app_phase.h"
#include "app/providers/push_stand_ins.h"
#include "app/routing/routes.h"
#include "toolkit/async/lifetime.h"
#include "toolkit/log/logger.h"
#include "toolkit/router/location.h"

namespace velmarin::routing {
namespace {

const log::Logger kLog("velmarin.routing");
constexpr std::string_view kScheme = "velmarin-chat://";
constexpr std::string_view kShellsAttention = "velmarin-chat://shells?";

// The type name of the exception in `error` ("std::runtime_error").
std::string typeName(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        if (type == nullptr) return "unknown";
        int status = 0;
        char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
        std::string name = status == 0 && demangled ? demangled : type->name();
        std::free(demangled);
        return name;
    }
}

}  // namespace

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
        async::detach(route(shared_from_this(), payload), "notification tap");
    } else {
        pending_ = payload;  // the last tap before readiness wins
    }
}

async::Future<void> NotificationTapRouter::phaseBecameReady() {
    return becameReady(shared_from_this());
}

async::Future<void> NotificationTapRouter::becameReady(
    std::shared_ptr<NotificationTapRouter> self) {
    std::optional<std::string> launch;
    if (!self->started_) {
        self->started_ = true;
        try {
            if (self->cb_.onStart) co_await self->cb_.onStart();
        } catch (...) {
            kLog.warning("notification start-up failed (" + typeName(std::current_exception()) +
                         ")");
        }
        try {
            if (self->cb_.launchConversationId) launch = co_await self->cb_.launchConversationId();
        } catch (...) {
            kLog.warning("launch details unavailable (" + typeName(std::current_exception()) + ")");
            launch.reset();
        }
    }
    std::optional<std::string> target = std::exchange(self->pending_, std::nullopt);
    if (!target) target = launch;
    if (target) co_await route(self, *target);
}

async::Future<void> NotificationTapRouter::route(std::shared_ptr<NotificationTapRouter> self,
                                                 std::string payload) {
    if (payload.rfind(kScheme, 0) == 0) {
        self->routePlace(payload);
        co_return;
    }
    bool exists = false;
    try {
        exists = co_await self->cb_.conversationExists(payload);
    } catch (...) {
        exists = false;
    }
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
    if (payload.rfind(kShellsAttention, 0) == 0) {
        const auto location = router::Location::parse(payload.substr(kScheme.size() - 1));
        const std::string* host = location.queryValue("host");
        if (host != nullptr && !host->empty()) {
            const std::string* profile = location.queryValue("profile");
            cb_.openShellsAttention(*host,
                                    profile ? std::optional<std::string>(*profile) : std::nullopt);
            return;
        }
    }
    if (payload == "velmarin-chat://devices") {
        cb_.openDevices();
    } else if (payload == "velmarin-chat://conversations") {
        cb_.openList();
    } else if (payload == "velmarin-chat://shells") {
        cb_.openShells();
    } else {
        kLog.warning("unknown notification place; opening the list");
        cb_.openList();
    }
}

async::Future<void> NotificationTapRouter::dispose() {
    tapSubscription_.cancel();
    subscribed_ = false;
    return async::Future<void>::ready();
}

const state::Provider<std::function<async::Future<bool>(std::string)>> conversationExistsProvider(
    [](state::Ref&) {
        return std::function<async::Future<bool>(std::string)>(
            [](std::string) { return async::Future<bool>::ready(false); });
    },
    {"conversationExists"});

namespace {

async::Future<void> startNotifications(std::shared_ptr<providers::NotificationRenderer> renderer,
                                       state::Ref ref) {
    co_await renderer->initialize();
    co_await providers::syncBadge(ref);
}

}  // namespace

void attachNotifications(state::Ref ref, std::shared_ptr<router::Router> router) {
    auto renderer = ref.read(providers::notificationRendererProvider);
    auto distributor = ref.read(providers::pushDistributorProvider);
    auto merged = std::make_shared<async::StreamController<std::string>>(true);
    auto forwards = std::make_shared<std::vector<async::Subscription>>();
    forwards->push_back(renderer->taps().listen([merged](const std::string& p) {
        if (!merged->isClosed()) merged->add(p);
    }));
    forwards->push_back(distributor->opened().listen([merged](const std::string& id) {
        if (!merged->isClosed()) merged->add(id);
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
        return reader.mounted() && providers::isReady(reader.read(providers::appPhaseProvider));
    };
    auto exists = ref.read(conversationExistsProvider);
    cb.conversationExists = exists;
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
                   if (providers::isReady(next) && !(previous && providers::isReady(*previous))) {
                       async::detach(taps->phaseBecameReady(), "notification start-up");
                   }
               });
    ref.onDispose([forwards, merged, taps] {
        for (auto& s : *forwards)
            s.cancel();
        merged->close();
        (void)taps->dispose();
    });
}

}  // namespace velmarin::routing
