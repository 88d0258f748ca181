/*
 * Reduces window states to foreground or background and publishes the result through providers.
 */
#include "app/providers/app_lifecycle.h"

namespace velmarin::startup {

void AppLifecycleController::handleLifecycleState(AppLifecycleState state) {
    // Stored before the early return, so state() is current even when a move such as hidden to
    // paused leaves the visibility alone and notifies nobody.
    state_ = state;
    const AppVisibility next =
        state == AppLifecycleState::resumed ? AppVisibility::foreground : AppVisibility::background;
    if (next == visibility_) return;
    visibility_ = next;
    notifyListeners();
}

const state::ChangeNotifierProvider<AppLifecycleController> appLifecycleControllerProvider(
    [](state::Ref&) { return std::make_shared<AppLifecycleController>(); },
    {"appLifecycleController"});

const state::Provider<AppVisibility> appLifecycleProvider(
    [](state::Ref& ref) { return ref.watch(appLifecycleControllerProvider)->visibility(); },
    {"appLifecycle"});

}  // namespace velmarin::startup
