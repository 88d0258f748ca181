// The retry queue on a fake clock: when entries are tried, given up,
// removed and published as dropped, and passes that overlap.
#include <gtest/gtest.h>

#include "app/data/api/groups_wire.h"
#include "app/services/groups/group_retry_queue.h"
#include "toolkit/async/microtask.h"

namespace velmarin::groups {
namespace {

using namespace std::chrono_literals;
using K = data::GroupRefusalKind;

// Drives one GroupRetryQueue by hand through a FakeClock and scripted actions. An action goes in
// through run, which tries it at once; a sequencerUnavailable refusal reaches the caller and
// leaves the entry queued. Later passes through retryDue try what is due, and given-up or refused
// entries also arrive on the dropped stream. Tests run the pending microtasks before reading
// dropped. The subscription captures this, so a Fixture must stay where it was built.
struct Fixture {
    std::shared_ptr<async::FakeClock> clock =
        std::make_shared<async::FakeClock>(std::chrono::system_clock::now());  // "10:00"
    std::shared_ptr<GroupRetryQueue> queue = std::make_shared<GroupRetryQueue>(clock);
    std::vector<GroupRetryQueue::Dropped> dropped;
    async::Subscription sub = queue->dropped().listen(
        [this](const GroupRetryQueue::Dropped& d) { dropped.push_back(d); });

    // An action that fails with each outcome in turn (none: success), and
    // counts its tries.
    struct Scripted {
        // Must not be empty, because tries past the end repeat the last outcome: with one entry,
        // tries 1, 2 and 3 all end the same way.
        std::vector<std::optional<K>> outcomes;
        int tries = 0;
    };
    GroupRetryQueue::Action action(std::shared_ptr<Scripted> s) {
        return [s]() -> async::Future<void> {
            const std::size_t i = static_cast<std::size_t>(s->tries++);
            const auto outcome = i < s->outcomes.size() ? s->outcomes[i] : s->outcomes.back();
            if (!outcome) return async::Future<void>::ready();
            // Kind other stands for a failure that is no GroupRefusal at all, so the queue sees a
            // plain exception.
            if (*outcome == K::other)
                return async::Future<void>::failedWith(std::runtime_error("network down"));
            return async::Future<void>::failedWith(data::GroupRefusal(*outcome, 503, "refused"));
        };
    }
    // The first outcome has to be a refusal, since run makes the first try itself; on return tries
    // is already 1.
    std::shared_ptr<Scripted> queued(std::string key, std::vector<std::optional<K>> outcomes) {
        auto s = std::make_shared<Scripted>(Scripted{std::move(outcomes)});
        EXPECT_THROW(async::waitFor(queue->run(std::move(key), action(s))), data::GroupRefusal);
        return s;
    }
    std::vector<std::string> pass(bool resumed = false) {
        return async::waitFor(queue->retryDue(resumed));
    }
};

TEST(GroupRetryQueue, TriesAfterFiveMinutesOrAtOnceInTheForeground) {
    Fixture f;
    auto s = f.queued("g", {K::sequencerUnavailable});
    EXPECT_EQ(s->tries, 1);
    f.clock->advance(1min);  // 10:01
    f.pass(true);
    EXPECT_EQ(s->tries, 2);
    f.clock->advance(2min);  // 10:03
    f.pass();
    EXPECT_EQ(s->tries, 2);
    f.clock->advance(2min);  // 10:05, four minutes after the last try
    f.pass();
    EXPECT_EQ(s->tries, 2);
    f.clock->advance(1min);  // 10:06
    f.pass();
    EXPECT_EQ(s->tries, 3);
    EXPECT_EQ(f.queue->size(), 1u);
}

TEST(GroupRetryQueue, TimerPassAtTenFiveTriesAnUntriedEntry) {
    Fixture f;
    auto s = f.queued("g", {K::sequencerUnavailable, std::nullopt});
    f.clock->advance(3min);
    f.pass();
    EXPECT_EQ(s->tries, 1);
    // The pass at 10:03 skipped the entry without moving its due time, so at 10:05 it is exactly
    // five minutes old, and that already counts as due.
    f.clock->advance(2min);
    f.pass();
    EXPECT_EQ(s->tries, 2);
    EXPECT_EQ(f.queue->size(), 0u);
}

TEST(GroupRetryQueue, GivesUpAfterAnHourAndPublishesTheDrop) {
    Fixture f;
    auto s = f.queued("g", {K::sequencerUnavailable});
    // At exactly sixty minutes the entry is given up without a last try, even in a foreground
    // pass, and the pass returns its key.
    f.clock->advance(60min);  // 11:00
    EXPECT_EQ(f.pass(true), (std::vector<std::string>{"g"}));
    EXPECT_EQ(s->tries, 1);
    EXPECT_EQ(f.queue->size(), 0u);
    async::runUntilIdle();
    ASSERT_EQ(f.dropped.size(), 1u);
    EXPECT_EQ(f.dropped[0].key, "g");
}

TEST(GroupRetryQueue, OtherRefusalsRemoveNetworkFailuresStopThePass) {
    Fixture f;
    auto conflict = f.queued("a", {K::sequencerUnavailable, K::epochConflict});
    auto network = f.queued("b", {K::sequencerUnavailable, K::other});
    auto behind = f.queued("c", {K::sequencerUnavailable, std::nullopt});
    // Entries are tried in the order they were queued. The conflict removes a, the network error
    // ends the pass at b and reaches the caller, and c is not reached, so b and c stay.
    EXPECT_THROW(f.pass(true), std::runtime_error);
    EXPECT_EQ(conflict->tries, 2);
    EXPECT_EQ(network->tries, 2);
    EXPECT_EQ(behind->tries, 1);
    EXPECT_EQ(f.queue->size(), 2u);
    async::runUntilIdle();
    ASSERT_EQ(f.dropped.size(), 1u);
    EXPECT_EQ(f.dropped[0].key, "a");

    // Nothing but an unavailable sequencer is queued.
    auto s = std::make_shared<Fixture::Scripted>(Fixture::Scripted{{K::epochConflict}});
    EXPECT_THROW(async::waitFor(f.queue->run("d", f.action(s))), data::GroupRefusal);
    EXPECT_EQ(f.queue->size(), 2u);
    f.queue->clear();
    EXPECT_EQ(f.queue->size(), 0u);
}

TEST(GroupRetryQueue, OverlappingPassesTryNothingTwice) {
    Fixture f;
    // The action refers to these locals, so both passes must be finished before the test returns.
    int tries = 0;
    async::Completer<void> gate;
    auto slow = [&tries, &gate]() -> async::Future<void> {
        ++tries;
        if (tries == 1)
            return async::Future<void>::failedWith(
                data::GroupRefusal(K::sequencerUnavailable, 503, "down"));
        return gate.future();
    };
    EXPECT_THROW(async::waitFor(f.queue->run("g", slow)), data::GroupRefusal);
    f.clock->advance(6min);
    auto timer = f.queue->retryDue();
    async::runUntilIdle();
    // A foreground pass ignores the five-minute wait, so the clock would not stop it from trying g
    // again while the first retry still hangs on the gate.
    auto foreground = f.queue->retryDue(true);
    async::runUntilIdle();
    gate.complete();
    async::waitFor(timer);
    async::waitFor(foreground);
    EXPECT_EQ(tries, 2);
    EXPECT_EQ(f.queue->size(), 0u);
}

}  // namespace
}  // namespace velmarin::groups
