/*
 * Runs the location service with a scripted platform, a store, a clock moved by hand and a fake
 * operator host. Fixes, zone transitions and track records enter from the native side, pass the
 * capability gates, are queued in the store and are posted; the tests read them back from the
 * operator's events, the tables and the log. Setting an entry in blocks closes a gate, and
 * clearing it opens the gate again. Posted events accumulate over a test, so the indexes count
 * from its start. Native answers have to be scripted before the service call that uses them.
 */
#include <gtest/gtest.h>

#include "app/location/tests/location_fixture.h"
#include "toolkit/async/microtask.h"
#include "toolkit/log/logger.h"

namespace velmarin::location {
namespace {

using async::waitFor;
using namespace std::chrono_literals;
using testing::fixAnswer;
using testing::LocationFixture;
using testing::Value;
using testing::ValueList;
using testing::ValueMap;

using testing::LogLines;

struct ServiceTest : ::testing::Test, LocationFixture {
    LogLines log;
    DateTime now() const { return DateTime::fromSystemTime(clock->now()); }
    const jsonkit::Value& posted(std::size_t i) { return operatorHost.events.at(i); }
    // Puts a zone in the store with a chosen inside state, where nullopt means that it is not yet
    // known. All zones made here share one centre and a radius of 100, so a fix at 52.5, 13.4 lies
    // in each of them.
    LocationZone zone(const std::string& id, std::optional<bool> inside) {
        LocationZone z{id, "Home " + id, 52.5, 13.4, 100, inside};
        waitFor(store->putZone(z));
        return z;
    }
    // Fills the outbox directly, without the service, so nothing is posted until a test calls
    // flush.
    void queue(int n) {
        for (int i = 0; i < n; ++i)
            waitFor(store->enqueue(LocationEvent::limit(now(), true, "x" + std::to_string(i))));
    }
};

// A precise one-shot is rounded to five decimals: 52.520006 becomes 52.52001 and 13.404994 becomes
// 13.40499. An approximate one posts the centre of its cell, so the raw position must not appear
// in the event.
TEST_F(ServiceTest, OneShotsPostTheCellCentreOrTheRoundedFix) {
    native.on("currentFix", fixAnswer(52.520006, 13.404994, 7.0, nowMs()));
    auto r = waitFor(service->sendOneShot(true));
    ASSERT_TRUE(std::holds_alternative<OneShotQueued>(r));
    EXPECT_TRUE(std::get<OneShotQueued>(r).delivered);
    ASSERT_EQ(operatorHost.events.size(), 1u);
    EXPECT_EQ(jsonkit::write(posted(0)["fix"]),
              R"({"lat":52.52001,"lon":13.40499,"accuracy_m":7.0,"precision":"precise"})");
    EXPECT_EQ(posted(0)["origin"], "one_shot");

    native.on("currentFix", fixAnswer(52.520006, 13.404994, std::nullopt, nowMs()));
    waitFor(service->sendOneShot(false));
    const auto cell = LocationCoarsener::cellOf(52.520006, 13.404994);
    ASSERT_EQ(operatorHost.events.size(), 2u);
    EXPECT_EQ(posted(1)["fix"]["lat"], cell.lat);
    EXPECT_EQ(posted(1)["fix"]["lon"], cell.lon);
    // The fix had no accuracy, yet a figure is posted. The approximate track test expects the same
    // figure from fixes that claimed 20.0, so it does not come from the fix.
    EXPECT_EQ(posted(1)["fix"]["accuracy_m"], 1626.3455967290595);
    EXPECT_EQ(outboxSize(), 0);
    EXPECT_TRUE(log.has("one-shot: gate open"));
    EXPECT_TRUE(log.has("one-shot: queued, delivered=true"));
}

TEST_F(ServiceTest, OneShotFailuresAndPermission) {
    native.fail("currentFix", "denied");
    EXPECT_TRUE(std::holds_alternative<OneShotFailed>(waitFor(service->sendOneShot(false))));
    EXPECT_TRUE(log.has("one-shot: no fix (denied)"));

    // A platform that never answers: the service gives up 5 s after the fix's own limit.
    auto never = std::make_shared<async::Completer<Value>>();
    native.on("currentFix", [never](const Value&) { return never->future(); });
    auto hanging = service->sendOneShot(false);
    // The service has to reach its wait before the clock moves. Otherwise the time advanced below
    // would not count against the limit.
    async::runUntilIdle();
    // At 24 s the call is still open and at 25 s it fails. With the 5 s of grace this puts the
    // fix's own limit at 20 s.
    clock->advance(24s);
    async::runUntilIdle();
    EXPECT_FALSE(hanging.isReady());
    clock->advance(1s);
    EXPECT_TRUE(std::holds_alternative<OneShotFailed>(waitFor(hanging)));

    // The closed gate makes the service ask for both permissions, the second under the purpose
    // "oneShot". The block stays set throughout, so the gate is still closed after the asking and
    // the result is OneShotBlocked. Nothing is posted.
    blocks[LocationCapability::oneShotPrecise] = LocationOsDenied{};
    native.on("requestWhenInUse", Value());
    native.on("requestTemporaryPrecise", Value());
    auto r = waitFor(service->sendOneShot(true));
    ASSERT_TRUE(std::holds_alternative<OneShotBlocked>(r));
    EXPECT_TRUE(std::holds_alternative<LocationOsDenied>(std::get<OneShotBlocked>(r).block));
    EXPECT_EQ(native.count("requestWhenInUse"), 1u);
    EXPECT_EQ(native.calls("requestTemporaryPrecise")[0].args,
              Value(ValueMap{{"purposeKey", "oneShot"}}));
    // After asking, the service has to have the grants read anew, or a permission just given would
    // go unnoticed.
    EXPECT_GE(grantRefreshes, 1);
    EXPECT_TRUE(operatorHost.events.empty());
}

// The batch list grows over the whole test: 50 events make one batch, 51 add a batch of 50 and one
// of 1, and 49 add a fourth.
TEST_F(ServiceTest, FlushPostsBatchesOfFifty) {
    queue(50);
    EXPECT_EQ(waitFor(service->flush()), 50);
    EXPECT_EQ(operatorHost.batches, (std::vector<std::size_t>{50}));
    // Exactly one request shows that a full batch is not followed by an empty post when nothing is
    // left.
    EXPECT_EQ(host.requests("POST", "/v1/location/events").size(), 1u);
    queue(51);
    EXPECT_EQ(waitFor(service->flush()), 51);
    EXPECT_EQ(operatorHost.batches, (std::vector<std::size_t>{50, 50, 1}));
    queue(49);
    waitFor(service->flush());
    EXPECT_EQ(operatorHost.batches.size(), 4u);
    // Signed out, flush posts nothing and keeps the event in the outbox for a later flush.
    signedIn = false;
    queue(1);
    EXPECT_EQ(waitFor(service->flush()), 0);
    EXPECT_EQ(outboxSize(), 1);
}

// A status of 200 is not enough for delivery: the body has to be readable too. Here the batch
// counts as failed once, so attempts is 1 and the next try is 30000 ms away. The scripted reply is
// used up by the first post, which lets the last flush succeed.
TEST_F(ServiceTest, AnUnreadableAnswerLeavesTheBatchQueued) {
    queue(2);
    operatorHost.postReplies.push_back(test::Reply::bytes(200, "<html>"));
    EXPECT_EQ(waitFor(service->flush()), 0);
    EXPECT_EQ(count("SELECT MIN(attempts) FROM location_outbox"), 1);
    EXPECT_EQ(count("SELECT MIN(next_at) FROM location_outbox") - nowMs(), 30000);
    EXPECT_TRUE(log.has("location delivery deferred: malformed response"));
    // Not due before its wait is over.
    EXPECT_EQ(waitFor(service->flush()), 0);
    // At exactly 30 s the rows are due again, so the limit itself is included.
    clock->advance(30s);
    EXPECT_EQ(waitFor(service->flush()), 2);
}

// A 410 is final, unlike the unreadable answer above. The three events are purged rather than
// retried, and the refusal is handed on as enrollmentRevoked. The single request proves that this
// teardown does not try to post its own closing reports to an operator that has just refused.
TEST_F(ServiceTest, ARefusalTearsDownWithoutReports) {
    queue(3);
    native.on("clearZones", Value());
    operatorHost.postReplies.push_back(test::Reply::status(410));
    EXPECT_EQ(waitFor(service->flush()), 0);
    EXPECT_EQ(outboxSize(), 0);
    EXPECT_EQ(refusals, (std::vector<LocationRefusal>{LocationRefusal::enrollmentRevoked}));
    EXPECT_EQ(host.requests("POST", "/v1/location/events").size(), 1u);
    EXPECT_TRUE(log.has("operator refused location: enrollmentRevoked"));
    EXPECT_TRUE(log.has("location torn down (purged 3)"));
}

TEST_F(ServiceTest, TeardownGoesOnPastARefusingPlatform) {
    // No native side serves clearZones: the purge, the track and the
    // reports still happen.
    RunningTrack t{"trk_a", now(), now(), true};
    // The record is written straight to the store, so teardown finds a running track although no
    // native side ever started one.
    waitFor(store->writeState("track_running", t.encode()));
    queue(4);
    waitFor(service->teardown(PauseReason::consentWithdrawn));
    EXPECT_EQ(outboxSize(), 0);
    EXPECT_EQ(waitFor(store->readState("track_running")), std::nullopt);
    EXPECT_EQ(native.calls("stopTrack")[0].args,
              Value(ValueMap{{"trackId", "trk_a"}, {"reason", "guard_closed"}}));
    // The four queued events are gone without having been posted. What arrives is the end of the
    // track and then the paused state, so these reports have to be queued after the purge.
    ASSERT_EQ(operatorHost.events.size(), 2u);
    EXPECT_EQ(posted(0)["track"]["reason"], "guard_closed");
    EXPECT_EQ(jsonkit::write(posted(1)["state"]),
              R"({"sharing":"paused","reason":"consent_withdrawn"})");
    // Teardown leaves no id of the last track behind, whereas a track that ends normally keeps it.
    EXPECT_EQ(waitFor(store->readState("track_last_id")), std::nullopt);
}

// Five transitions give three events. z_a goes in and out, which is two. z_b starts unknown, so
// its first entry counts and the repeated one is dropped. z_gone has no stored zone and gives
// nothing.
TEST_F(ServiceTest, OsTransitionsBecomeZoneEvents) {
    zone("z_a", false);
    zone("z_b", std::nullopt);
    const int64_t t = nowMs();
    native.on(
        "takePendingEvents",
        Value(ValueList{Value(ValueMap{{"id", "z_a"}, {"transition", "entered"}, {"at", t}}),
                        Value(ValueMap{{"id", "z_a"}, {"transition", "exited"}, {"at", t + 1}}),
                        Value(ValueMap{{"id", "z_b"}, {"transition", "entered"}, {"at", t}}),
                        Value(ValueMap{{"id", "z_b"}, {"transition", "entered"}, {"at", t}}),
                        Value(ValueMap{{"id", "z_gone"}, {"at", t}})}));
    EXPECT_EQ(waitFor(service->drainPending()), 3);
    ASSERT_EQ(operatorHost.events.size(), 3u);
    EXPECT_EQ(posted(0)["zone"]["transition"], "entered");
    EXPECT_EQ(posted(1)["zone"]["transition"], "exited");
    EXPECT_EQ(posted(1)["origin"], "zone_background");
    EXPECT_EQ(posted(2)["zone"]["id"], "z_b");
    EXPECT_TRUE(log.has("zones: OS transition already announced, dropped"));
    EXPECT_TRUE(log.has("zones: 5 transition(s) from the OS"));

    // The OS reported z_a at t + 1: a foreground fix of that moment leaves
    // it alone, z_b (reported at t) is judged.
    waitFor(store->setInside("z_b", false));
    native.on("currentFix", fixAnswer(52.5, 13.4, 5.0, t + 1));
    EXPECT_EQ(waitFor(service->evaluateForeground()), 1);
    EXPECT_EQ(waitFor(store->zones())[0].inside, false);
    EXPECT_EQ(waitFor(store->zones())[1].inside, true);
    EXPECT_EQ(operatorHost.events.back()["origin"], "zone_foreground");

    // A closed gate makes drainPending return 0 before any transition is used. The log calls this
    // block transient and says the transitions are left for later.
    blocks[LocationCapability::zonesBackground] = LocationOperatorDisabled{};
    EXPECT_EQ(waitFor(service->drainPending()), 0);
    EXPECT_TRUE(log.has(
        "zones: buffered transitions left for later: gate closed (LocationOperatorDisabled, "
        "transient)"));
}

TEST_F(ServiceTest, SyncZonesByBlock) {
    zone("z_a", std::nullopt);
    native.on("setZones", Value(1));
    native.on("clearZones", Value());
    EXPECT_EQ(waitFor(service->syncZones()), 1);
    EXPECT_TRUE(log.has("zones: 1 of 1 registered with the OS"));
    // The block decides what happens to zones already registered with the OS.
    // LocationNotOwner{true} returns 0 without calling clearZones, while missing consent does
    // clear them.
    blocks[LocationCapability::zonesBackground] = LocationNotOwner{true};
    EXPECT_EQ(waitFor(service->syncZones()), 0);
    EXPECT_EQ(native.count("clearZones"), 0u);
    blocks[LocationCapability::zonesBackground] = LocationNoFeatureConsent{};
    EXPECT_EQ(waitFor(service->syncZones()), 0);
    EXPECT_EQ(native.count("clearZones"), 1u);
    EXPECT_TRUE(log.has("zones: none with the OS (LocationNoFeatureConsent)"));
    // Even a clearZones that nobody serves must not raise out of syncZones, as callers get a plain
    // 0.
    native.remove("clearZones");
    EXPECT_EQ(waitFor(service->syncZones()), 0);  // logged, not raised
    blocks.clear();
    native.fail("setZones", "too_many");
    EXPECT_EQ(waitFor(service->syncZones()), 0);
    EXPECT_TRUE(
        log.has("zones: the OS refused them (LocationPlatformException(setZones, too_many))"));
}

struct TrackTest : ServiceTest {
    TrackNotification note{"Tracking", "Your position is shared", "Stop"};
    // Has to run before start(), because a startTrack without a native answer is refused as
    // unavailable.
    void serveTracks() {
        native.on("startTrack", Value());
        native.on("stopTrack", Value());
    }
    // Starts a track and returns its id, read back from the service because the id is made during
    // the start. EXPECT is used since the fatal ASSERT macros cannot return from a function with a
    // result.
    std::string start(bool precise, DateTime ends) {
        auto r = waitFor(service->startTrack(ends, 600s, note, precise));
        EXPECT_TRUE(std::holds_alternative<TrackStarted>(r));
        return waitFor(service->runningTrack())->id;
    }
    // Builds one takeTrackFixes answer with a map for each point. The track id is added by hand,
    // because the platform rejects a fix map without it.
    Value fixesOf(const std::string& id, std::vector<std::pair<double, double>> points) {
        ValueList list;
        for (auto [lat, lon] : points) {
            ValueMap m = *fixAnswer(lat, lon, 20.0, nowMs()).get<ValueMap>();
            m["trackId"] = Value(id);
            list.emplace_back(std::move(m));
        }
        return Value(std::move(list));
    }
};

// The requested 30 h are cut to 24 h, which is 86400 s, both in the stored record and in the end
// time sent to the platform.
TEST_F(TrackTest, AnApproximateTrackInOneCell) {
    serveTracks();
    const std::string id = start(false, DateTime::fromSystemTime(clock->now() + 30h));
    auto track = *waitFor(service->runningTrack());
    EXPECT_EQ(track.endsAt.unixMicros() - track.startedAt.unixMicros(), 86400'000000);
    EXPECT_EQ(native.calls("startTrack")[0].args.find("endsAtMs")->get<int64_t>()[0],
              testing::millisOf(clock->now() + 24h));
    const auto c = LocationCoarsener::cellOf(52.52, 13.40);
    // A drain takes one native answer per call. The empty answer behind the three fixes is there
    // for a later take, so the same fixes are not handed over twice.
    native.sequence(
        "takeTrackFixes",
        {fixesOf(id, {{c.lat, c.lon}, {c.lat + 0.001, c.lon}, {c.lat, c.lon + 0.001}}), Value()});
    // All three points lie in one cell. The first is queued and the other two, 0.001 degrees away,
    // add nothing new and are counted as same_cell.
    EXPECT_EQ(waitFor(service->drainTrack()), 1);
    EXPECT_EQ(jsonkit::parse(*waitFor(store->readState("track_counts")))->dump(),
              R"({"queued":1,"same_cell":2})");
    native.on("takeTrackEnded",
              Value(ValueMap{{"trackId", id}, {"reason", "expired"}, {"at", nowMs()}}));
    // Settling takes the recorded reason and closes the track: the running record goes and its id
    // moves to track_last_id. The operator has then seen started, one fix and the end, in that
    // order.
    EXPECT_EQ(waitFor(service->settleTrack()), TrackEndReason::expired);
    ASSERT_EQ(operatorHost.events.size(), 3u);
    EXPECT_EQ(posted(0)["track"]["phase"], "started");
    EXPECT_EQ(posted(1)["fix"]["accuracy_m"], 1626.3455967290595);
    EXPECT_EQ(posted(1)["track_id"], id);
    EXPECT_EQ(posted(2)["track"]["reason"], "expired");
    EXPECT_EQ(waitFor(store->readState("track_last_id")), id);
    EXPECT_EQ(waitFor(service->runningTrack()), std::nullopt);
    EXPECT_TRUE(
        log.has("track: 3 fix(es) in, 1 queued, 2 same cell (totals 1 queued, 2 same cell)"));
}

TEST_F(TrackTest, StartsThatAreRefused) {
    auto r = waitFor(service->startTrack(now(), 600s, note, false));
    EXPECT_TRUE(std::holds_alternative<TrackRefused>(r));
    EXPECT_TRUE(log.has("track: not started (unavailable)"));
    serveTracks();
    // A second start is refused while this track is recorded as running. The cleared call log
    // shows that the platform is not even asked.
    start(true, now());
    native.clearCalls();
    EXPECT_TRUE(std::holds_alternative<TrackRefused>(
        waitFor(service->startTrack(now(), 600s, note, false))));
    EXPECT_EQ(native.count("startTrack"), 0u);
    // A precise track depends on the gate for precise one-shots. The result is TrackBlocked and
    // not TrackRefused although nothing here has stopped the earlier track, so the gate is checked
    // first.
    blocks[LocationCapability::oneShotPrecise] = LocationOsDenied{};
    auto blocked = waitFor(service->startTrack(now(), 600s, note, true));
    ASSERT_TRUE(std::holds_alternative<TrackBlocked>(blocked));
    EXPECT_TRUE(log.has("track: gate LocationOsDenied"));
}

TEST_F(TrackTest, SettlingAskesThePlatformFirst) {
    serveTracks();
    const std::string id = start(true, now());
    native.on("trackStatus", Value(ValueMap{{"running", true}, {"trackId", id}, {"endsAtMs", 1}}));
    // The platform says that this track is still running, so it is left alone, even though its end
    // time has already come. Without this question a live track would be closed as interrupted.
    EXPECT_EQ(waitFor(service->settleTrack()), std::nullopt);
    EXPECT_TRUE(waitFor(service->runningTrack()).has_value());
    // Nothing recorded and nothing running: interrupted, with the last exit.
    native.remove("trackStatus");
    native.on("takeLastExit", Value(ValueMap{{"reason", "low_memory"}}));
    // Both calls are started before either is waited for. They have to share one outcome: two
    // track events in all, the start and a single end, and one state event rather than two.
    auto first = service->settleTrack();
    auto second = service->settleTrack();
    EXPECT_EQ(waitFor(first), TrackEndReason::interrupted);
    EXPECT_EQ(waitFor(second), TrackEndReason::interrupted);
    EXPECT_EQ(operatorHost.ofKind("track").size(), 2u);
    auto states = operatorHost.ofKind("state");
    ASSERT_EQ(states.size(), 1u);
    // The platform's last exit reason gets the prefix "exit_" before it is reported.
    EXPECT_EQ(states[0]["state"]["reason"], "exit_low_memory");
    // A record with an unknown reason.
    start(false, now());
    const std::string next = waitFor(service->runningTrack())->id;
    // "eaten" is no known reason. The record still ends the track, but as interrupted.
    native.on("takeTrackEnded", Value(ValueMap{{"trackId", next}, {"reason", "eaten"}, {"at", 1}}));
    EXPECT_EQ(waitFor(service->settleTrack()), TrackEndReason::interrupted);
}

// The first drain gets a fix of another track: it is counted as received but neither queued nor
// counted as same cell. The second drain takes the next answer and queues its one fix, rounded to
// five decimals.
TEST_F(TrackTest, PreciseFixesAndForeignOnes) {
    serveTracks();
    const std::string id = start(true, now());
    native.sequence("takeTrackFixes", {fixesOf("trk_other", {{1, 2}}),
                                       fixesOf(id, {{52.520006, 13.404994}}), Value()});
    EXPECT_EQ(waitFor(service->drainTrack()), 0);
    EXPECT_TRUE(
        log.has("track: 1 fix(es) in, 0 queued, 0 same cell (totals 0 queued, 0 same cell)"));
    EXPECT_EQ(waitFor(service->drainTrack()), 1);
    EXPECT_EQ(operatorHost.events.back()["fix"]["lat"], 52.52001);
    // A stop on request gives the reason "stopped" both to the operator and to the platform.
    waitFor(service->stopTrack());
    EXPECT_EQ(operatorHost.events.back()["track"]["reason"], "stopped");
    EXPECT_EQ(native.calls("stopTrack")[0].args.find("reason")->get<std::string>()[0], "stopped");
}

// For an approximate track the screen-off battery saver is no limit, so only the sleeping app is
// reported. When the limit is gone, a resumed event repeats the reason of the pause, which lets
// the operator match the two.
TEST_F(TrackTest, LimitsArePausedAndResumed) {
    serveTracks();
    start(false, now());
    native.on("getAuthorization",
              Value(ValueMap{{"powerSaveLocation", "gps_screen_off"}, {"standbyBucket", "rare"}}));
    EXPECT_EQ(waitFor(service->reportLimits()), (std::vector<std::string>{"app_sleeping"}));
    native.on("getAuthorization",
              Value(ValueMap{{"powerSaveLocation", "gps_screen_off"}, {"standbyBucket", "rare"}}));
    const auto before = count("SELECT COUNT(*) FROM location_sent");
    // The limit still applies and is returned again, but the unchanged row count in location_sent
    // shows that no second event was queued for it.
    EXPECT_EQ(waitFor(service->reportLimits()), (std::vector<std::string>{"app_sleeping"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM location_sent"), before);
    native.on("getAuthorization", Value(ValueMap{}));
    EXPECT_TRUE(waitFor(service->reportLimits()).empty());
    EXPECT_TRUE(log.has("limits: none"));
    waitFor(service->flush());
    auto states = operatorHost.ofKind("state");
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(jsonkit::write(states[0]["state"]),
              R"({"sharing":"paused","reason":"app_sleeping"})");
    EXPECT_EQ(jsonkit::write(states[1]["state"]),
              R"({"sharing":"resumed","reason":"app_sleeping"})");
    // A precise track counts the screen-off battery saver.
    waitFor(service->stopTrack());
    start(true, now());
    native.on("getAuthorization", Value(ValueMap{{"powerSaveLocation", "gps_screen_off"}}));
    EXPECT_EQ(waitFor(service->reportLimits()), (std::vector<std::string>{"battery_saver"}));
    // A heartbeat reports alive and the limits.
    native.on("takeTrackAlive", Value(true));
    native.on("getAuthorization", Value(ValueMap{{"powerSaveLocation", "gps_screen_off"},
                                                 {"backgroundRestricted", true}}));
    // Battery_saver was already reported, so the newly arrived background_restricted is the last
    // event posted.
    waitFor(service->trackHeartbeat());
    EXPECT_EQ(operatorHost.events.back()["state"]["reason"], "background_restricted");
    EXPECT_EQ(operatorHost.ofKind("track").back()["track"]["phase"], "alive");
}

// A record that cannot be read counts as no track instead of raising. The cases are an empty text,
// an array, a number as id, a fractional start, a missing end, and an end that fits 64 bits but is
// still refused as a time.
TEST(TrackRecordsTest, UnreadableRecordsReadAsNoneOrZero) {
    for (const char* text :
         {"", "[]", "{\"id\":1,\"started_at\":1,\"ends_at\":2}",
          "{\"id\":\"t\",\"started_at\":1.5,\"ends_at\":2}", "{\"id\":\"t\",\"started_at\":1}",
          "{\"id\":\"t\",\"started_at\":1,\"ends_at\":99999999999999999}"})
        EXPECT_EQ(RunningTrack::decode(std::string(text)), std::nullopt) << text;
    auto t =
        RunningTrack::decode(std::string(R"({"id":"t","started_at":1,"ends_at":2,"precise":1})"));
    ASSERT_TRUE(t);
    // The number 1 is not accepted as a bool, so precise falls back to false without spoiling the
    // rest of the record.
    EXPECT_FALSE(t->precise);
    EXPECT_EQ(RunningTrack::decode(t->encode()), t);
    // A fraction is cut off, so 2.7 reads as 2. One unreadable field resets the whole record: the
    // queued 2 next to the text "x" reads as 0. A missing field is harmless, as same_cell 4 on its
    // own shows. 1e300 fits no integer and reads as 0.
    EXPECT_EQ(TrackCounts::decode(std::string(R"({"queued":2.7})")).queued, 2);
    EXPECT_EQ(TrackCounts::decode(std::string(R"({"queued":2,"same_cell":"x"})")).queued, 0);
    EXPECT_EQ(TrackCounts::decode(std::string("nope")).sameCell, 0);
    EXPECT_EQ(TrackCounts::decode(std::string(R"({"queued":1e300})")).queued, 0);
    EXPECT_EQ(TrackCounts::decode(std::string(R"({"same_cell":4})")).sameCell, 4);
}

}  // namespace
}  // namespace velmarin::location
