// The wake handlers: envelope wakes over scripted repository calls (the
// comparison, the serial drain chain, withdrawals, log lines); doorbells over
// the real message store and the loopback host.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "app/data/api/api_chat_repository.h"
#include "app/push/tests/notification_fixture.h"
#include "app/push/wake_handlers.h"
#include "test_support/loopback_host.h"
#include "test_support/loopback_host_api.h"
#include "toolkit/async/future.h"
#include "toolkit/async/microtask.h"
#include "toolkit/log/logger.h"
#include "toolkit/net/url.h"

using namespace velmarin;
using namespace velmarin::push;

namespace {

// Scripts the repository side of an EnvelopeWakeHandler. The handler's callbacks capture `this`,
// so the struct must outlive the handler and must not move. Each drain stays open until the test
// calls finish() or fail(), which lets a test look at the state between two drains.
struct Envelopes {
    std::optional<int64_t> cursor;
    std::deque<async::Completer<int64_t>> drains;  // one per drain started
    int running = 0;
    int maxRunning = 0;
    std::vector<std::string> withdrawn;
    bool withdrawFails = false;
    std::vector<std::string> lines;
    std::uint64_t logId = log::subscribe([this](const log::LogRecord& r) {
        if (r.loggerName == "velmarin.push") lines.push_back(r.message);
    });
    ~Envelopes() { log::unsubscribe(logId); }

    EnvelopeWakeHandler handler() {
        return EnvelopeWakeHandler(
            {[this] { return async::Future<std::optional<int64_t>>::ready(cursor); },
             [this] {
                 // Counts up before taking the maximum: a lone drain records 1, and one started
                 // while another is open records 2.
                 maxRunning = std::max(maxRunning, ++running);
                 drains.emplace_back();
                 return drains.back().future();
             }},
            [this](std::string body) {
                // Recorded before the scripted failure, so `withdrawn` lists attempts, failed ones
                // included.
                withdrawn.push_back(body);
                if (withdrawFails)
                    return async::Future<void>::failedWith(std::runtime_error("no native side"));
                return async::Future<void>::ready();
            });
    }
    void finish(int64_t count) {
        // Completing a drain may start the next one, which changes both `running` and the deque.
        // So the count goes down and the completer is copied and popped first; otherwise the next
        // drain would look like an overlap.
        --running;
        auto c = drains.front();
        drains.pop_front();
        c.complete(count);
        async::runUntilIdle();
    }
    void fail() {
        --running;
        auto c = drains.front();
        drains.pop_front();
        c.completeErrorWith(std::runtime_error("relay down"));
        async::runUntilIdle();
    }
};

}  // namespace

TEST(EnvelopeWakeHandler, ComparesWithTheStoredCursor) {
    Envelopes e;
    e.cursor = 10;
    auto handler = e.handler();
    // Stored 10 against a wake at 10: equal counts as current, so nothing is drained, yet the
    // generic notification is still withdrawn.
    auto result = async::waitFor(handler.handle({"c1", 10, "sealed"}));
    EXPECT_EQ(result.status, WakeStatus::alreadyCurrent);
    EXPECT_TRUE(e.drains.empty());
    EXPECT_EQ(e.withdrawn, std::vector<std::string>{"sealed"});
    EXPECT_EQ(e.lines.back(), "envelope wake for c1 at 10: alreadyCurrent");

    // Stored 9 is behind 10, so the same handler now drains, and the 2 passed to finish() comes
    // back as the count.
    e.cursor = 9;
    auto draining = handler.handle({"c1", 10, std::nullopt});
    async::runUntilIdle();
    ASSERT_EQ(e.drains.size(), 1u);
    e.finish(2);
    auto drained = async::waitFor(draining);
    EXPECT_EQ(drained.status, WakeStatus::delivered);
    EXPECT_EQ(drained.count, 2);
    EXPECT_EQ(e.withdrawn.size(), 1u);  // no sealed body, nothing withdrawn
    EXPECT_EQ(e.lines.back(), "envelope wake for c1 at 10: delivered, 2 new");
}

