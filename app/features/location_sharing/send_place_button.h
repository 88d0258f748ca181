// The composer's place button: the place picker, the live map, or a sheet
// to choose between them, as the sharing gate allows.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/features/location_sharing/sharing_gate.h"
#include "app/l10n/app_localizations.h"
#include "app/models/conversation.h"
#include "toolkit/state/providers.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::sharing {

enum class PlaceOffer { none, placeOnly, liveOnly, both };

// A tier is offered when its gate answer is allowed, consent or the OS
// grant; an answer that never had a value is not offered.
// One row of a sheet of choices: an icon and a text, as one flat button.
Gtk::Button* sheetChoiceRow(const char* iconName, const std::string& text, const std::string& name);

PlaceOffer placeOffer(const state::AsyncValue<std::optional<SharingBlock>>& place,
                      const state::AsyncValue<std::optional<SharingBlock>>& live);

// Hidden unless a tier is offered ("send-place"). `push` opens a route.
class SendPlaceButton : public Gtk::Button {
public:
    SendPlaceButton(std::shared_ptr<state::ProviderContainer> container, ui::ViewHost& host,
                    l10n::AppLocalizations texts, models::Conversation conversation,
                    std::function<void(const std::string&)> push);
    ~SendPlaceButton() override;

    PlaceOffer offer() const { return offer_; }

private:
    void update();
    void pressed();
    static async::Future<void> openPicker(SendPlaceButton* self, std::shared_ptr<bool> alive);
    static async::Future<void> chooseTier(SendPlaceButton* self, std::shared_ptr<bool> alive);

    std::shared_ptr<state::ProviderContainer> container_;
    ui::ViewHost& host_;
    l10n::AppLocalizations texts_;
    models::Conversation conversation_;
    std::function<void(const std::string&)> push_;
    PlaceOffer offer_ = PlaceOffer::none;
    bool dressed_ = false;  // its icon, tip and name made
    state::ProviderSubscription place_, live_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmarin::sharing
