// Whether the application is in the foreground, from the lifecycle states
// of the window.
#pragma once

#include "app/models/app_visibility.h"
#include "toolkit/state/change_notifier.h"
#include "toolkit/state/providers.h"

namespace velmarin::startup {

class AppLifecycleController : public state::ChangeNotifier {
public:
    AppVisibility visibility() const { return visibility_; }
    // The state last reported, for listeners that tell hidden from paused.
    AppLifecycleState state() const { return state_; }
    // Resumed is foreground, every other state background; notifies only on
    // a change of the visibility.
    void handleLifecycleState(AppLifecycleState state);

private:
    AppVisibility visibility_ = AppVisibility::foreground;
    AppLifecycleState state_ = AppLifecycleState::resumed;
};

extern const state::ChangeNotifierProvider<AppLifecycleController> appLifecycleControllerProvider;
extern const state::Provider<AppVisibility> appLifecycleProvider;

}  // namespace velmarin::startup
