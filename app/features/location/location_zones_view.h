// The zones section of the location page and its zone dialog.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/features/location/location_zones_section.h"

namespace velmarin::location {

struct ZoneSectionActions {
    std::function<void()> add;
    std::function<void(std::string id)> remove;
};

Gtk::Widget* zonesSection(const std::vector<LocationZone>& zones, const l10n::AppLocalizations& t,
                          ZoneSectionActions actions);

// "location-zone-dialog": a name (focused, at most 64 characters) and a
// radius of 150 to 1000 m in 50 m steps from 200.
async::Future<std::optional<ZoneAnswer>> askZone(Gtk::Window& parent, l10n::AppLocalizations t);

}  // namespace velmarin::location
