/*
 * Turns a view state into the rows of the live list without changing that state. liveShareRows
 * puts an active own share first, then asks each received share how it is to be drawn and takes
 * its age from liveAgeMinutes. Both answers use the one `now` passed in, so a row's drawing and
 * its text describe the same moment.
 */
#include "app/features/location_sharing/live/live_share_list.h"

#include <algorithm>

namespace velmarin::sharing {

int64_t liveAgeMinutes(const ReceivedShare& share, jsonkit::DateTime now) {
    if (!share.latest || !share.latest->sentAt()) return 0;
    // The skew is in microseconds and moves the sender's time onto this device's clock. Sent at
    // 12:00:00 with a skew of +30 s and read at 12:02:15, the age is 105 s, which gives 1 minute.
    const int64_t sent = share.latest->sentAt()->unixMicros() + share.skew.count();
    // A corrected time that still lies in the future counts as age zero.
    const int64_t micros = std::max<int64_t>(0, now.unixMicros() - sent);
    return micros / 60'000'000;
}

std::vector<LiveShareRow> liveShareRows(const LiveShareViewState& state, jsonkit::DateTime now,
                                        const l10n::AppLocalizations& texts) {
    std::vector<LiveShareRow> rows;
    if (state.ownShare && state.ownShare->active()) {
        LiveShareRow row;
        row.key = "live-share-you";
        row.own = true;
        row.title = texts.liveListYou();
        if (state.ownShare->precision() == models::PlacePrecision::approximate)
            row.subtitle = texts.liveListApproximate();
        rows.push_back(std::move(row));
    }
    // Share ids come from peers: keys count instead of naming them.
    int index = 0;
    for (const auto& share : state.received.shares()) {
        const LiveDraw draw = share.drawAt(now);
        if (draw == LiveDraw::hidden) continue;
        LiveShareRow row;
        // The index advances only for rows that are shown, so keys have no gaps but are not tied
        // to a share: if the first share is hidden, the second gets "live-share-0".
        row.key = "live-share-" + std::to_string(index++);
        row.draw = draw;
        row.title = texts.liveListOtherDevice();
        const std::string m = std::to_string(liveAgeMinutes(share, now));
        // Stale is tested first, so a stale row says "last seen" even at 0 minutes.
        row.subtitle = draw == LiveDraw::stale ? texts.liveListLastSeen(m)
                       : m != "0"              ? texts.liveListMinutesAgo(m)
                                               : texts.liveListNow();
        if (share.precision == models::PlacePrecision::approximate)
            row.subtitle += " · " + texts.liveListApproximate();
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace velmarin::sharing
