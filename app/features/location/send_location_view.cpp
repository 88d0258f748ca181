/*
 * Shows or hides one button inside a box that stays in the layout, and sends an approximate
 * location on a click. Changes of the consents or of the gate both lead to update(), which reads
 * the two providers afresh and sets the visibility.
 */
#include "app/features/location/send_location_view.h"

#include "app/features/location/send_location.h"

namespace velmarin::location {

SendLocationButton::SendLocationButton(std::shared_ptr<state::ProviderContainer> container,
                                       l10n::AppLocalizations texts,
                                       std::function<void(std::string)> message)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0),
      container_(std::move(container)),
      texts_(texts),
      message_(std::move(message)) {
    set_name("agent-send-location-box");
    button_.set_name("agent-send-location");
    button_.set_relief(Gtk::RELIEF_NONE);
    button_.set_image_from_icon_name("mark-location-symbolic", Gtk::ICON_SIZE_BUTTON);
    button_.set_tooltip_text(texts_.locationSendNow());
    // Keeps a show_all() on a parent from revealing the button after update() has hidden it.
    button_.set_no_show_all(true);
    pack_start(button_, false, false);
    button_.signal_clicked().connect([this] {
        // A signal handler cannot await, so the send runs detached; false asks for the approximate
        // position.
        async::detach(sendLocationNow(container_, texts_, message_, false), "send location");
    });
    consents_ = container_->listen(locationConsentsProvider,
                                   [this](const auto*, const auto&) { update(); });
    gate_ = container_->listen(locationGateProvider(LocationCapability::oneShotApproximate),
                               [this](const auto*, const auto&) { update(); });
    // Sets the first visibility from the current values, without waiting for a change.
    update();
}

void SendLocationButton::update() {
    const bool shown = sendLocationButtonShown(
        container_->read(locationConsentsProvider),
        container_->read(locationGateProvider(LocationCapability::oneShotApproximate)));
    button_.set_visible(shown);
}

}  // namespace velmarin::location
