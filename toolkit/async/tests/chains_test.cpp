/*
 * Checks how jobs are queued, chained and shared, using a fake clock so that time moves when a
 * test advances it. Jobs append to a log around a delay; the tests start several, advance the
 * clock, run the main loop until idle, then compare the log and the futures. The log shows order
 * and overlap, while the futures show who receives a result or an error.
 */
#include "toolkit/async/chains.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/async/clock.h"
#include "toolkit/async/microtask.h"
#include "toolkit/log/logger.h"

namespace velmarin::async {
namespace {

using namespace std::chrono_literals;

// A job that logs its start and end around a fake-clock delay, then
// succeeds or fails.
Future<int> job(FakeClock* clock, std::vector<std::string>* log, int id, Duration d, bool fail) {
    log->push_back("start " + std::to_string(id));
    co_await delay(*clock, d);
    log->push_back("end " + std::to_string(id));
    if (fail) throw std::runtime_error("job " + std::to_string(id) + " failed");
    co_return id * 10;
}

TEST(SerialChain, RunsInOrderAndFailuresReachOnlyTheirCaller) {
    FakeClock clock;
    SerialChain chain;
    std::vector<std::string> log;
    auto j = [&](int id, Duration d, bool fail) {
        // The inner lambda may run after `j` has returned, so it copies the parameters and takes
        // just the test's own locals by reference.
        return chain.run([&clock, &log, id, d, fail] { return job(&clock, &log, id, d, fail); });
    };
    auto a = j(1, 5s, false);
    auto b = j(2, 1s, true);
    auto c = j(3, 1s, false);
    // With no co_await this lambda is a plain function, not a coroutine, so the exception leaves
    // the call itself instead of arriving in a returned future. The chain has to catch it and
    // still start job 5.
    auto d = chain.run([&]() -> Future<void> {
        log.push_back("sync throw");
        throw std::runtime_error("before any await");
    });
    auto e = j(5, 0s, false);
    runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"start 1"})) << "later jobs must wait";
    // The delays add up to 5 + 1 + 1 + 0 = 7 seconds, so one 10-second advance covers the whole
    // chain, each delay starting when the job before it has ended.
    clock.advance(10s);
    runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"start 1", "end 1", "start 2", "end 2", "start 3",
                                             "end 3", "sync throw", "start 5", "end 5"}));
    EXPECT_EQ(*a.peek(), 10);
    EXPECT_EQ(log::describeException(b.error()), "job 2 failed");
    EXPECT_EQ(*c.peek(), 30);
    EXPECT_TRUE(d.hasError());
    EXPECT_EQ(*e.peek(), 50);
    // Two of the jobs failed, yet the chain still counts as idle once the last one has ended.
    EXPECT_TRUE(chain.idle().isReady());
}

TEST(TailChain, NeverFailsAndReportsEachFailure) {
    FakeClock clock;
    TailChain tail;
    std::vector<std::string> log;
    std::vector<std::string> errors;
    auto onError = [&](std::exception_ptr e) { errors.push_back(log::describeException(e)); };
    auto a = tail.append([&] { return job(&clock, &log, 1, 2s, true); }, onError);
    auto b = tail.append([&] { return job(&clock, &log, 2, 1s, false); }, onError);
    clock.advance(5s);
    runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"start 1", "end 1", "start 2", "end 2"}));
    EXPECT_EQ(errors, (std::vector<std::string>{"job 1 failed"}));
    // Job 1 failed, but its error went to `onError`; the future from `append` completes normally.
    EXPECT_TRUE(a.hasValue());
    EXPECT_TRUE(b.hasValue());
}

TEST(SingleFlight, SharesTheRunInFlightAndStartsAfreshAfterwards) {
    FakeClock clock;
    SingleFlight<int> flight;
    std::vector<std::string> log;
    int runs = 0;
    bool fail = true;
    auto call = [&] {
        return flight.run([&] {
            ++runs;
            return job(&clock, &log, runs, 1s, fail);
        });
    };
    auto a = call();
    auto b = call();
    EXPECT_TRUE(a.sameAs(b));
    EXPECT_TRUE(flight.inFlight());
    clock.advance(1s);
    runUntilIdle();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(log::describeException(a.error()), "job 1 failed");
    EXPECT_EQ(log::describeException(b.error()), "job 1 failed");
    EXPECT_FALSE(flight.inFlight());

    fail = false;
    // The failed run is over, so this starts a second one: `runs` becomes 2 and the result is 2 *
    // 10 = 20.
    auto c = call();
    EXPECT_FALSE(c.sameAs(a));
    clock.advance(1s);
    runUntilIdle();
    EXPECT_EQ(*c.peek(), 20);

    // A job that fails before suspending does not stick in flight.
    auto sync = flight.run([]() -> Future<int> { throw std::runtime_error("no"); });
    // Checked without running the loop: the throw comes straight out of the lambda, and `run` must
    // already have turned it into a failed future.
    EXPECT_TRUE(sync.hasError());
    EXPECT_FALSE(flight.inFlight());
}

TEST(KeyedSingleFlight, KeysAreIndependent) {
    FakeClock clock;
    KeyedSingleFlight<std::string, int> flights;
    std::vector<std::string> log;
    int runs = 0;
    auto call = [&](const std::string& key) {
        return flights.run(key, [&] { return job(&clock, &log, ++runs, 1s, false); });
    };
    auto a1 = call("a");
    auto a2 = call("a");
    auto b = call("b");
    EXPECT_TRUE(a1.sameAs(a2));
    EXPECT_FALSE(a1.sameAs(b));
    clock.advance(1s);
    runUntilIdle();
    // The second call for "a" joins the first and leaves the counter alone, so "b" gets id 2 and
    // yields 20.
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(*a2.peek(), 10);
    EXPECT_EQ(*b.peek(), 20);
    EXPECT_FALSE(flights.inFlight("a"));
}

}  // namespace
}  // namespace velmarin::async
