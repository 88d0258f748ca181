/*
 * Works out how long a stream owner waits before it connects again, and whether its backoff may
 * start over. The caller keeps the attempt count and passes it in; the policy stores only its
 * random source, so one const object serves every owner.
 */
#include "app/data/reconnect_policy.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace velmarin::data {

std::string_view toString(StreamEventKind kind) {
    return kind == StreamEventKind::domainEvent ? "StreamEventKind.domainEvent"
                                                : "StreamEventKind.keepAlive";
}

namespace {

double defaultRandom() {
    static std::mt19937_64 generator{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

}  // namespace

ReconnectPolicy::ReconnectPolicy(Random random)
    : random_(random ? std::move(random) : Random(&defaultRandom)) {}

async::Duration ReconnectPolicy::delayFor(int64_t attempt,
                                          startup::AppVisibility visibility) const {
    using Micros = std::chrono::duration<double, std::micro>;
    const double cap =
        Micros(visibility == startup::AppVisibility::background ? kBackgroundCap : kForegroundCap)
            .count();
    // Past 2^64 s every delay is the cap: no shift, no overflow.
    const int n = static_cast<int>(std::clamp<int64_t>(attempt, 0, 64));
    const double base = Micros(kInitialDelay).count() * std::pow(kMultiplier, n);
    const double d = std::min(base, cap);
    const double r = random_();
    // r in [0, 1) becomes a factor in [-1, 1). Attempt 3 gives d = 8 s, and r = 0.25 makes it 8 +
    // 0.2 * 8 * -0.5 = 7.2 s. At the 30 s cap r = 0.75 would give 33 s, which the clamp brings
    // back to 30.
    const double jittered = std::clamp(d + kJitter * d * (2.0 * r - 1.0), 0.0, cap);
    return async::Duration(static_cast<int64_t>(std::llround(jittered)));
}

bool ReconnectPolicy::shouldResetOn(StreamEventKind kind, async::Duration uptime) {
    return kind == StreamEventKind::domainEvent || uptime >= kResetUptime;
}

const ReconnectPolicy& reconnectPolicy() {
    static const ReconnectPolicy policy;
    return policy;
}

}  // namespace velmarin::data
