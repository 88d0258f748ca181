// The sending side of one live location share: no timer, clock, storage or
// network of its own. The controller feeds it fixes, ticks and battery
// readings and carries out what it answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/models/place_blocks.h"
#include "toolkit/json/date_time.h"

namespace velmarin::sharing {

using jsonkit::DateTime;
using models::LiveShareBlock;
using models::LiveStopReason;
using models::PlacePrecision;

// Only running lets onFix send. `stop()` leads to stopping, which lasts until the owner calls
// `stopped()`.
enum class ShareState { starting, running, paused, stopping, stopped };

std::string_view stateName(ShareState state);
std::optional<ShareState> stateFromName(std::string_view name);

// One position reading. `time` is more than a label: onFix uses it for expiry, spacing and the
// stale time.
struct ShareFix {
    double latitude = 0;
    double longitude = 0;
    int64_t accuracy = 0;
    DateTime time = DateTime::fromUnixMicros(0);
};

struct SendUpdate {
    LiveShareBlock block;
};
struct SendStop {
    LiveShareBlock block;
};
// Carries no data, and a share answers with it at most once.
struct WarnBattery {};
using ShareAction = std::variant<SendUpdate, SendStop, WarnBattery>;

// The owner sends `startBlock()`, then calls `started()`; fixes fed before that are dropped. After
// carrying out a SendStop it calls `stopped()`.
class SenderShare {
public:
    static constexpr std::chrono::seconds kLifetime{3600};
    // Told to receivers in the start block, while kPeriod sets the stale time. Both are 15 s and
    // should change together, or the announced cadence and the stale time drift apart.
    static constexpr int64_t kCadenceS = 15;
    static constexpr std::chrono::seconds kPeriod{15};
    static constexpr std::chrono::seconds kMinInterval{15};
    static constexpr double kMovedMetres = 25.0;
    // Must stay above kMinInterval, since from this age on a fix is sent whatever the other two
    // limits say.
    static constexpr std::chrono::seconds kRegardless{300};
    // Exclusive, while the warning limit below is inclusive: 15 still warns.
    static constexpr int64_t kStopBelowPercent = 15;
    static constexpr int64_t kWarnUpToPercent = 20;

    SenderShare(PlacePrecision precision, std::string shareId, DateTime now);

    LiveShareBlock startBlock() const;
    void started();
    std::optional<ShareAction> onFix(const ShareFix& fix);
    std::optional<SendStop> onTick(DateTime now);
    std::optional<ShareAction> onBattery(std::optional<int64_t> percent);
    std::optional<SendStop> stop(LiveStopReason reason);
    // Sets the state from wherever the share stands and yields no block, so `stop()` has to come
    // first if receivers are to be told.
    void stopped() { state_ = ShareState::stopped; }

    static DateTime staleAfter(DateTime at);
    static double metresBetween(const ShareFix& a, const ShareFix& b);

    const std::string& shareId() const { return shareId_; }
    DateTime endsAt() const { return endsAt_; }
    PlacePrecision precision() const { return precision_; }
    ShareState state() const { return state_; }
    // The number of the latest update, 0 before the first.
    int64_t seq() const { return seq_; }
    const std::optional<ShareFix>& lastSentFix() const { return lastSentFix_; }
    bool batteryWarned() const { return batteryWarned_; }
    const std::optional<LiveStopReason>& stopReason() const { return stopReason_; }
    // Counts a share that is still starting, but not a paused one.
    bool active() const { return state_ == ShareState::running || state_ == ShareState::starting; }

private:
    std::string shareId_;
    DateTime endsAt_;
    PlacePrecision precision_;
    ShareState state_ = ShareState::starting;
    int64_t seq_ = 0;
    // Set together with `lastSentAt_`. While both are empty, the first fix goes out without a
    // check of distance or time.
    std::optional<ShareFix> lastSentFix_;
    std::optional<DateTime> lastSentAt_;
    bool batteryWarned_ = false;
    // Empty until `stop()` first takes effect.
    std::optional<LiveStopReason> stopReason_;
};

}  // namespace velmarin::sharing
