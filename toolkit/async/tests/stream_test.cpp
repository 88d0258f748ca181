/*
 * Covers how stream controllers buffer, broadcast, cancel and finish, seen as short strings in the
 * order the callbacks ran. Values become their digits, errors become "error:" plus their text, and
 * the end becomes "done". Sending only queues an event, so tests send, drain with runUntilIdle and
 * then compare.
 */
#include "toolkit/async/stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/async/microtask.h"
#include "toolkit/log/logger.h"

namespace velmarin::async {
namespace {

// The callbacks capture `this`, so a recorder must not move or die while its subscription can
// still deliver. The tests declare it before the subscription, which is therefore destroyed first.
struct Recorder {
    std::vector<std::string> events;
    Subscription listen(const Stream<int>& s, bool cancelOnError = false) {
        return s.listen([this](const int& v) { events.push_back(std::to_string(v)); },
                        [this](std::exception_ptr e) {
                            events.push_back("error:" + log::describeException(e));
                        },
                        [this] { events.push_back("done"); }, cancelOnError);
    }
};

TEST(Stream, AListenHookWithTheControllerDoesNotKeepTheStreamAlive) {
    // A probe for the hook's lifetime: once the local pointer is reset, the hook's capture is the
    // sole owner, so `held` expires exactly when the hook is destroyed.
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> held = token;
    {
        StreamController<int> producer;
        producer.setOnListenWith([token](StreamController<int>) {});
        token.reset();
    }
    EXPECT_TRUE(held.expired()) << "a stream nobody listened to went away with its hook";

    Stream<int> stream;
    {
        StreamController<int> producer;
        // The hook gets the controller as an argument. Capturing it instead would make the
        // stream's state own a hook that owns the state, a cycle that is never freed. `producer`
        // is gone by the time of the listen, yet `live` still works.
        producer.setOnListenWith([](StreamController<int> live) {
            live.add(7);
            live.close();
        });
        stream = producer.stream();
    }
    Recorder r;
    auto sub = r.listen(stream);
    runUntilIdle();
    EXPECT_EQ(r.events, (std::vector<std::string>{"7", "done"}));
}

TEST(Stream, SingleSubscriptionBuffersUntilListenedAndOnlyOnce) {
    StreamController<int> controller;
    int listens = 0;
    controller.setOnListen([&] { ++listens; });
    controller.add(1);
    controller.addError(std::make_exception_ptr(std::runtime_error("lost packet")));
    controller.add(2);
    controller.close();
    Recorder r;
    auto sub = r.listen(controller.stream());
    EXPECT_EQ(listens, 1);
    EXPECT_TRUE(r.events.empty()) << "delivery is asynchronous";
    runUntilIdle();
    EXPECT_EQ(r.events, (std::vector<std::string>{"1", "error:lost packet", "2", "done"}));
    EXPECT_FALSE(sub.isActive());
    // The single subscription stays used up even after it has ended with "done".
    EXPECT_THROW(r.listen(controller.stream()), std::logic_error);
    EXPECT_THROW(controller.add(3), std::logic_error);
}

TEST(Stream, BroadcastDeliversToCurrentListenersOnly) {
    auto controller = StreamController<int>::broadcast();
    controller.add(0);  // nobody listens: dropped
    Recorder a, b;
    auto subA = a.listen(controller.stream());
    controller.add(1);
    // `b` joins after 1 was sent but before anything is delivered. It still misses 1, so the
    // receivers of an event are settled when it is added, not when the queue runs.
    auto subB = b.listen(controller.stream());
    controller.add(2);
    controller.close();
    runUntilIdle();
    EXPECT_EQ(a.events, (std::vector<std::string>{"1", "2", "done"}));
    EXPECT_EQ(b.events, (std::vector<std::string>{"2", "done"}));
    Recorder late;
    auto subLate = late.listen(controller.stream());
    runUntilIdle();
    // Listening to a closed broadcast replays no values but still reports the end, so a late
    // listener is not left waiting.
    EXPECT_EQ(late.events, (std::vector<std::string>{"done"}));
}

TEST(Stream, CancelStopsEvenQueuedEventsAndRunsTheCancelHook) {
    // Each case sends 1, an error "x" and 2, then lists what may arrive and how often the cancel
    // hook runs. With cancelOnError the error itself is still delivered, and only the 2 after it
    // is dropped.
    struct Case {
        const char* name;
        bool broadcast;
        bool cancelOnError;
        bool cancelInHandler;
        std::vector<std::string> expected;
        int cancels;
    };
    const std::vector<Case> cases = {
        {"cancel before delivery", false, false, false, {}, 1},
        {"cancel on error", false, true, false, {"1", "error:x"}, 1},
        {"cancel inside a handler", true, false, true, {"1"}, 1},
        {"errors do not cancel", true, false, false, {"1", "error:x", "2"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamController<int> controller(c.broadcast);
        int cancels = 0;
        controller.setOnCancel([&] { ++cancels; });
        std::vector<std::string> events;
        // Declared before the listen so that the value handler can name it. Delivery is
        // asynchronous, so the assignment is done before the handler first runs.
        Subscription sub;
        sub = controller.stream().listen(
            [&](const int& v) {
                events.push_back(std::to_string(v));
                if (c.cancelInHandler) sub.cancel();
            },
            [&](std::exception_ptr e) { events.push_back("error:" + log::describeException(e)); },
            {}, c.cancelOnError);
        controller.add(1);
        controller.addError(std::make_exception_ptr(std::runtime_error("x")));
        controller.add(2);
        // All three events are already queued here, and none of them may be delivered any more.
        if (c.name == std::string("cancel before delivery")) sub.cancel();
        runUntilIdle();
        EXPECT_EQ(events, c.expected);
        EXPECT_EQ(cancels, c.cancels);
        // Only cases that expect a cancel require the listener to be gone; for the others the
        // condition is false whatever hasListener returns.
        EXPECT_FALSE(controller.hasListener() && c.cancels == 1);
    }
}

TEST(Stream, FirstTakesTheFirstValueOrFails) {
    StreamController<int> values;
    auto first = values.stream().first();
    values.add(7);
    values.add(8);
    runUntilIdle();
    ASSERT_TRUE(first.hasValue());
    EXPECT_EQ(*first.peek(), 7);
    // Taking 7 ends the subscription, so the 8 already sent has no receiver.
    EXPECT_FALSE(values.hasListener());

    StreamController<int> empty;
    auto none = empty.stream().first();
    empty.close();
    runUntilIdle();
    ASSERT_TRUE(none.hasError());
    EXPECT_THROW(std::rethrow_exception(none.error()), NoElementError);

    // The producer going away fails the waiter instead of leaving it hanging.
    Future<int> orphan;
    {
        StreamController<int> gone;
        orphan = gone.stream().first();
    }
    runUntilIdle();
    EXPECT_TRUE(orphan.hasError());
}

TEST(Stream, AProducerThatGoesAwayStillDeliversWhatItSent) {
    Recorder r;
    Subscription sub;
    {
        StreamController<int> gone;
        sub = r.listen(gone.stream());
        gone.add(1);
        gone.addError(std::make_exception_ptr(std::runtime_error("x")));
        // Closing before the scope ends is what yields a normal "done" after the queued 1 and
        // error, although the controller is gone before the first delivery.
        gone.close();
    }
    runUntilIdle();
    EXPECT_EQ(r.events, (std::vector<std::string>{"1", "error:x", "done"}));
    EXPECT_FALSE(sub.isActive());
}

}  // namespace
}  // namespace velmarin::async
