// Keeps the envelope pump of the device-held repository alive for as long as
// the root view lives, and follows the window: shown and not minimised is
// "resumed", anything else "hidden". The visibility goes to the lifecycle
// controller first; on resuming, the owner stream reconnects at once.
#pragma once

#include <gtkmm.h>

#include <memory>

#include "app/providers/app_lifecycle.h"
#include "toolkit/state/container.h"

namespace velmarin::features {

class EnvelopePumpLifecycle {
public:
    explicit EnvelopePumpLifecycle(std::shared_ptr<state::ProviderContainer> providers);
    ~EnvelopePumpLifecycle();
    EnvelopePumpLifecycle(const EnvelopePumpLifecycle&) = delete;
    EnvelopePumpLifecycle& operator=(const EnvelopePumpLifecycle&) = delete;

    void handleLifecycleState(startup::AppLifecycleState state);
    // Follows the window's mapping and minimising from now on.
    void observe(Gtk::Window& window);

private:
    void follow(Gtk::Window& window);

    std::shared_ptr<state::ProviderContainer> providers_;
    state::ProviderSubscription pump_;
    std::vector<sigc::connection> connections_;
};

}  // namespace velmarin::features
