// The track section of the location page and its start dialog.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>

#include "app/features/location/location_track_section.h"

namespace velmarin::location {

struct TrackSectionActions {
    std::function<void()> start;
    std::function<void()> stop;
    std::function<void(std::string id)> eraseLast;
};

Gtk::Widget* trackSection(const std::optional<RunningTrack>& track,
                          const std::optional<std::string>& lastTrackId,
                          const l10n::AppLocalizations& t, const ClockFormat& clock,
                          TrackSectionActions actions);

// "location-track-dialog"; "Continue" only once a precision is chosen.
async::Future<std::optional<TrackChoice>> askTrack(Gtk::Window& parent, l10n::AppLocalizations t,
                                                   std::string name, bool preciseAllowed);

}  // namespace velmarin::location
