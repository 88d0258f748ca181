// The composer's send-location button of agent conversations ("near me").
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

#include "app/l10n/app_localizations.h"
#include "toolkit/state/container.h"

namespace velmarin::location {

// An empty box, or the button "agent-send-location"; follows the consents
// and the gate of the approximate one-shot.
class SendLocationButton : public Gtk::Box {
public:
    SendLocationButton(std::shared_ptr<state::ProviderContainer> container,
                       l10n::AppLocalizations texts, std::function<void(std::string)> message);

    Gtk::Button& button() { return button_; }

private:
    void update();

    std::shared_ptr<state::ProviderContainer> container_;
    l10n::AppLocalizations texts_;
    std::function<void(std::string)> message_;
    Gtk::Button button_;
    state::ProviderSubscription consents_, gate_;
};

}  // namespace velmarin::location
