/*
 * Tests timers, delays, object lifetimes and future combinators, mostly on a fake clock whose
 * `advance` fires due timers and resumes the coroutines waiting on them. One test uses the system
 * clock and the real main loop instead. Several tests also count pending timers, since a cancelled
 * or finished operation must not leave one behind.
 */
#include "toolkit/async/clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/async/combinators.h"
#include "toolkit/async/lifetime.h"
#include "toolkit/async/microtask.h"

namespace velmarin::async {
namespace {

using namespace std::chrono_literals;

TEST(FakeClock, AdvanceFiresDueTimersInOrderAtTheirOwnTime) {
    FakeClock clock;
    const WallTime start = clock.now();
    std::vector<std::string> fired;
    auto at = [&](const char* name) {
        // `name` is copied because it is a parameter of `at` and is gone when the timer fires.
        // Dividing by 1s gives a whole number of seconds since the start.
        return [&, name] {
            fired.push_back(std::string(name) + "@" + std::to_string((clock.now() - start) / 1s));
        };
    };
    Timer late = clock.startTimer(30s, at("late"));
    Timer first = clock.startTimer(10s, at("first"));
    Timer tie = clock.startTimer(10s, at("tie"));
    Timer cancelled = clock.startTimer(5s, at("cancelled"));
    // The inner timer is due at 15 + 5 = 20, before the advance ends at 25. Its handle is released
    // because a Timer that is dropped cancels itself, as `dropped` shows below.
    Timer chained = clock.startTimer(15s, [&] {
        fired.push_back("chained@15");
        // Falls due inside the same advance, so it fires in it.
        clock.startTimer(5s, at("inner")).release();
    });
    Timer every = clock.startPeriodic(12s, at("tick"));
    cancelled.cancel();
    { Timer dropped = clock.startTimer(1s, at("dropped")); }
    // The two timers at 10 fire in the order they were started, and the periodic one fires at 12
    // and 24. `late`, due at 30, stays pending.
    clock.advance(25s);
    EXPECT_EQ(fired, (std::vector<std::string>{"first@10", "tie@10", "tick@12", "chained@15",
                                               "inner@20", "tick@24"}));
    EXPECT_EQ(clock.now() - start, 25s);
    EXPECT_TRUE(late.isActive());
    EXPECT_FALSE(first.isActive());
    every.cancel();
    clock.advance(10s);
    EXPECT_EQ(fired.back(), "late@30");
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

// The token and the name are taken by value so that they live in the coroutine frame across the
// await; the clock and `out` must outlive the coroutine.
Future<void> waitThenNote(Clock& clock, Duration d, CancellationToken token,
                          std::vector<std::string>* out, std::string name) {
    try {
        co_await delay(clock, d, token);
        out->push_back(name + " done");
    } catch (const CancelledError&) {
        out->push_back(name + " cancelled");
    }
}

TEST(FakeClock, DelayCompletesOrIsCancelled) {
    FakeClock clock;
    CancellationSource source;
    std::vector<std::string> out;
    auto a = waitThenNote(clock, 60s, {}, &out, "clear");
    auto b = waitThenNote(clock, 60s, source.token(), &out, "other");
    clock.advance(59s);
    EXPECT_TRUE(out.empty());
    source.cancel();
    runUntilIdle();
    EXPECT_EQ(out, (std::vector<std::string>{"other cancelled"}));
    // No loop run follows: `advance` itself must resume the waiting coroutine. The total is now
    // exactly 60 seconds.
    clock.advance(1s);
    EXPECT_EQ(out, (std::vector<std::string>{"other cancelled", "clear done"}));
    EXPECT_EQ(clock.pendingTimers(), 0u);

    // The token is already cancelled, so the wait ends without the clock moving.
    auto c = waitThenNote(clock, 1s, source.token(), &out, "already");
    runUntilIdle();
    EXPECT_EQ(out.back(), "already cancelled");
}

TEST(SystemClock, TimersFireOnTheMainLoopAndCanBeCancelled) {
    auto clock = Clock::system();
    std::vector<std::string> fired;
    Timer cancelled = clock->startTimer(1ms, [&] { fired.push_back("cancelled"); });
    Timer kept = clock->startTimer(2ms, [&] {
        fired.push_back("kept");
        scheduleMicrotask([&] { fired.push_back("its microtask"); });
    });
    cancelled.cancel();
    // `runUntil` drains microtasks after each loop iteration and before testing the condition, so
    // the microtask queued by `kept` has run by the time this returns.
    runUntil([&] { return !kept.isActive(); });
    EXPECT_EQ(fired, (std::vector<std::string>{"kept", "its microtask"}));
}

// An object whose coroutine must stop touching it once it is disposed.
struct Poller : std::enable_shared_from_this<Poller> {
    Clock& clock;
    Lifetime lifetime;
    int polls = 0;
    explicit Poller(Clock& c) : clock(c) {}

    // A weak pointer keeps the sleeping coroutine from extending the object's life. The clock is
    // passed separately because the delay needs it even when the object is gone.
    static Future<void> run(std::weak_ptr<Poller> weak, Clock* clock) {
        for (;;) {
            co_await delay(*clock, 1s);
            // The strong reference lasts for one pass of the loop and is released before the next
            // delay. Both checks matter: the object may be destroyed, or still be held by someone
            // but disposed.
            auto self = weak.lock();
            if (!self || !self->lifetime.mounted()) co_return;
            ++self->polls;
        }
    }
};

TEST(Lifetime, CoroutinesStopAfterDisposalAndOwnedTimersAreCancelled) {
    FakeClock clock;
    auto poller = std::make_shared<Poller>(clock);
    auto loop = Poller::run(poller, &clock);
    int ownedFired = 0;
    // Due at 5 seconds. Disposal comes at 3 and the clock later reaches 6, so the timer would fire
    // if `dispose` did not cancel it.
    poller->lifetime.own(clock.startTimer(5s, [&] { ++ownedFired; }));
    std::vector<int> disposed;
    poller->lifetime.onDispose([&] { disposed.push_back(1); });
    poller->lifetime.onDispose([&] { disposed.push_back(2); });
    clock.advance(3s);
    EXPECT_EQ(poller->polls, 3);
    poller->lifetime.dispose();
    EXPECT_EQ(disposed, (std::vector<int>{2, 1}));
    clock.advance(3s);
    EXPECT_EQ(poller->polls, 3);
    EXPECT_EQ(ownedFired, 0);
    // The delay pending at disposal still ran out at 4 seconds; the coroutine then saw the object
    // unmounted and returned.
    EXPECT_TRUE(loop.isReady());

    // Same with the object gone altogether.
    auto other = std::make_shared<Poller>(clock);
    auto otherLoop = Poller::run(other, &clock);
    other.reset();
    clock.advance(2s);
    EXPECT_TRUE(otherLoop.isReady());
}

TEST(Combinators, TimeoutsFailLateOperationsAndLeaveNoTimerBehind) {
    FakeClock clock;
    Completer<int> slow, quick;
    auto late = withTimeout(clock, slow.future(), 3500ms);
    auto inTime = withTimeout(clock, quick.future(), 3500ms);
    quick.complete(7);
    runUntilIdle();
    // The one timer left belongs to `slow`.
    EXPECT_EQ(clock.pendingTimers(), 1u) << "the finished operation's timer is gone";
    // Stops one millisecond short of the 3500 ms limit, so the next step lands exactly on it.
    clock.advance(3499ms);
    EXPECT_FALSE(late.isReady());
    clock.advance(1ms);
    ASSERT_TRUE(late.hasError());
    EXPECT_THROW(std::rethrow_exception(late.error()), TimeoutError);
    EXPECT_EQ(*inTime.peek(), 7);
    slow.complete(1);  // too late: changes nothing
    runUntilIdle();
    EXPECT_TRUE(late.hasError());

    Completer<void> failing;
    auto failed = withTimeout(clock, failing.future(), 1s);
    // The operation's own error must come through before the limit, and its timer must go as well.
    failing.completeErrorWith(std::runtime_error("refused"));
    runUntilIdle();
    ASSERT_TRUE(failed.hasError());
    EXPECT_THROW(std::rethrow_exception(failed.error()), std::runtime_error);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(Combinators, WhenAllKeepsOrderAndFails) {
    Completer<int> a, b;
    auto both = whenAll(std::vector<Future<int>>{a.future(), b.future()});
    // Completed in reverse, yet the result below follows the input order, {1, 2}.
    b.complete(2);
    runUntilIdle();
    EXPECT_FALSE(both.isReady());
    a.complete(1);
    runUntilIdle();
    EXPECT_EQ(*both.peek(), (std::vector<int>{1, 2}));

    Completer<void> c, d;
    auto broken = whenAll(std::vector<Future<void>>{c.future(), d.future()});
    d.completeErrorWith(std::runtime_error("second failed"));
    c.complete();
    runUntilIdle();
    EXPECT_TRUE(broken.hasError());
    // With nothing to wait for, the result is ready at once, without running the loop.
    EXPECT_TRUE(whenAll(std::vector<Future<int>>{}).isReady());
}

}  // namespace
}  // namespace velmarin::async
