#pragma once

#include <gtkmm.h>

#include <string>

#include "app/l10n/app_localizations.h"

namespace velmarin::features {

// Stands in for a screen that a later part of the application brings: an app
// bar with the application's title (the catalogue holds no title for a screen
// before the screen exists), a short note and the location.
class PlaceholderPage : public Gtk::Box {
public:
    PlaceholderPage(const l10n::AppLocalizations& texts, const std::string& routeName,
                    const std::string& location);
};

}  // namespace velmarin::features
