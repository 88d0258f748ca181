// The backoff with which every event-stream owner reconnects.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "app/models/app_visibility.h"
#include "toolkit/async/clock.h"

namespace velmarin::data {

// What arrived on a stream.
enum class StreamEventKind { domainEvent, keepAlive };
// "StreamEventKind.domainEvent", "StreamEventKind.keepAlive".
std::string_view toString(StreamEventKind kind);

class ReconnectPolicy {
public:
    static constexpr auto kInitialDelay = std::chrono::seconds(1);
    static constexpr double kMultiplier = 2.0;
    static constexpr auto kForegroundCap = std::chrono::seconds(30);
    static constexpr auto kBackgroundCap = std::chrono::seconds(120);
    static constexpr double kJitter = 0.2;
    static constexpr auto kResetUptime = std::chrono::seconds(90);

    // Uniform values in [0, 1).
    using Random = std::function<double()>;
    // None: an ordinary (not cryptographic) generator made on first use.
    explicit ReconnectPolicy(Random random = nullptr);

    // 1 s doubling per attempt up to 30 s (background 120 s), varied by up
    // to 20 % either way and never above the cap; negative attempts count
    // as 0, and any attempt, however large, gives the capped delay.
    async::Duration delayFor(int64_t attempt, startup::AppVisibility visibility) const;

    // A domain event, or 90 s of uptime, starts the backoff over.
    static bool shouldResetOn(StreamEventKind kind, async::Duration uptime);

private:
    Random random_;
};

// The one policy every stream owner uses.
const ReconnectPolicy& reconnectPolicy();

}  // namespace velmarin::data
