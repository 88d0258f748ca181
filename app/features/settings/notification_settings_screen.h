// "/settings/notifications": whether message notifications show, how much
// they preview, and whether the lock screen hides message text.
#pragma once

#include <gtkmm.h>

#include <memory>

#include "app/l10n/app_localizations.h"
#include "toolkit/state/container.h"

namespace velmarin::settings {

class NotificationSettingsScreen : public Gtk::Box {
public:
    NotificationSettingsScreen(std::shared_ptr<state::ProviderContainer> providers,
                               l10n::AppLocalizations texts);
    ~NotificationSettingsScreen() override;

private:
    void scheduleRebuild();
    bool rebuild();

    std::shared_ptr<state::ProviderContainer> providers_;
    l10n::AppLocalizations texts_;
    Gtk::ScrolledWindow scroller_;
    sigc::connection pending_;
    state::ProviderSubscription watching_;
};

}  // namespace velmarin::settings
