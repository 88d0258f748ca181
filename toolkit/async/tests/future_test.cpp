/*
 * Pins down how futures, completers and the microtask queue behave on the thread that runs the
 * loop. Coroutines such as record and consume await futures and write into vectors or counters
 * owned by the test body, and the tests then drive the queue with runUntilIdle, runUntil or
 * waitFor. Checks placed before that call show what must not happen inline, and checks after it
 * show the outcome. The coroutines hold plain pointers to those locals, so they have to finish
 * before the test returns.
 */
#include "toolkit/async/future.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <string>
#include <thread>
#include <vector>

#include "toolkit/async/microtask.h"
#include "toolkit/async/worker.h"
#include "toolkit/log/logger.h"

namespace velmarin::async {
namespace {

// Taking `in` by value gives the coroutine frame its own handle across the suspension. An error in
// `in` is rethrown by co_await and, as nothing catches it here, becomes the error of the returned
// future.
Future<int> addOne(Future<int> in) {
    co_return co_await in + 1;
}

// Turns either outcome into text: 41 awaited as "a" gives "a=41", a runtime_error("boom") gives
// "a!boom". The exception is caught here, so the returned future completes with success even when
// `in` fails.
Future<void> record(Future<int> in, std::vector<std::string>* out, std::string who) {
    try {
        int v = co_await in;
        out->push_back(who + "=" + std::to_string(v));
    } catch (const std::exception& e) {
        out->push_back(who + "!" + e.what());
    }
}

TEST(Future, SharedByAwaitersAndNeverResumedInline) {
    Completer<int> c;
    std::vector<std::string> seen;
    auto a = record(c.future(), &seen, "a");
    auto b = record(c.future(), &seen, "b");
    c.complete(41);
    EXPECT_TRUE(seen.empty()) << "awaiters must resume from the microtask queue";
    EXPECT_FALSE(a.isReady());
    runUntilIdle();
    EXPECT_EQ(seen, (std::vector<std::string>{"a=41", "b=41"}));
    EXPECT_TRUE(a.isReady() && b.isReady());

    // Awaiting an already completed future also goes through the queue.
    auto late = addOne(c.future());
    EXPECT_FALSE(late.isReady());
    runUntilIdle();
    ASSERT_NE(late.peek(), nullptr);
    EXPECT_EQ(*late.peek(), 42);
}

TEST(Future, ExceptionsReachEveryAwaiterThroughChains) {
    Completer<int> c;
    std::vector<std::string> seen;
    // Two coroutines that do not catch sit between the completer and `chained`, which then has two
    // awaiters of its own, so one error must pass through the chain and reach both.
    auto chained = addOne(addOne(c.future()));
    auto a = record(chained, &seen, "a");
    auto b = record(chained, &seen, "b");
    c.completeErrorWith(std::runtime_error("boom"));
    runUntilIdle();
    EXPECT_EQ(seen, (std::vector<std::string>{"a!boom", "b!boom"}));
    EXPECT_TRUE(chained.hasError());
    // An error settles the completer just as a value does, so completing it again is refused.
    EXPECT_THROW(c.complete(1), std::logic_error);

    // Rethrowing a null exception_ptr is undefined behaviour, so a future failed with one must
    // still end in an error that can be described.
    auto empty = addOne(Future<int>::failed(nullptr));
    runUntilIdle();
    EXPECT_EQ(log::describeException(empty.error()), "failed without an error");
}

TEST(Future, AbandonedCompleterFailsItsAwaiters) {
    std::vector<std::string> seen;
    Future<void> waiting;
    {
        Completer<int> c;
        waiting = record(c.future(), &seen, "a");
    }
    runUntilIdle();
    ASSERT_EQ(seen.size(), 1u);
    // Only the prefix is compared: "a!" proves that record caught an exception, and the wording
    // stays free to change.
    EXPECT_EQ(seen[0].substr(0, 2), "a!");
    EXPECT_TRUE(waiting.isReady());
}

// Counts the copies made of it; moves are free.
struct Counted {
    Counted() = default;
    explicit Counted(int* copies) : copies(copies) {}
    // Copying increments through the pointer, so a default-constructed Counted, whose pointer is
    // null, may only be moved.
    Counted(const Counted& other) : copies(other.copies) { ++*copies; }
    Counted(Counted&&) noexcept = default;
    // With assignment deleted, a result can change hands only by construction, so no transfer
    // escapes the count.
    Counted& operator=(const Counted&) = delete;
    Counted& operator=(Counted&&) = delete;
    int* copies = nullptr;
};

Future<Counted> produce(int* copies) {
    co_return Counted(copies);
}

Future<void> consume(Future<Counted> shared, int* copies, int* seen) {
    // Nobody else holds this future, so its value can be moved out. `shared` below is also held by
    // the test and the other consumer, so awaiting it has to copy.
    Counted fromTemporary = co_await produce(copies);
    *seen += fromTemporary.copies == copies;
    Counted fromShared = co_await shared;
    *seen += fromShared.copies == copies;
}

TEST(Future, TheLastHolderOfAResultTakesItAndSharersCopyIt) {
    int copies = 0;
    int seen = 0;
    auto shared = produce(&copies);
    auto a = consume(shared, &copies, &seen);
    auto b = consume(shared, &copies, &seen);
    runUntil([&] { return a.isReady() && b.isReady(); });
    EXPECT_TRUE(a.hasValue() && b.hasValue());
    // Two consumers with two matching pointers each: 2 * 2 = 4. A value that had been moved out
    // before reaching an awaiter would not be noticed by the copy count alone.
    EXPECT_EQ(seen, 4);
    EXPECT_EQ(copies, 2) << "only the two awaiters of the shared future copy";
    ASSERT_NE(shared.peek(), nullptr);
    EXPECT_EQ(shared.peek()->copies, &copies) << "a shared result stays readable";

    copies = 0;
    EXPECT_EQ(waitFor(produce(&copies)).copies, &copies);
    EXPECT_EQ(copies, 0) << "waiting for a temporary moves its value out";
    // The first wait copies because `kept` still owns the result, raising the count from 0 to 1.
    // The second gives up the last handle and moves, so the count stays at 1.
    auto kept = produce(&copies);
    EXPECT_EQ(waitFor(kept).copies, &copies);
    EXPECT_EQ(waitFor(std::move(kept)).copies, &copies);
    EXPECT_EQ(copies, 1) << "a future still held elsewhere is copied from";
}

TEST(Future, MicrotasksRunInFifoOrderAndBeforeTimers) {
    std::vector<std::string> order;
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 0,
        [](gpointer p) -> gboolean {
            auto* o = static_cast<std::vector<std::string>*>(p);
            // Drains the microtasks when the callback's scope ends, before the loop can dispatch
            // the next source. That puts "micro-from-timer1" ahead of "timer2" although both
            // timers are due at once.
            DrainOnExit drain;
            o->push_back("timer1");
            scheduleMicrotask([o] { o->push_back("micro-from-timer1"); });
            return G_SOURCE_REMOVE;
        },
        &order, nullptr);
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 0,
        [](gpointer p) -> gboolean {
            static_cast<std::vector<std::string>*>(p)->push_back("timer2");
            return G_SOURCE_REMOVE;
        },
        &order, nullptr);
    scheduleMicrotask([&] {
        order.push_back("m1");
        // Scheduled while m2 is already waiting, so it lands behind it: m1, m2, m3.
        scheduleMicrotask([&] { order.push_back("m3"); });
    });
    scheduleMicrotask([&] { order.push_back("m2"); });
    runUntil([&] { return order.size() == 6; });
    EXPECT_EQ(order, (std::vector<std::string>{"m1", "m2", "m3", "timer1", "micro-from-timer1",
                                               "timer2"}));
}

