// What the sharing-now views show, without GTK.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/features/location_sharing/sharing_now.h"
#include "app/features/map/sharing_level.h"
#include "app/l10n/app_localizations.h"
#include "app/models/conversation.h"

namespace velmarin::sharing {

struct SharingNowRow {
    std::string key;  // "sharing-now-" + share id
    std::string shareId;
    std::string title;
    std::string subtitle;
};

// Hours and minutes of the local time, 24-hour ("14:05").
std::string localClock(jsonkit::DateTime t);

// The banner shows for an entry of its conversation, or any entry without one.
bool indicatorShown(const SharingNow& now, const std::optional<std::string>& conversationId);
// The tile shows while something is shared or the level allows live sharing;
// hidden while the level is not known yet.
bool tileShown(const SharingNow& now, const std::optional<map::LocationSharingLevel>& level);
// Soonest end first.
std::vector<SharingNowRow> sharingNowRows(const SharingNow& now,
                                          const std::vector<models::Conversation>& conversations,
                                          const l10n::AppLocalizations& texts);

}  // namespace velmarin::sharing
