/*
 * Decides which blocks one live share sends, and when. A share begins in starting, and `started()`
 * opens it for fixes, which onFix either drops or turns into numbered updates. Expiry, a low
 * battery and a direct request meet in `stop()`, which gives out a stop block the first time and
 * nothing after that. Times are compared in microseconds, taken from the fix or the tick handed
 * in.
 */
#include "app/features/location_sharing/live/sender_share.h"

#include <cmath>
#include <numbers>

namespace velmarin::sharing {

namespace {

// Twice the mean radius of 6,371 km, as the haversine formula multiplies by 2R.
constexpr double kEarthDiameterM = 12742000.0;

int64_t micros(std::chrono::seconds s) {
    return std::chrono::duration_cast<std::chrono::microseconds>(s).count();
}

DateTime plus(DateTime t, std::chrono::seconds s) {
    return DateTime::fromUnixMicros(t.unixMicros() + micros(s));
}

}  // namespace

std::string_view stateName(ShareState state) {
    switch (state) {
        case ShareState::starting:
            return "starting";
        case ShareState::running:
            return "running";
        case ShareState::paused:
            return "paused";
        case ShareState::stopping:
            return "stopping";
        case ShareState::stopped:
            return "stopped";
    }
    return "stopped";
}

// Compares against stateName, so the spellings live in one place. A new state must join this list
// too, or its name reads back as none.
std::optional<ShareState> stateFromName(std::string_view name) {
    for (auto s : {ShareState::starting, ShareState::running, ShareState::paused,
                   ShareState::stopping, ShareState::stopped})
        if (stateName(s) == name) return s;
    return std::nullopt;
}

// The end is fixed here, one hour after `now`; no later call moves it.
SenderShare::SenderShare(PlacePrecision precision, std::string shareId, DateTime now)
    : shareId_(std::move(shareId)), endsAt_(plus(now.toUtc(), kLifetime)), precision_(precision) {}

LiveShareBlock SenderShare::startBlock() const {
    return LiveShareBlock::start(shareId_, models::LiveMode::whileOpen, endsAt_, precision_,
                                 kCadenceS);
}

void SenderShare::started() {
    // Does nothing in other states, so a late call can't revive a share that is already stopping.
    if (state_ == ShareState::starting) state_ = ShareState::running;
}

std::optional<ShareAction> SenderShare::onFix(const ShareFix& fix) {
    if (state_ != ShareState::running) return std::nullopt;
    const DateTime t = fix.time.toUtc();
    // The fix's own time serves as the clock: a fix at or after the end answers with a stop, not
    // an update.
    if (auto expired = onTick(t)) return ShareAction(std::move(*expired));
    if (lastSentFix_ && lastSentAt_) {
        const int64_t elapsed = t.unixMicros() - lastSentAt_->unixMicros();
        bool moved;
        if (precision_ == PlacePrecision::precise) {
            // Measured from the last fix sent, not the last one seen, so slow drift adds up: nine
            // steps of 3 m in one direction make 27 m and count as moved. A NaN distance counts as
            // not moved.
            const double m = metresBetween(*lastSentFix_, fix);
            moved = !std::isnan(m) && m >= kMovedMetres;
        } else {
            moved =
                fix.latitude != lastSentFix_->latitude || fix.longitude != lastSentFix_->longitude;
        }
        // 30 m after 10 s sends nothing, and after 15 s it sends. Without movement 200 s sends
        // nothing, but 300 s does.
        if ((elapsed < micros(kMinInterval) || !moved) && elapsed < micros(kRegardless))
            return std::nullopt;
    }
    ++seq_;
    lastSentFix_ = fix;
    lastSentAt_ = t;
    // Throws "coordinate out of range"; the sequence has moved on by then.
    return ShareAction(SendUpdate{LiveShareBlock::update(
        shareId_, seq_, fix.latitude, fix.longitude, fix.accuracy, t, staleAfter(t))});
}

std::optional<SendStop> SenderShare::onTick(DateTime now) {
    if ((state_ == ShareState::running || state_ == ShareState::paused) && !(now < endsAt_))
        return stop(LiveStopReason::expired);
    return std::nullopt;
}

std::optional<ShareAction> SenderShare::onBattery(std::optional<int64_t> percent) {
    if (!percent || state_ == ShareState::stopping || state_ == ShareState::stopped)
        return std::nullopt;
    // 14 stops the share, 15 to 20 warns once, and 21 does nothing. Charging and draining again
    // brings no second warning.
    if (*percent < kStopBelowPercent) {
        if (auto s = stop(LiveStopReason::lowBattery)) return ShareAction(std::move(*s));
        return std::nullopt;
    }
    if (*percent <= kWarnUpToPercent && !batteryWarned_) {
        batteryWarned_ = true;
        return ShareAction(WarnBattery{});
    }
    return std::nullopt;
}

std::optional<SendStop> SenderShare::stop(LiveStopReason reason) {
    // The first reason stands; a second call neither replaces it nor yields another block.
    if (state_ == ShareState::stopping || state_ == ShareState::stopped) return std::nullopt;
    state_ = ShareState::stopping;
    stopReason_ = reason;
    return SendStop{LiveShareBlock::stop(shareId_, reason)};
}

DateTime SenderShare::staleAfter(DateTime at) {
    // Three periods of 15 s: a fix at 12:00:00 goes stale at 12:00:45.
    return plus(at.toUtc(), 3 * kPeriod);
}

double SenderShare::metresBetween(const ShareFix& a, const ShareFix& b) {
    const double rad = std::numbers::pi / 180.0;
    const double dLat = (b.latitude - a.latitude) * rad;
    const double dLon = (b.longitude - a.longitude) * rad;
    const double s1 = std::sin(dLat / 2);
    const double s2 = std::sin(dLon / 2);
    // Haversine formula. Rounding can lift `h` just above 1 for opposite points, and the arcsine
    // is then NaN, which onFix allows for.
    const double h = s1 * s1 + std::cos(a.latitude * rad) * std::cos(b.latitude * rad) * s2 * s2;
    return kEarthDiameterM * std::asin(std::sqrt(h));
}

}  // namespace velmarin::sharing
