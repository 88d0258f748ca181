// The card near the top of the conversation list that asks a user with a
// single human device to add a second one; empty (zero size) otherwise.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

#include "app/features/settings/idle_rebuild.h"
#include "app/features/settings/one_device_nudge_model.h"
#include "app/l10n/app_localizations.h"
#include "toolkit/state/container.h"

namespace velmarin::settings {

class OneDeviceNudge : public Gtk::Box {
public:
    // `refreshEnrollments`: reload the enrollment list once after the first
    // frame. `push` opens a route location.
    OneDeviceNudge(state::ProviderContainer& providers, const l10n::AppLocalizations& texts,
                   bool refreshEnrollments, std::function<void(const std::string&)> push);
    ~OneDeviceNudge() override;

    bool cardShown() const { return card_ != nullptr; }

private:
    void scheduleRebuild();
    void rebuild();

    l10n::AppLocalizations texts_;
    std::function<void(const std::string&)> push_;
    Gtk::Widget* card_ = nullptr;
    IdleRebuild rebuild_{[this] { rebuild(); }};
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    sigc::connection mapped_;
    std::unique_ptr<OneDeviceNudgeModel> model_;
};

}  // namespace velmarin::settings
