// What the surfaces card and the surface detail screen say. The detail
// screen's texts are English in every interface language.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/features/surfaces/surfaces_providers.h"
#include "app/l10n/app_localizations.h"
#include "toolkit/async/clock.h"
#include "toolkit/json/date_time.h"

namespace velmarin::surfaces {

// "Just now", "<m> min ago", "<h> h ago", "<d> d ago", each unit truncated;
// "Sent at an unknown time" without a time; a future time is "Just now".
std::string cardAge(const l10n::AppLocalizations& texts, async::WallTime now,
                    const std::optional<jsonkit::DateTime>& createdAt);

struct SurfacesCardModel {
    bool visible = false;
    bool anyScreen = false;  // "●" in the success colour, else "○" muted
    std::string title;
    std::string subtitle;
    // What a tap does: open the only screen's conversation, or the send
    // screen preselected on `sendTo` (none for no or several screens).
    std::optional<std::string> openThread;
    std::optional<std::string> sendTo;
};
SurfacesCardModel surfacesCardOf(const l10n::AppLocalizations& texts,
                                 const state::AsyncValue<SurfacesState>& state);

// The title of a block row: the kind's words for a block of everyone, else
// the label of the first card from that sender that has one.
std::string blockLabel(const l10n::AppLocalizations& texts, const models::SurfaceBlock& block,
                       const std::vector<models::SurfaceCard>& cards);

// Whether the owner may block the sender of `card`: a sender id other than
// the viewer's own and not blocked yet.
bool offersBlock(const models::SurfaceCard& card, const std::string& viewerId,
                 const std::optional<std::vector<models::SurfaceBlock>>& blocks);

}  // namespace velmarin::surfaces
