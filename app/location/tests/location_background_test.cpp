/*
 * Runs the background entry point from start to end against a scripted native channel, a real
 * store and a test operator host. Each test seeds the store, scripts the native answers, calls
 * run() and then checks the log lines, the events that reached the operator and the calls made to
 * the native side. Several of them check that "finish" is the last native call, after success and
 * failure alike.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include "app/location/background_entry.h"
#include "app/location/location_providers.h"
#include "app/location/tests/location_fixture.h"
#include "app/providers/database_providers.h"
#include "app/providers/version_providers.h"
#include "toolkit/log/logger.h"

namespace velmarin::location {
namespace {

using async::waitFor;
using testing::fixAnswer;
using testing::LocationFixture;
using testing::SignedIn;
using testing::Value;
using testing::ValueList;
using testing::ValueMap;

struct Wake : ::testing::Test, LocationFixture {
    testing::LogLines log;

    // Replaces the providers with the fixture's objects and returns when the wake is over, so
    // tests can check results right after it.
    void run() {
        locationBackgroundMainWith({
            startup::appClockProvider.overrideWithValue(clock),
            providers::accountRepositoryProvider.overrideWithValue(repository),
            locationPlatformProvider.overrideWithValue(platform),
            providers::chatPairingProvider.overrideWith(
                [url = host.baseUrl()](state::Ref&) { return std::make_shared<SignedIn>(url); }),
            locationGateProvider.overrideWith([](state::Ref&, const LocationCapability&) {
                // nullopt means that nothing blocks the capability, so the gate is open in all of
                // these tests.
                return async::Future<std::optional<LocationBlock>>::ready(std::nullopt);
            }),
        });
    }
    bool logged(const std::string& line) const { return log.has(line); }
    // Needs at least one recorded native call, since back() on an empty list is undefined.
    std::string lastMethod() const { return native.calls().back().method; }
};

// No answer is scripted for getLaunchReason, which is what makes the wake "unknown".
TEST_F(Wake, AnUnknownReasonRunsTheZonePath) {
    // The zone is stored as outside, so the pending "entered" transition is a real change and
    // gives one event.
    waitFor(store->putZone({"z_1", "Home", 52.5, 13.4, 100, false}));
    native.on("finish", Value());
    native.on("setZones", Value(1));
    native.on("takePendingEvents",
              Value(ValueList{
                  Value(ValueMap{{"id", "z_1"}, {"transition", "entered"}, {"at", nowMs()}})}));
    run();
    EXPECT_TRUE(logged("background location entry reached"));
    EXPECT_TRUE(logged("background wake (unknown): queued 1, registered 1 zone(s)"));
    ASSERT_EQ(operatorHost.events.size(), 1u);
    EXPECT_EQ(operatorHost.events[0]["origin"], "zone_background");
    EXPECT_EQ(lastMethod(), "finish");
}

TEST_F(Wake, AFailureIsLoggedAndFinishStillSent) {
    native.on("getLaunchReason", Value("boot"));
    native.fail("takePendingEvents", "broken");
    run();
    EXPECT_TRUE(logged(
        "background location wake failed: LocationPlatformException(takePendingEvents, broken)"));
    EXPECT_EQ(lastMethod(), "finish");
}

// The store says a track is running, but no trackStatus is scripted to confirm it. The track must
// then be closed as interrupted and its stored state removed, without waiting for an end signal.
TEST_F(Wake, ATrackWakeWithoutANativeTrackSettlesAtOnce) {
    waitFor(store->writeState(
        "track_running",
        RunningTrack{"trk_1", DateTime::nowUtc(), DateTime::nowUtc(), false}.encode()));
    native.on("getLaunchReason", Value("track"));
    run();
    EXPECT_TRUE(logged("track engine: serving"));
    EXPECT_TRUE(logged("track: ended (interrupted)"));
    EXPECT_TRUE(logged("track engine: done"));
    EXPECT_EQ(waitFor(store->readState("track_running")), std::nullopt);
    EXPECT_EQ(operatorHost.ofKind("track").back()["track"]["reason"], "interrupted");
}

TEST_F(Wake, ATrackWakeEndsOnceWhenTheEndIsSignalledTwice) {
    const auto t = RunningTrack{"trk_1", DateTime::nowUtc(), DateTime::nowUtc(), true};
    waitFor(store->writeState("track_running", t.encode()));
    native.on("getLaunchReason", Value("track"));
    native.on("trackStatus", [this](const Value&) {
        // The OS still runs the track, then ends it and says so twice.
        g_idle_add(
            [](gpointer data) -> gboolean {
                auto* n = static_cast<test::ScriptedChannel*>(data);
                n->on("takeTrackEnded", Value(ValueMap{{"trackId", "trk_1"},
                                                       {"reason", "low_battery"},
                                                       {"at", int64_t{1767225600000}}}));
                n->sendEvent(Value(ValueMap{{"type", "trackEnded"}}));
                n->sendEvent(Value(ValueMap{{"type", "trackEnded"}}));
                // Removes the idle source after one run; otherwise it would keep sending end
                // signals.
                return G_SOURCE_REMOVE;
            },
            &native);
        return async::Future<Value>::ready(
            Value(ValueMap{{"running", true}, {"trackId", "trk_1"}, {"endsAtMs", 1}}));
    });
    run();
    EXPECT_TRUE(logged("track: ended (low_battery)"));
    // Counts the lines instead of using logged(), which would also pass if the engine had finished
    // twice.
    EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "track engine: done"), 1);
    EXPECT_EQ(operatorHost.ofKind("track").size(), 1u);
    EXPECT_EQ(lastMethod(), "finish");
}

}  // namespace
}  // namespace velmarin::location
