/*
 * Checks how long to wait before reconnecting and when the attempt count may start over. The delay
 * doubles from one second up to a cap, 30 s in the foreground and 120 s in the background, and is
 * then spread by a random factor. Most checks inject a constant in place of the random source to
 * get exact results.
 */
#include "app/data/reconnect_policy.h"

#include <gtest/gtest.h>

#include <limits>

using namespace velmarin;
using namespace velmarin::data;
using namespace std::chrono_literals;
using startup::AppVisibility;

namespace {

// Replaces the random source with a constant r; the factor that follows is 0.8 + 0.4 * r.
ReconnectPolicy fixed(double r) {
    return ReconnectPolicy([r] { return r; });
}

}  // namespace

TEST(ReconnectPolicy, DoublesToTheCapWithJitterNeverAboveIt) {
    const auto fg = AppVisibility::foreground;
    const auto bg = AppVisibility::background;
    // r = 0.5 is the middle: no jitter.
    const auto mid = fixed(0.5);
    EXPECT_EQ(mid.delayFor(0, fg), 1s);
    EXPECT_EQ(mid.delayFor(4, fg), 16s);
    // Attempt 5 doubles to 32 s, which the foreground cap cuts to 30 s and the background cap
    // leaves alone.
    EXPECT_EQ(mid.delayFor(5, fg), 30s);
    EXPECT_EQ(mid.delayFor(5, bg), 32s);
    EXPECT_EQ(mid.delayFor(6, bg), 64s);
    EXPECT_EQ(mid.delayFor(7, bg), 120s);
    // Negative attempts count as 0; huge ones give the cap, no overflow.
    EXPECT_EQ(mid.delayFor(-3, fg), 1s);
    EXPECT_EQ(mid.delayFor(std::numeric_limits<int64_t>::max(), bg), 120s);
    EXPECT_EQ(mid.delayFor(std::numeric_limits<int64_t>::min(), fg), 1s);
    // The ends of the jitter: 20 % either side below the cap, 80 % to 100 % at it.
    EXPECT_EQ(fixed(0.0).delayFor(0, fg), 800ms);
    EXPECT_EQ(fixed(0.0).delayFor(10, fg), 24s);
    EXPECT_EQ(fixed(0.0).delayFor(10, bg), 96s);
    // The factor is nearly 1.2 here, so the result is cut to the cap a second time, after the
    // jitter.
    EXPECT_EQ(fixed(0.9999999).delayFor(10, fg), 30s);
    // 2 s times 0.8 + 0.4 * 0.75 = 1.1 gives 2200 ms.
    EXPECT_EQ(fixed(0.75).delayFor(1, fg), 2200ms);
    // The factor is 0.9333..., and the result is in whole microseconds.
    EXPECT_EQ(fixed(1.0 / 3.0).delayFor(0, fg), async::Duration(933333));

    // The default source stays within the bounds.
    const ReconnectPolicy& policy = reconnectPolicy();
    // The default source is random, so many draws are checked against the bounds instead of exact
    // values.
    for (int i = 0; i < 200; ++i) {
        const auto d0 = policy.delayFor(-3, fg);
        EXPECT_TRUE(d0 >= 800ms && d0 <= 1200ms) << d0.count();
        const auto d10 = policy.delayFor(10, bg);
        EXPECT_TRUE(d10 >= 96s && d10 <= 120s) << d10.count();
        const auto f10 = policy.delayFor(10, fg);
        EXPECT_TRUE(f10 >= 24s && f10 <= 30s) << f10.count();
    }
}

TEST(ReconnectPolicy, ResetsOnADomainEventOrAfterNinetySeconds) {
    // One microsecond short of 90 s: the limit itself already resets.
    EXPECT_FALSE(ReconnectPolicy::shouldResetOn(StreamEventKind::keepAlive, 89999999us));
    EXPECT_TRUE(ReconnectPolicy::shouldResetOn(StreamEventKind::keepAlive, 90s));
    EXPECT_TRUE(ReconnectPolicy::shouldResetOn(StreamEventKind::domainEvent, 0s));
    EXPECT_EQ(toString(StreamEventKind::keepAlive), "StreamEventKind.keepAlive");
}
