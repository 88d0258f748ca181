/*
 * Turns the visibility of a GTK window into app lifecycle states and has the envelope repository
 * resubscribe whenever the app resumes. observe() connects the window signals to follow(), which
 * works out shown or hidden and passes it to handleLifecycleState().
 */
#include "app/features/root/envelope_pump_lifecycle.h"

#include "app/providers/chat_repository_providers.h"

namespace velmarin::features {

EnvelopePumpLifecycle::EnvelopePumpLifecycle(std::shared_ptr<state::ProviderContainer> providers)
    : providers_(std::move(providers)) {
    // The empty listener keeps the pump provider subscribed for as long as this object holds it.
    pump_ = providers_->listen(providers::envelopePumpProvider, [](const auto*, const auto&) {});
}

EnvelopePumpLifecycle::~EnvelopePumpLifecycle() {
    // The handlers capture this, so they must not outlive it.
    for (auto& c : connections_)
        c.disconnect();
}

void EnvelopePumpLifecycle::handleLifecycleState(startup::AppLifecycleState state) {
    providers_->read(startup::appLifecycleControllerProvider)->handleLifecycleState(state);
    if (state != startup::AppLifecycleState::resumed) return;
    // The provider can yield null, and then there is nothing to resubscribe.
    if (auto repository = providers_->read(providers::envelopePumpProvider))
        repository->resubscribeNow();
}

void EnvelopePumpLifecycle::follow(Gtk::Window& window) {
    bool shown = window.get_mapped();
    // An iconified window can still be mapped, so its state is checked as well.
    if (auto gdk = window.get_window())
        shown = shown && !(gdk->get_state() & Gdk::WINDOW_STATE_ICONIFIED);
    handleLifecycleState(shown ? startup::AppLifecycleState::resumed
                               : startup::AppLifecycleState::hidden);
}

void EnvelopePumpLifecycle::observe(Gtk::Window& window) {
    connections_.push_back(window.signal_map().connect([this, &window] { follow(window); }));
    connections_.push_back(window.signal_unmap().connect([this, &window] { follow(window); }));
    connections_.push_back(window.signal_window_state_event().connect(
        [this, &window](GdkEventWindowState*) {
            // Returning false lets other handlers see the event too.
            follow(window);
            return false;
        },
        false));
}

}  // namespace velmarin::features