TEST(EnvelopeWakeHandler, ThreeWakesDrainStrictlyInTurnAndAFailureDoesNotStopTheNext) {
    Envelopes e;
    auto handler = e.handler();
    // No cursor is stored in this test, so none of the three wakes can be answered as current and
    // each needs a drain.
    auto first = handler.handle({"c1", 1, "s1"});
    auto second = handler.handle({"c1", 2, "s2"});
    auto third = handler.handle({"c1", 3, "s3"});
    async::runUntilIdle();
    ASSERT_EQ(e.drains.size(), 1u);
    e.fail();
    // fail() removed its own completer and ran the microtasks, so the one entry here is the second
    // wake's drain, started only after the first had ended.
    ASSERT_EQ(e.drains.size(), 1u);
    e.finish(3);
    ASSERT_EQ(e.drains.size(), 1u);
    // Set after the second wake has withdrawn its body, so only the third withdrawal fails.
    e.withdrawFails = true;
    e.finish(0);
    EXPECT_EQ(e.maxRunning, 1);

    auto r1 = async::waitFor(first);
    EXPECT_EQ(r1.status, WakeStatus::fetchFailed);
    EXPECT_TRUE(r1.error);
    EXPECT_EQ(async::waitFor(second).count, 3);
    EXPECT_EQ(async::waitFor(third).status, WakeStatus::nothingNew);
    // The failed drain keeps its floor notification.
    EXPECT_EQ(e.withdrawn, (std::vector<std::string>{"s2", "s3"}));
    // A cause is logged before the outcome of its wake. The failed withdrawal gets a line of its
    // own and leaves the status at nothingNew.
    const std::vector<std::string> expected = {
        "envelope catch-up failed: relay down",
        "envelope wake for c1 at 1: fetchFailed",
        "envelope wake for c1 at 2: delivered, 3 new",
        "could not withdraw the generic notification: no native side",
        "envelope wake for c1 at 3: nothingNew",
    };
    EXPECT_EQ(e.lines, expected);
}

// ---- Doorbells ----

namespace {

// Declaration order matters: the fake API is installed on `host`, and the repository is built from
// its base URL, so `host` has to come first.
struct Doorbells : ::testing::Test {
    push::testing::NotificationWorld world;
    test::LoopbackHost host;
    test::HostApiFake& fake = test::installHostApi(host);
    std::shared_ptr<data::ApiChatRepository> repo =
        std::make_shared<data::ApiChatRepository>(*net::Url::parse(host.baseUrl()), "tok");
    std::vector<std::string> withdrawn;

    PushWakeHandler handler() {
        return PushWakeHandler(repo, world.db, world.delivery(), [this](std::string body) {
            withdrawn.push_back(body);
            return async::Future<void>::ready();
        });
    }
    // Counting these requests is how the tests tell an answer from the store from one that needed
    // the network.
    std::vector<test::RecordedRequest> fetches() const {
        return host.requests("GET", "/v1/chat/conversations/c1/messages");
    }
};

}  // namespace

TEST_F(Doorbells, FetchDeliverCompareAndWithdraw) {
    // Two messages at seq 6 and 7. The first doorbell, at 7, stores both, which makes 7 the mark
    // that the later doorbells are compared with.
    fake.messages["c1"] = {test::HostApiFake::message("m1", "c1", 6, "a"),
                           test::HostApiFake::message("m2", "c1", 7, "b")};
    auto h = handler();
    auto first = async::waitFor(h.handle({"c1", 7, "sealed-1"}));
    EXPECT_EQ(first.status, WakeStatus::delivered);
    EXPECT_EQ(first.count, 2);
    ASSERT_EQ(fetches().size(), 1u);
    EXPECT_EQ(fetches()[0].param("after_seq"), nullptr);  // nothing stored yet
    EXPECT_EQ(withdrawn, std::vector<std::string>{"sealed-1"});

    // The stored high-water mark answers without a fetch.
    EXPECT_EQ(async::waitFor(h.handle({"c1", 7, "sealed-2"})).status, WakeStatus::alreadyCurrent);
    EXPECT_EQ(fetches().size(), 1u);
    EXPECT_EQ(withdrawn.back(), "sealed-2");

    // A newer seq fetches after the mark; only stored messages come back.
    EXPECT_EQ(async::waitFor(h.handle({"c1", 8, "sealed-3"})).status, WakeStatus::nothingNew);
    ASSERT_EQ(fetches().size(), 2u);
    ASSERT_NE(fetches()[1].param("after_seq"), nullptr);
    EXPECT_EQ(*fetches()[1].param("after_seq"), "7");
    EXPECT_EQ(withdrawn.back(), "sealed-3");
}

TEST_F(Doorbells, AFailedFetchKeepsTheFloorNotification) {
    host.on("GET", "/v1/chat/conversations/c1/messages", test::Reply::status(500));
    auto h = handler();
    auto result = async::waitFor(h.handle({"c1", 3, "sealed"}));
    EXPECT_EQ(result.status, WakeStatus::fetchFailed);
    EXPECT_TRUE(result.error);
    // With no message fetched, nothing takes the place of the generic notification, so it must
    // stay.
    EXPECT_TRUE(withdrawn.empty());
}
