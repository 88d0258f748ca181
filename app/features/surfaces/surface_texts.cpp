/*
 * Turns surface data into the words and tap targets that the widgets show. The functions keep no
 * state: the caller passes in the clock, the list state, the cards and the blocks, and gets a
 * value back.
 */
#include "app/features/surfaces/surface_texts.h"

namespace velmarin::surfaces {

std::string cardAge(const l10n::AppLocalizations& texts, async::WallTime now,
                    const std::optional<jsonkit::DateTime>& createdAt) {
    if (!createdAt) return texts.surfaceSentUnknown();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now - createdAt->toSystemTime()).count();
    if (seconds < 60) return texts.surfaceJustNow();
    // The divisions drop the remainder, so 7199 seconds gives 7199 / 3600 = 1 hour. Days are
    // tested before the hours fall through at the end.
    if (seconds < 3600) return texts.surfaceMinutesAgo(std::to_string(seconds / 60));
    if (seconds >= 86400) return texts.surfaceDaysAgo(std::to_string(seconds / 86400));
    return texts.surfaceHoursAgo(std::to_string(seconds / 3600));
}

SurfacesCardModel surfacesCardOf(const l10n::AppLocalizations& texts,
                                 const state::AsyncValue<SurfacesState>& state) {
    SurfacesCardModel m;
    const SurfacesState* loaded = state.isData() ? state.valueOrNull() : nullptr;
    // Loading, error and absent keep the default hidden model. A list that is merely empty goes on
    // and shows the pairing hint.
    if (loaded == nullptr || loaded->absent) return m;
    m.visible = true;
    const auto& list = loaded->surfaces;
    m.anyScreen = !list.empty();
    if (list.empty()) {
        m.title = texts.surfacesNoScreens();
        m.subtitle = texts.surfacesPairTelevision();
    } else {
        m.title = list.size() == 1 ? list.front().displayName
                                   : texts.surfacesScreenCount(std::to_string(list.size()));
        m.subtitle = texts.surfacesSendPicture();
    }
    // A conversation is opened by id, so a lone screen without one is passed on by name instead.
    if (list.size() == 1 && !list.front().id.empty()) {
        m.openThread = list.front().id;
    } else if (list.size() == 1) {
        m.sendTo = list.front().name;
    }
    return m;
}

std::string blockLabel(const l10n::AppLocalizations& texts, const models::SurfaceBlock& block,
                       const std::vector<models::SurfaceCard>& cards) {
    if (!block.sourceId)
        return block.kind == "agent" ? texts.surfaceBlockAgent() : texts.surfaceBlockEveryone();
    for (const auto& card : cards)
        if (card.sourceId == block.sourceId && card.sourceLabel) return *card.sourceLabel;
    return texts.surfaceBlockGone();
}

bool offersBlock(const models::SurfaceCard& card, const std::string& viewerId,
                 const std::optional<std::vector<models::SurfaceBlock>>& blocks) {
    if (!card.sourceId || *card.sourceId == viewerId) return false;
    // An unknown block list rules nobody out, so the block is still offered.
    if (blocks)
        for (const auto& b : *blocks)
            if (b.sourceId == card.sourceId) return false;
    return true;
}

}  // namespace velmarin::surfaces
