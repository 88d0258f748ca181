// The application's router: the route table, the phase redirect and the
// refresh on a change of phase kind.
#pragma once

#include <memory>

#include "app/providers/app_phase.h"
#include "toolkit/router/router.h"
#include "toolkit/state/change_notifier.h"
#include "toolkit/state/providers.h"

namespace velmarin::routing {

// Notifies its listeners when the phase changes its kind; a change inside
// one kind (another session, another message) does not. Writes the phase
// log line for each kind change.
class AppPhaseListenable : public state::ChangeNotifier {
public:
    void phaseChanged(const providers::AppPhase* previous, const providers::AppPhase& next);
};

extern const state::ChangeNotifierProvider<AppPhaseListenable> appPhaseListenableProvider;

// The redirect of the router: the location (path and query) in the current
// phase, with the log line when it moves.
std::optional<std::string> phaseRedirect(const providers::AppPhase& phase,
                                         const std::string& location);

extern const state::Provider<std::shared_ptr<router::Router>> appRouterProvider;

}  // namespace velmarin::routing
