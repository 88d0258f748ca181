/*
 * Tests the location store on a real SQLite database: the outbox of waiting events, the log of
 * what became of them, the zones and the small key-value state. Calls go through the store's
 * futures, while direct SQL is used to look at rows or to damage them on purpose. An event has two
 * times, its own and the one at which it was queued, and many tests set the second apart from the
 * first. A row that leaves the outbox keeps its status in location_sent, which is where the tests
 * tell sent from dropped.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/location/tests/location_fixture.h"
#include "toolkit/async/worker.h"

namespace velmarin::location {
namespace {

using async::waitFor;
using namespace std::chrono_literals;
using testing::LocationFixture;

// The argument is the event's own time. The queueing time, by which the outbox sorts and ages its
// rows, is passed to enqueue separately.
LocationEvent fixAt(DateTime t) {
    return LocationEvent::fix(t, LocationOrigin::oneShot, FixPrecision::precise, 3, 1, 2);
}

LocationEvent zoneAt(DateTime t) {
    return LocationEvent::zone(t, true, "Home", LocationOrigin::zoneForeground, "z_1");
}

struct StoreTest : ::testing::Test, LocationFixture {
    DateTime now() const { return DateTime::fromSystemTime(clock->now()); }
    // Reads the status from the log table, so it also works for events no longer in the outbox. An
    // id without a row gives an empty string, which equals none of the expected statuses.
    std::string statusOf(const std::string& id) {
        auto s = db().prepare("SELECT status FROM location_sent WHERE id = ?");
        s.bind(1, id);
        return s.step() ? s.columnText(0) : "";
    }
};

// 201 events against a limit of 200 push out exactly one. Because of i / 2 the first two share the
// oldest time, and since ids are generated, the test works out the smaller one itself.
TEST_F(StoreTest, CapKeepsTheNewest200AndDropsTheOldest) {
    std::vector<std::string> ids;
    for (int i = 0; i < 201; ++i) {
        auto e = zoneAt(now());
        ids.push_back(e.id);
        // Two events share each queueing time: the smaller id goes first.
        waitFor(store->enqueue(e, clock->now() + std::chrono::milliseconds(i / 2)));
    }
    EXPECT_EQ(outboxSize(), 200);
    const std::string dropped = std::min(ids[0], ids[1]);
    EXPECT_EQ(statusOf(dropped), "dropped");
    EXPECT_EQ(statusOf(std::max(ids[0], ids[1])), "queued");
}

// Enqueueing an id that is already there must not reset its retry count, or a repeated event would
// escape the growing waits. The attempt from failed() stays at 1 while the log status goes from
// dropped back to queued.
TEST_F(StoreTest, RequeueingKeepsTheRowAndResetsItsLogStatus) {
    auto e = zoneAt(now());
    waitFor(store->enqueue(e));
    waitFor(store->failed({e.id}, clock->now()));
    // An empty list of ids must not remove anything. The row has to be there still for the steps
    // below.
    waitFor(store->delivered({}));
    db().exec("UPDATE location_sent SET status = 'dropped'");
    waitFor(store->enqueue(e, clock->now() + 5s));
    EXPECT_EQ(count("SELECT attempts FROM location_outbox"), 1);
    EXPECT_EQ(statusOf(e.id), "queued");
}

// Age is measured from the queueing time, as all these events have the present as their own time.
// A fix is kept for 86400 s and a zone event for 604800 s: 1 ms over drops the row, 1 ms under
// keeps it. The six-day-old zone event comes first because it was queued earliest.
TEST_F(StoreTest, DueDropsStaleRowsByKindAndNeverGivesFutureOnes) {
    const auto t0 = clock->now();
    auto oldFix = fixAt(now());
    auto youngFix = fixAt(now());
    auto zone6 = zoneAt(now());
    auto zone8 = zoneAt(now());
    waitFor(store->enqueue(oldFix, t0 - 86400s - 1ms));
    waitFor(store->enqueue(youngFix, t0 - 86400s + 1ms));
    waitFor(store->enqueue(zone6, t0 - 6 * 86400s));
    waitFor(store->enqueue(zone8, t0 - 604800s - 1ms));
    auto later = zoneAt(now());
    // An event queued one second ahead is not handed out yet, but it stays queued.
    waitFor(store->enqueue(later, t0 + 1s));
    auto due = waitFor(store->due(t0));
    std::vector<std::string> ids;
    for (auto& e : due)
        ids.push_back(e.id);
    EXPECT_EQ(ids, (std::vector<std::string>{zone6.id, youngFix.id}));
    EXPECT_EQ(statusOf(oldFix.id), "dropped");
    EXPECT_EQ(statusOf(zone8.id), "dropped");
    EXPECT_EQ(statusOf(later.id), "queued");
}

TEST_F(StoreTest, DueGivesAtMostFiftyInQueueingOrder) {
    // The events are 60 s down to 1 s old, with no two alike, so the order is fixed and the first
    // of the 50 returned must be the oldest.
    for (int i = 0; i < 60; ++i)
        waitFor(store->enqueue(zoneAt(now()), clock->now() - std::chrono::seconds(60 - i)));
    auto due = waitFor(store->due(clock->now()));
    ASSERT_EQ(due.size(), 50u);
    auto first = db().queryText("SELECT id FROM location_outbox ORDER BY created_at LIMIT 1");
    EXPECT_EQ(due.front().id, *first);
}

TEST_F(StoreTest, AnUnreadableBodyIsDroppedAloneAndTheRestIsDelivered) {
    auto good = zoneAt(now());
    auto bad = zoneAt(now());
    // The damaged event is queued earlier, so it is met first and must not hold up the good one
    // behind it.
    waitFor(store->enqueue(bad, clock->now() - 1s));
    waitFor(store->enqueue(good));
    db().prepare("UPDATE location_outbox SET body = '{\"id\":' WHERE id = ?").bind(1, bad.id).run();
    auto due = waitFor(store->due(clock->now()));
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].id, good.id);
    EXPECT_EQ(statusOf(bad.id), "dropped");
    EXPECT_EQ(outboxSize(), 1);
    // A body that is JSON but not an event goes the same way.
    db().prepare("UPDATE location_outbox SET body = '{\"kind\":\"walk\"}' WHERE id = ?")
        .bind(1, good.id)
        .run();
    EXPECT_TRUE(waitFor(store->due(clock->now())).empty());
    EXPECT_EQ(outboxSize(), 0);
}

// The wait is 30 s doubled for each earlier failure. The seventh is 1920 s, the eighth would be
// 3840 s and is cut to 3600. The clock stands still here, so the differences are exact.
TEST_F(StoreTest, FailedWaitsDoubleFromThirtySecondsToAnHour) {
    auto e = zoneAt(now());
    waitFor(store->enqueue(e));
    std::vector<int64_t> waits;
    for (int i = 0; i < 9; ++i) {
        waitFor(store->failed({e.id}, clock->now()));
        waits.push_back((count("SELECT next_at FROM location_outbox") - nowMs()) / 1000);
    }
    EXPECT_EQ(waits, (std::vector<int64_t>{30, 60, 120, 240, 480, 960, 1920, 3600, 3600}));
    // Doubling 80 times would overflow a 64-bit number, so the limit must hold without computing
    // the full product.
    db().exec("UPDATE location_outbox SET attempts = 80");
    waitFor(store->failed({e.id}, clock->now()));
    EXPECT_EQ((count("SELECT next_at FROM location_outbox") - nowMs()) / 1000, 3600);
    EXPECT_EQ(LocationStore::backoffSeconds(1'000'000), 3600);
    // Failing an id that is not in the outbox changes nothing: the remaining row stays at 81
    // attempts.
    waitFor(store->failed({"gone"}, clock->now()));
    EXPECT_EQ(count("SELECT attempts FROM location_outbox"), 81);
}

// Purging removes the two undelivered rows and marks them dropped in the log. The log goes by an
// event's own time and lists the newest first, so a comes before c, and b, eight days old, is left
// out although it was queued just now.
TEST_F(StoreTest, DeliveredPurgeAndSentLog) {
    auto a = zoneAt(now());
    auto b = zoneAt(DateTime::fromSystemTime(clock->now() - 8 * 86400s));
    auto c = fixAt(DateTime::fromSystemTime(clock->now() - 3600s));
    for (auto* e : {&a, &b, &c})
        waitFor(store->enqueue(*e));
    waitFor(store->delivered({a.id}));
    EXPECT_EQ(waitFor(store->purgeOutbox()), 2);
    EXPECT_EQ(outboxSize(), 0);
    auto log = waitFor(store->sentLog());
    ASSERT_EQ(log.size(), 2u);  // b's own time is over seven days old
    EXPECT_EQ(log[0].id, a.id);
    EXPECT_EQ(log[0].status, "sent");
    EXPECT_EQ(log[0].summary, "entered Home");
    EXPECT_EQ(log[1].status, "dropped");
    waitFor(store->clearSentLog());
    EXPECT_TRUE(waitFor(store->sentLog()).empty());
}

TEST_F(StoreTest, ZonesAndState) {
    LocationZone z{LocationZone::newId(), "Home", 52.5, 13.4, 100, std::nullopt};
    // Two characters of prefix and 32 more make 34.
    EXPECT_EQ(z.id.size(), 34u);
    EXPECT_EQ(z.id.substr(0, 2), "z_");
    waitFor(store->putZone(z));
    // Zone ids are generated and cannot tell which zone will be listed first, so the two are
    // stored a second apart.
    clock->advance(1s);
    LocationZone w{LocationZone::newId(), "Work", 1, 2, 50, false};
    waitFor(store->putZone(w));
    waitFor(store->setInside(z.id, true));
    auto zones = waitFor(store->zones());
    ASSERT_EQ(zones.size(), 2u);
    EXPECT_EQ(zones[0].inside, true);
    EXPECT_EQ(zones[1].inside, false);
    // NULL is the unknown state and reads as nullopt. A 2, which the store would not be expected
    // to hold, reads as true.
    db().prepare("UPDATE location_zones SET inside = 2 WHERE id = ?").bind(1, w.id).run();
    db().prepare("UPDATE location_zones SET inside = NULL WHERE id = ?").bind(1, z.id).run();
    zones = waitFor(store->zones());
    EXPECT_EQ(zones[0].inside, std::nullopt);
    EXPECT_EQ(zones[1].inside, true);
    waitFor(store->deleteZone(z.id));
    EXPECT_EQ(waitFor(store->zones()).size(), 1u);

    EXPECT_EQ(waitFor(store->readState("k")), std::nullopt);
    waitFor(store->writeState("k", "v"));
    // A second write to the same key replaces the value instead of failing.
    waitFor(store->writeState("k", "w"));
    EXPECT_EQ(waitFor(store->readState("k")), "w");
    waitFor(store->deleteState("k"));
    EXPECT_EQ(waitFor(store->readState("k")), std::nullopt);
    const auto track = LocationStore::newTrackId();
    EXPECT_EQ(track.size(), 36u);
    // The search starts at 4 to skip the prefix. The 32 characters after it have to be lowercase
    // hex digits.
    EXPECT_EQ(track.find_first_not_of("0123456789abcdef", 4), std::string::npos);
}

// With the table gone the statement fails with SQLite's general error code 1. The exception names
// the store operation and that code.
TEST_F(StoreTest, GuardedOperationsNameThemselves) {
    db().exec("DROP TABLE location_zones");
    try {
        waitFor(store->putZone({"z_1", "Home", 0, 0, 1, std::nullopt}));
        FAIL();
    } catch (const LocationStoreException& e) {
        EXPECT_EQ(e.operation(), "putZone");
        EXPECT_EQ(std::string(e.what()), "LocationStoreException(putZone, 1)");
    }
}

// Without a database, writes are silently skipped and reads come back empty, so callers need no
// check of their own. zonesIfReadable is the exception: its nullopt separates "cannot be read"
// from "there are no zones".
TEST(LocationStoreClosedTest, AStoreWithoutDatabaseAnswersEmpty) {
    LocationStore store(
        [] { return async::Future<std::shared_ptr<sqlite::Database>>::ready(nullptr); });
    waitFor(store.enqueue(zoneAt(DateTime::nowUtc())));
    EXPECT_TRUE(waitFor(store.due(std::chrono::system_clock::now())).empty());
    EXPECT_TRUE(waitFor(store.sentLog()).empty());
    EXPECT_TRUE(waitFor(store.zones()).empty());
    EXPECT_EQ(waitFor(store.zonesIfReadable()), std::nullopt);
    EXPECT_EQ(waitFor(store.readState("k")), std::nullopt);
    EXPECT_EQ(waitFor(store.purgeOutbox()), 0);
}

// A second instance (a background wake) writes while this one holds a write
// transaction: it waits for the lock instead of losing its event.
TEST_F(StoreTest, ASecondWriterWaitsForTheLock) {
    waitFor(store->enqueue(zoneAt(now())));
    auto other = std::make_shared<data::AccountRepository>(files.environment());
    LocationStore second([other] { return other->locationDatabase(); }, clock);
    // Opens the second connection before the lock is taken, so the wait measured below belongs to
    // the enqueue alone.
    ASSERT_NE(waitFor(other->locationDatabase()), nullptr);
    sqlite::Database& mine = db();
    std::atomic<bool> held{false};
    auto holding = async::runOnWorker([&] {
        sqlite::Transaction tx(mine);
        // SQLite takes the write lock at the first write of the transaction. Setting the value to
        // itself is enough for that and leaves the data as it was.
        mine.exec("UPDATE location_state SET value = value");
        held = true;
        std::this_thread::sleep_for(1s);
        tx.commit();
        return 0;
    });
    // Without this wait the second store might write before the lock is held, and the test would
    // pass without proving anything.
    while (!held)
        std::this_thread::sleep_for(1ms);
    EXPECT_NO_THROW(waitFor(second.enqueue(zoneAt(now()))));
    // The worker uses locals of this test by reference, so it has to finish before they go out of
    // scope.
    waitFor(holding);
    EXPECT_EQ(outboxSize(), 2);
    waitFor(other->close());
}

}  // namespace
}  // namespace velmarin::location
