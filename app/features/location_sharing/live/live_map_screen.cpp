#include "app/features/location_sharing/live/live_map_screen.h"

#include <algorithm>

#include "app/features/location_sharing/display_title.h"
#include "toolkit/log/logger.h"

namespace velmarin::sharing {
namespace {

constexpr int64_t kMinuteMicros = 60'000'000;

bool drawable(const ReceivedShare& share, jsonkit::DateTime now) {
    return share.drawAt(now) != LiveDraw::hidden && share.latest && share.latest->lat() &&
           share.latest->lon();
}

struct GateAnswer {
    bool failed = false;
    std::optional<SharingBlock> block;
};

// A failing gate is logged and counts as a block.
async::Future<GateAnswer> askGate(const LiveStartSteps& steps,
                                  const models::Conversation& conversation) {
    GateAnswer answer;
    try {
        auto asking = steps.gate(conversation);
        answer.block = co_await asking;
    } catch (const std::exception& e) {
        log::Logger(LiveShareController::kLogger).warning("live gate failed", e.what());
        answer.failed = true;
    }
    co_return answer;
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

async::Future<LiveStartEnd> runLiveStart(LiveStartSteps steps, l10n::AppLocalizations texts) {
    const std::optional<models::Conversation> conversation = steps.conversation();
    if (!conversation) co_return LiveStartEnd::noConversation;

    auto first = askGate(steps, *conversation);
    const GateAnswer asked = co_await first;
    if (asked.failed) co_return LiveStartEnd::blocked;
    if (!steps.shown()) co_return LiveStartEnd::gone;
    std::optional<SharingBlock> answer = asked.block;

    if (answer == SharingBlock::consent) {
        auto disclosing = steps.disclose(displayTitle(*conversation));
        const bool agreed = co_await disclosing;
        if (!steps.shown()) co_return LiveStartEnd::gone;
        if (!agreed) co_return LiveStartEnd::declined;
        auto recording = steps.recordConsent();
        co_await recording;
        if (!steps.shown()) co_return LiveStartEnd::gone;
        auto second = askGate(steps, *conversation);
        const GateAnswer again = co_await second;
        if (again.failed) co_return LiveStartEnd::blocked;
        if (!steps.shown()) co_return LiveStartEnd::gone;
        answer = again.block;
    }

    if (answer == SharingBlock::osGrant) {
        location::OsLocationGrant grant;
        try {
            auto requesting = steps.requestWhenInUse();
            grant = co_await requesting;
        } catch (const std::exception& e) {
            // No answer from the system counts as no access.
            log::Logger(LiveShareController::kLogger).warning("location request failed", e.what());
        }
        if (!steps.shown()) co_return LiveStartEnd::gone;
        if (grant.level == location::OsLocationLevel::none) {
            steps.message(texts.liveMapNoAccess());
            co_return LiveStartEnd::noAccess;
        }
    } else if (answer) {
        co_return LiveStartEnd::blocked;
    }

    auto choosing = steps.choosePrecision();
    const std::optional<models::PlacePrecision> precision = co_await choosing;
    if (!steps.shown()) co_return LiveStartEnd::gone;
    if (!precision) co_return LiveStartEnd::noPrecision;

    auto starting = steps.start(*precision);
    const bool started = co_await starting;
    if (!steps.shown()) co_return started ? LiveStartEnd::started : LiveStartEnd::gone;
    if (!started) {
        steps.message(texts.liveMapBatteryTooLow());
        co_return LiveStartEnd::batteryLow;
    }
    co_return LiveStartEnd::started;
}

}  // namespace velmarin::sharing
