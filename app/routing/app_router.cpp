/*
 * Builds the router and keeps its redirect in step with the app phase. A phase change reaches
 * AppPhaseListenable, which passes changes of kind to its listeners; the router's listener then
 * calls refresh, and the redirect reads the current phase whenever it runs. Deep links and
 * notification taps are attached once the router exists.
 */
#include "app/routing/app_router.h"

#include "app/routing/deep_links.h"
#include "app/routing/notification_taps.h"
#include "app/routing/router_log.h"
#include "app/routing/routes.h"

namespace velmarin::routing {

void AppPhaseListenable::phaseChanged(const providers::AppPhase* previous,
                                      const providers::AppPhase& next) {
    // With no previous phase the first value counts as a change, so it is logged and announced.
    if (previous != nullptr && providers::kindName(*previous) == providers::kindName(next)) return;
    logPhase(previous, next);
    notifyListeners();
}

const state::ChangeNotifierProvider<AppPhaseListenable> appPhaseListenableProvider(
    [](state::Ref& ref) {
        auto listenable = std::make_shared<AppPhaseListenable>();
        std::weak_ptr<AppPhaseListenable> weak = listenable;
        ref.listen(providers::appPhaseProvider,
                   [weak](const providers::AppPhase* previous, const providers::AppPhase& next) {
                       if (auto l = weak.lock()) l->phaseChanged(previous, next);
                   });
        return listenable;
    },
    {"appPhaseListenable"});

std::optional<std::string> phaseRedirect(const providers::AppPhase& phase,
                                         const std::string& location) {
    // The redirect is chosen by path alone: "/connect?a=1" is judged, and logged, as "/connect".
    const std::string path = router::Location::parse(location).path;
    auto target = redirectFor(providers::kindName(phase), path);
    if (target) logRedirect(path, *target);
    return target;
}

const state::Provider<std::shared_ptr<router::Router>> appRouterProvider(
    [](state::Ref& ref) {
        // Read, not watched: its notifications refresh the router, they must not
        // rebuild it.
        auto listenable = ref.read(appPhaseListenableProvider);
        router::RouterConfig config;
        config.table = appRouteTable();
        state::Ref reader = ref;
        config.redirect = [reader](const std::string& location) mutable {
            return phaseRedirect(reader.read(providers::appPhaseProvider), location);
        };
        config.observers.push_back(std::make_shared<RouterNavigatorObserver>());
        auto router = std::make_shared<router::Router>(std::move(config));
        std::weak_ptr<router::Router> weak = router;
        // The listener holds the router weakly so that it does not own it; the id is what
        // removeListener needs at disposal.
        const auto id = listenable->addListener([weak] {
            if (auto r = weak.lock()) r->refresh();
        });
        attachDeepLinks(ref, router);
        attachNotifications(ref, router);
        ref.onDispose([router, listenable, id] {
            // Detached before the router is disposed, so a later phase change cannot refresh a
            // disposed router.
            listenable->removeListener(id);
            router->dispose();
        });
        return router;
    },
    {"appRouter"});

}  // namespace velmarin::routing
