// The track section without GTK: the spans, the dialog's answer and its
// end time, and starting, stopping and erasing a track.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/features/location/location_settings_screen.h"
#include "app/l10n/app_localizations.h"
#include "app/location/location_providers.h"
#include "toolkit/async/future.h"
#include "toolkit/state/container.h"

namespace velmarin::location {

enum class TrackSpan { h1, h4, h12, h24, midnight };

inline constexpr std::array<TrackSpan, 5> kTrackSpans = {
    TrackSpan::h1, TrackSpan::h4, TrackSpan::h12, TrackSpan::h24, TrackSpan::midnight};

std::string_view trackSpanName(TrackSpan s);
std::string trackSpanText(TrackSpan s, const l10n::AppLocalizations& t);

struct TrackChoice {
    TrackSpan span = TrackSpan::h1;
    bool precise = false;

    // Fixed spans are exact seconds from now; midnight is the next local 00:00.
    jsonkit::DateTime endsAt(const jsonkit::DateTime& now) const;
};

using AskTrack =
    std::function<async::Future<std::optional<TrackChoice>>(std::string name, bool preciseAllowed)>;

std::string trackStartMessage(const TrackStartResult& result, const l10n::AppLocalizations& t);

struct TrackHooks {
    AskTrack ask;
    std::function<void(std::string)> message;
    // False once the page is gone.
    std::function<bool()> shown;
    ClockFormat clock;
};

async::Future<void> startLocationTrack(std::shared_ptr<state::ProviderContainer> container,
                                       l10n::AppLocalizations texts, TrackHooks hooks);
async::Future<void> stopLocationTrack(std::shared_ptr<state::ProviderContainer> container);
// Erases the events of one track from the velmarin.
async::Future<void> eraseLastTrack(std::shared_ptr<state::ProviderContainer> container,
                                   l10n::AppLocalizations texts, std::string trackId,
                                   std::function<void(std::string)> message);

}  // namespace velmarin::location
