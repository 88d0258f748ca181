/*
 * Turns the list of running shares into what the screen shows: whether the indicator and the tile
 * appear, and one row of text per share. Rows come out soonest end first, each matched to its
 * conversation by id for the title. Nothing is kept between calls; results follow from the
 * arguments and the local time zone.
 */
#include "app/features/location_sharing/sharing_now_rows.h"

#include <algorithm>
#include <ctime>

#include "app/features/location_sharing/display_title.h"

namespace velmarin::sharing {

std::string localClock(jsonkit::DateTime t) {
    const int64_t micros = t.unixMicros();
    // Rounds down for times before 1970 too: -1 microsecond gives second -1, where plain division
    // would cut toward zero and give 0.
    const std::time_t seconds =
        static_cast<std::time_t>(micros >= 0 ? micros / 1'000'000 : (micros - 999'999) / 1'000'000);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return "--:--";
    char out[8];
    if (std::strftime(out, sizeof out, "%H:%M", &local) == 0) return "--:--";
    return out;
}

bool indicatorShown(const SharingNow& now, const std::optional<std::string>& conversationId) {
    if (!conversationId) return now.any();
    return std::any_of(now.entries().begin(), now.entries().end(), [&](const SharingNowEntry& e) {
        return e.conversationId == *conversationId;
    });
}

bool tileShown(const SharingNow& now, const std::optional<map::LocationSharingLevel>& level) {
    // A running share shows the tile whatever the level, even when the level is unknown.
    if (now.any()) return true;
    return level &&
           (*level == map::LocationSharingLevel::live || *level == map::LocationSharingLevel::team);
}

std::vector<SharingNowRow> sharingNowRows(const SharingNow& now,
                                          const std::vector<models::Conversation>& conversations,
                                          const l10n::AppLocalizations& texts) {
    std::vector<SharingNowEntry> entries = now.entries();
    // Stable, so shares with the same end keep the order they have in the list.
    std::stable_sort(
        entries.begin(), entries.end(),
        [](const SharingNowEntry& a, const SharingNowEntry& b) { return a.endsAt < b.endsAt; });
    std::vector<SharingNowRow> rows;
    for (const auto& e : entries) {
        SharingNowRow row;
        row.key = "sharing-now-" + e.shareId;
        row.shareId = e.shareId;
        auto it =
            std::find_if(conversations.begin(), conversations.end(),
                         [&](const models::Conversation& c) { return c.id == e.conversationId; });
        // A share whose conversation is not in the list still gets a row; its title is just left
        // at its default.
        if (it != conversations.end()) row.title = displayTitle(*it);
        row.subtitle =
            (e.source == ShareSource::thisDevice ? texts.sharingNowThisDevice()
                                                 : texts.sharingNowSibling()) +
            " · " +
            (e.precision == models::PlacePrecision::approximate ? texts.sharingNowApproximate()
                                                                : texts.sharingNowPrecise()) +
            " · " + texts.sharingNowUntil(localClock(e.endsAt));
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace velmarin::sharing
