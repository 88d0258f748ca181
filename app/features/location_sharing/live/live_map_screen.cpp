#include "app/features/location_sharing/live/live_map_screen.h"

#include <algorithm>

namespace velmarin::sharing {
namespace {

constexpr int64_t kMinuteMicros = 60'000'000;

bool drawable(const ReceivedShare& share, jsonkit::DateTime now) {
    return share.drawAt(now) != LiveDraw::hidden && share.latest && share.latest->lat() &&
           share.latest->lon();
}

}  // namespace

bool ownShareOn(const LiveShareViewState& state) {
    return state.ownShare && state.ownShare->active();
}

std::optional<std::string> liveBatteryNotice(const LiveShareViewState& state,
                                             const l10n::AppLocalizations& texts) {
    if (!state.batteryLow) return std::nullopt;
    return texts.liveMapBatteryWarning();
}

std::optional<std::string> liveEndedNotice(const std::optional<models::LiveStopReason>& reason,
                                           const l10n::AppLocalizations& texts) {
    if (!reason) return std::nullopt;
    switch (*reason) {
        case models::LiveStopReason::closed:
            return std::nullopt;
        case models::LiveStopReason::lowBattery:
            return texts.liveMapEndedLowBattery();
        case models::LiveStopReason::expired:
            return texts.liveMapEndedExpired();
        case models::LiveStopReason::stoppedElsewhere:
            return texts.liveMapEndedElsewhere();
        default:
            return texts.liveMapEndedOther();
    }
}

std::vector<map::MapShape> liveShapes(const LiveShareViewState& state, jsonkit::DateTime now) {
    std::vector<map::MapShape> shapes;
    if (state.lastFix) {
        map::MapShape own;
        own.lat = state.lastFix->latitude;
        own.lon = state.lastFix->longitude;
        own.radiusM = static_cast<double>(state.lastFix->accuracy);
        own.area =
            state.ownShare && state.ownShare->precision() == models::PlacePrecision::approximate;
        shapes.push_back(own);
    }
    for (const auto& share : state.received.shares()) {
        if (!drawable(share, now)) continue;
        map::MapShape shape;
        shape.lat = *share.latest->lat();
        shape.lon = *share.latest->lon();
        shape.radiusM = static_cast<double>(share.latest->accuracyM().value_or(0));
        shape.stale = share.drawAt(now) == LiveDraw::stale;
        shape.area = share.precision == models::PlacePrecision::approximate;
        shapes.push_back(shape);
    }
    return shapes;
}

const ReceivedShare* followedShare(const LiveShareViewState& state, jsonkit::DateTime now) {
    for (const auto& share : state.received.shares())
        if (drawable(share, now)) return &share;
    return nullptr;
}

std::optional<map::MapCamera> LiveCamera::next(const LiveShareViewState& state,
                                               jsonkit::DateTime now, double shorterSide) {
    const ReceivedShare* followed = followedShare(state, now);
    if (!followed) {
        if (framed_ || !state.lastFix) return std::nullopt;
        framed_ = true;
        return map::MapCamera{state.lastFix->latitude, state.lastFix->longitude, kOwnFixZoom};
    }
    const FollowFrame next =
        followFrame(frame_, *followed->latest->lat(), *followed->latest->lon(), shorterSide);
    if (frame_ && next == *frame_) return std::nullopt;
    frame_ = next;
    return map::MapCamera{next.lat, next.lon, next.zoom};
}

std::optional<jsonkit::DateTime> nextLiveChange(const LiveShareViewState& state,
                                                jsonkit::DateTime now) {
    std::optional<int64_t> soonest;
    auto consider = [&](int64_t at) {
        if (at > now.unixMicros() && (!soonest || at < *soonest)) soonest = at;
    };
    for (const auto& share : state.received.shares()) {
        const LiveDraw draw = share.drawAt(now);
        if (draw == LiveDraw::hidden) continue;
        consider(share.endsAt.unixMicros());
        if (draw == LiveDraw::live && share.latest->staleAt())
            consider(share.latest->staleAt()->unixMicros() + share.skew.count());
        if (share.latest->sentAt()) {
            const int64_t sent = share.latest->sentAt()->unixMicros() + share.skew.count();
            const int64_t age = std::max<int64_t>(0, now.unixMicros() - sent);
            consider(sent + (age / kMinuteMicros + 1) * kMinuteMicros);
        }
    }
    if (!soonest) return std::nullopt;
    return jsonkit::DateTime::fromUnixMicros(*soonest);
}

}  // namespace velmarin::sharing
