// Who shares on the live map, as the list shows it, without GTK.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/features/location_sharing/live/live_share_controller.h"
#include "app/l10n/app_localizations.h"

namespace velmarin::sharing {

struct LiveShareRow {
    std::string key;  // "live-share-you" or "live-share-<index>"
    bool own = false;
    LiveDraw draw = LiveDraw::live;  // received rows: live or stale
    std::string title;
    std::string subtitle;  // empty: none
};

// Whole minutes since the newest update was sent (corrected by the skew),
// never below zero; 0 without an update.
int64_t liveAgeMinutes(const ReceivedShare& share, jsonkit::DateTime now);

// The own share while it starts or runs, then every received share not
// hidden at `now`, in map order.
std::vector<LiveShareRow> liveShareRows(const LiveShareViewState& state, jsonkit::DateTime now,
                                        const l10n::AppLocalizations& texts);

}  // namespace velmarin::sharing