TEST(Future, DetachLogsUnhandledErrorsAtWarning) {
    std::vector<std::string> lines;
    auto id = log::subscribe([&](const log::LogRecord& r) {
        if (r.level == log::Level::warning) lines.push_back("[" + r.loggerName + "] " + r.message);
    });
    detach(Future<void>::failedWith(std::runtime_error("disk full")), "the upkeep");
    detach(Future<int>::ready(3), "fine work");
    runUntilIdle();
    // The subscriber captures `lines` by reference and must be gone before that vector is.
    log::unsubscribe(id);
    EXPECT_EQ(
        lines,
        (std::vector<std::string>{"[velmarin.async] unhandled error in the upkeep: disk full"}));
}

TEST(Future, RunOnWorkerResumesOnTheLoopWithValueOrError) {
    const auto loop = std::this_thread::get_id();
    auto value = runOnWorker([loop] {
        EXPECT_NE(std::this_thread::get_id(), loop);
        return std::string("done");
    });
    auto failure = runOnWorker([]() -> int { throw std::runtime_error("bad page"); });
    auto nothing = runOnWorker([] {});
    std::thread::id resumedOn;
    std::string got;
    // The lambda captures nothing on purpose: captures would live in the closure, a temporary
    // destroyed at the end of this statement, while parameters are copied into the coroutine frame
    // and survive the suspension.
    auto awaiting = [](Future<std::string> f, std::thread::id* on,
                       std::string* out) -> Future<void> {
        *out = co_await f;
        *on = std::this_thread::get_id();
    }(value, &resumedOn, &got);
    // Waits for the futures themselves, since the loop can be idle while a pool thread is still
    // working.
    runUntil([&] { return awaiting.isReady() && failure.isReady() && nothing.isReady(); });
    EXPECT_EQ(got, "done");
    EXPECT_EQ(resumedOn, loop);
    ASSERT_TRUE(failure.hasError());
    EXPECT_EQ(log::describeException(failure.error()), "bad page");
    EXPECT_TRUE(nothing.hasValue());
}

}  // namespace
}  // namespace velmarin::async
