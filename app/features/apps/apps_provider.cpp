#include "app/features/apps/apps_provider.h"

#include <algorithm>

#include "app/features/hosted/hosted_session.h"
#include "app/providers/version_providers.h"

namespace velmarin::apps {

using models::AppView;

async::Duration appsPollInterval(const std::vector<AppView>& apps) {
    const bool changing = std::any_of(apps.begin(), apps.end(), [](const AppView& app) {
        return app.phase == "Starting" || app.phase == "Admitted" || app.phase == "Pending" ||
               app.phase == "Draining";
    });
    return changing ? async::Duration(std::chrono::seconds(2))
                    : async::Duration(std::chrono::seconds(15));
}

AppsNotifier::AppsNotifier(state::Ref ref, bool signedIn)
    : ref_(std::move(ref)), signedIn_(signedIn), clock_(ref_.read(startup::appClockProvider)) {}

void AppsNotifier::dispose() {
    poll_.cancel();
}

async::Future<AppsState> AppsNotifier::build() {
    if (!signedIn_) return async::Future<AppsState>::ready(AppsState{});
    return firstLoad(weak_from_this());
}

AppsState AppsNotifier::current() const {
    const AppsState* value = state().valueOrNull();
    return value ? *value : AppsState{};
}

async::Future<AppsState> AppsNotifier::load(std::weak_ptr<AppsNotifier> weak) {
    auto self = weak.lock();
    if (!self || !self->mounted()) throw async::CancelledError();
    auto client = self->ref_.read(appsApiClientProvider);
    self.reset();
    try {
        async::Future<std::vector<AppView>> fetching = client->fetchApps();
        std::vector<AppView> apps = co_await fetching;
        co_return AppsState{std::move(apps), false};
    } catch (const data::AppsSurfaceAbsent&) {
        co_return AppsState{{}, true};
    }
}

async::Future<AppsState> AppsNotifier::firstLoad(std::weak_ptr<AppsNotifier> weak) {
    async::Future<AppsState> loading = load(weak);
    AppsState loaded = co_await loading;
    if (auto self = weak.lock(); self && self->mounted()) self->arm(loaded);
    co_return loaded;
}

void AppsNotifier::arm(const AppsState& from) {
    poll_.cancel();
    if (from.absent || !mounted()) return;
    std::weak_ptr<AppsNotifier> weak = weak_from_this();
    poll_ = clock_->startTimer(appsPollInterval(from.apps),
                               [weak] { async::detach(poll(weak), "apps poll"); });
}

async::Future<void> AppsNotifier::poll(std::weak_ptr<AppsNotifier> weak) {
    std::optional<AppsState> loaded;
    try {
        async::Future<AppsState> loading = load(weak);
        loaded = co_await loading;
    } catch (const std::exception&) {
        // A failed poll keeps what is shown and says nothing.
    }
    auto self = weak.lock();
    if (!self || !self->mounted()) co_return;
    if (loaded) self->setState(state::AsyncValue<AppsState>::data(*loaded));
    self->arm(loaded ? *loaded : self->current());
}

async::Future<void> AppsNotifier::refresh() {
    return reload(weak_from_this());
}

async::Future<void> AppsNotifier::reload(std::weak_ptr<AppsNotifier> weak) {
    std::optional<AppsState> loaded;
    std::exception_ptr failure;
    try {
        async::Future<AppsState> loading = load(weak);
        loaded = co_await loading;
    } catch (...) {
        failure = std::current_exception();
    }
    auto self = weak.lock();
    if (!self || !self->mounted()) co_return;
    if (loaded) {
        self->setState(state::AsyncValue<AppsState>::data(*loaded));
        self->arm(*loaded);
    } else {
        self->setState(state::AsyncValue<AppsState>::error(failure));
        self->arm(AppsState{});
    }
}

async::Future<AppView> AppsNotifier::start(std::string name) {
    return act(weak_from_this(), std::move(name), true);
}

async::Future<AppView> AppsNotifier::stop(std::string name) {
    return act(weak_from_this(), std::move(name), false);
}

async::Future<AppView> AppsNotifier::act(std::weak_ptr<AppsNotifier> weak, std::string name,
                                         bool starting) {
    auto self = weak.lock();
    if (!self || !self->mounted()) throw async::CancelledError();
    auto client = self->ref_.read(appsApiClientProvider);
    self.reset();
    async::Future<AppView> acting =
        starting ? client->startSession(std::move(name)) : client->stopSession(std::move(name));
    AppView updated = co_await acting;
    self = weak.lock();
    if (!self || !self->mounted()) co_return updated;
    AppsState next = self->current();
    for (AppView& app : next.apps)
        if (app.name == updated.name) app = updated;
    self->setState(state::AsyncValue<AppsState>::data(std::move(next)));
    self->poll_.cancel();
    self->poll_ = self->clock_->startTimer(kAppsActionRefreshDelay, [weak] {
        async::detach(reload(weak), "apps refresh after an action");
    });
    co_return updated;
}

const state::Provider<std::shared_ptr<data::AppsApiClient>> appsApiClientProvider(
    [](state::Ref& ref) { return hosted::watchHostClient<data::AppsApiClient>(ref); },
    {"appsApiClient"});

const state::AsyncNotifierProvider<AppsNotifier> appsProvider(
    [](state::Ref& ref) {
        const bool signedIn = hosted::watchSignedInSession(ref).has_value();
        return std::make_shared<AppsNotifier>(ref, signedIn);
    },
    {"apps"});

}  // namespace velmarin::apps
