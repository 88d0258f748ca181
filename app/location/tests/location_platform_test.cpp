/*
 * Exercises the channel-backed location platform against a scripted native side. A test sets an
 * answer, an error or no handler at all for a method name, calls the platform and waits on its
 * future, then checks the decoded value, the exception or the arguments that reached the native
 * side. A scripted answer stays in force until it is replaced, failed or removed, so the order of
 * steps within a test matters. The tests also pin down where odd data is read leniently and where
 * it raises MalformedAnswer, since callers depend on that difference.
 */
#include <gtest/gtest.h>

#include "app/location/tests/location_fixture.h"
#include "toolkit/async/microtask.h"

namespace velmarin::location {
namespace {

using async::waitFor;
using testing::fixAnswer;
using testing::LocationFixture;
using testing::Value;
using testing::ValueList;
using testing::ValueMap;

struct PlatformTest : ::testing::Test, LocationFixture {
    ChannelLocationPlatform& p() { return *platform; }
};

// Both grant calls are run over the same table, so their decoding has to stay identical. The
// checks after the table separate three outcomes that must not be merged: a readable but empty
// grant, a malformed answer, and a native side that is absent.
TEST_F(PlatformTest, GrantMaps) {
    struct Case {
        Value answer;
        OsLocationGrant grant;
    };
    // In the first row a switched-off location service outranks the level: "always" with "full"
    // still gives the default grant, which prints as none and reduced. A null answer gives that
    // same default. A missing accuracy reads as reduced, the weaker claim. In the last row, a
    // number as level and a bool as accuracy also fall back to the default and do not throw.
    const std::vector<Case> cases = {
        {Value(ValueMap{{"serviceEnabled", false}, {"level", "always"}, {"accuracy", "full"}}), {}},
        {Value(), {}},
        {Value(ValueMap{{"level", "whenInUse"}}),
         {OsLocationLevel::whenInUse, OsLocationAccuracy::reduced}},
        {Value(ValueMap{{"level", "always"}, {"accuracy", "full"}}),
         {OsLocationLevel::always, OsLocationAccuracy::full}},
        {Value(ValueMap{{"level", 3}, {"accuracy", true}}), {}},
    };
    for (const auto& c : cases) {
        native.on("getAuthorization", c.answer);
        EXPECT_EQ(waitFor(p().getAuthorization()), c.grant);
        native.on("requestWhenInUse", c.answer);
        EXPECT_EQ(waitFor(p().requestWhenInUse()), c.grant);
    }
    EXPECT_EQ(OsLocationGrant{}.toString(), "OsLocationGrant(none, reduced)");
    // The leniency of the table covers values inside a map and a null answer. A bare string in
    // place of the map throws.
    native.on("getAuthorization", Value("always"));
    EXPECT_THROW(waitFor(p().getAuthorization()), MalformedAnswer);
    native.fail("requestBackground", "busy");
    try {
        waitFor(p().requestBackground());
        // FAIL() records the failure and returns from the test, so a call that wrongly succeeds
        // cannot slip past the handler below.
        FAIL();
    } catch (const LocationPlatformException& e) {
        EXPECT_EQ(std::string(e.what()), "LocationPlatformException(requestBackground, busy)");
    }
    // Without a handler the exception reaches the caller and is not turned into an empty grant, so
    // "nobody answered" stays distinct from "nothing was granted".
    native.remove("getAuthorization");
    EXPECT_THROW(waitFor(p().getAuthorization()), channels::MissingPluginException);
    native.on("requestTemporaryPrecise", Value());
    waitFor(p().requestTemporaryPrecise("track"));
    EXPECT_EQ(native.calls("requestTemporaryPrecise")[0].args,
              Value(ValueMap{{"purposeKey", "track"}}));
}

// getStatus asks the same native method as getAuthorization and reads further keys from its map.
// Values that cannot be understood become nullopt: "yes" is not a bool and "maybe" is not a known
// monitoring word. A missing serviceEnabled counts as true, so an answer that leaves it out does
// not report the service as off.
TEST_F(PlatformTest, StatusMap) {
    native.on("getAuthorization", Value(ValueMap{{"autoRevokeExempt", "yes"},
                                                 {"monitoring", "maybe"},
                                                 {"standbyBucket", "rare"},
                                                 {"powerSaveLocation", "gps_screen_off"}}));
    auto s = waitFor(p().getStatus());
    EXPECT_EQ(s.autoRevokeExempt, std::nullopt);
    EXPECT_EQ(s.monitoring, std::nullopt);
    EXPECT_TRUE(s.serviceEnabled);
    EXPECT_TRUE(s.appSleeping());
    EXPECT_EQ(s.powerSaveLocation, "gps_screen_off");
    // "unavailable" gives a definite false for monitoring, unlike the nullopt for "maybe" above.
    // The bucket "active" does not count as sleeping, while "rare" did.
    native.on("getAuthorization", Value(ValueMap{{"monitoring", "unavailable"},
                                                 {"standbyBucket", "active"},
                                                 {"serviceEnabled", false},
                                                 {"backgroundRestricted", true}}));
    s = waitFor(p().getStatus());
    EXPECT_EQ(s.monitoring, false);
    EXPECT_FALSE(s.appSleeping());
    EXPECT_FALSE(s.serviceEnabled);
    EXPECT_EQ(s.backgroundRestricted, true);
    // A bucket of the wrong type is an error, although a wrongly typed autoRevokeExempt was read
    // as nullopt. The two keys do not share one rule.
    native.on("getAuthorization", Value(ValueMap{{"standbyBucket", 5}}));
    EXPECT_THROW(waitFor(p().getStatus()), MalformedAnswer);
    native.fail("getAuthorization", "x");
    EXPECT_THROW(waitFor(p().getStatus()), channels::PlatformException);
}

TEST_F(PlatformTest, FixesAndTheirFailures) {
    native.on("currentFix", fixAnswer(1.5, 2, std::nullopt, 1767225600000));
    auto fix = waitFor(p().currentFix(true, std::chrono::seconds(20)));
    EXPECT_EQ(fix.lat, 1.5);
    EXPECT_EQ(fix.accuracyM, std::nullopt);
    // The native side gives milliseconds and DateTime holds microseconds, so 1767225600000 becomes
    // 1767225600000000.
    EXPECT_EQ(fix.at.unixMicros(), 1767225600000000);
    // The 20 s limit travels as 20000 in a 64-bit integer. The comparison covers the whole map, so
    // an additional argument would fail it as well.
    EXPECT_EQ(native.calls("currentFix")[0].args,
              Value(ValueMap{{"timeoutMs", int64_t{20000}}, {"precise", true}}));
    // "timeout" and "denied" have failures of their own. "gone" has none and ends up as
    // unavailable, so a code the platform does not know still gives a LocationFixException.
    for (auto [code, failure] :
         {std::pair{"timeout", FixFailure::timeout}, std::pair{"denied", FixFailure::denied},
          std::pair{"gone", FixFailure::unavailable}}) {
        native.fail("currentFix", code);
        try {
            waitFor(p().currentFix(false, std::chrono::seconds(1)));
            FAIL();
        } catch (const LocationFixException& e) {
            EXPECT_EQ(e.failure(), failure);
        }
    }
    // A null answer is malformed here, where the grant calls accept it. The others are a string
    // instead of a map, a latitude given as text, a time of 1e300 that no 64-bit integer can hold,
    // and a missing time.
    for (const Value& bad :
         {Value(), Value("x"), Value(ValueMap{{"lat", "1"}, {"lon", 2}, {"at", 1}}),
          Value(ValueMap{{"lat", 1}, {"lon", 2}, {"at", 1e300}}),
          Value(ValueMap{{"lat", 1}, {"lon", 2}})}) {
        native.on("currentFix", bad);
        EXPECT_THROW(waitFor(p().currentFix(false, std::chrono::seconds(1))), MalformedAnswer);
    }
    native.remove("currentFix");
    EXPECT_THROW(waitFor(p().currentFix(false, std::chrono::seconds(1))),
                 channels::MissingPluginException);
}

TEST_F(PlatformTest, ZonesAndTracks) {
    native.on("setZones", Value());
    // A null answer counts as 0 zones registered. The integers 1, 2 and 30 are sent as doubles, as
    // the expected map shows.
    EXPECT_EQ(waitFor(p().setZones({{"z_1", 1, 2, 30}}, true)), 0);
    EXPECT_EQ(native.calls("setZones")[0].args,
              Value(ValueMap{
                  {"zones", ValueList{Value(ValueMap{
                                {"id", "z_1"}, {"lat", 1.0}, {"lon", 2.0}, {"radiusM", 30.0}})}},
                  {"background", true}}));
    native.on("setZones", Value(2));
    // The result is the number the native side reports, not the size of the list passed in: an
    // empty list still returns 2.
    EXPECT_EQ(waitFor(p().setZones({}, true)), 2);
    // A missing handler raises here, so callers that must carry on, such as the service's
    // teardown, have to catch it themselves.
    EXPECT_THROW(waitFor(p().clearZones()), channels::MissingPluginException);

    // For startTrack a missing native side is reported as a LocationPlatformException with code
    // "unavailable", not as MissingPluginException. Callers can handle it like a refusal by the
    // platform.
    try {
        waitFor(p().startTrack("t", DateTime::fromUnixMicros(5'000'000), false,
                               std::chrono::seconds(600), {"T", "X", "Stop"}));
        FAIL();
    } catch (const LocationPlatformException& e) {
        EXPECT_EQ(e.method(), "startTrack");
        EXPECT_EQ(e.code(), "unavailable");
    }
    native.on("startTrack", Value());
    waitFor(p().startTrack("t", DateTime::fromUnixMicros(5'000'000), true,
                           std::chrono::seconds(600), {"T", "X", "Stop"}));
    // Taking the last entry keeps the refused start above, which was made with other arguments,
    // out of the comparison.
    const auto args = native.calls("startTrack").back().args;
    // 5,000,000 microseconds are sent as 5000 ms, and the 600 s heartbeat as 600000 ms.
    EXPECT_EQ(*args.find("endsAtMs"), Value(int64_t{5000}));
    EXPECT_EQ(*args.find("heartbeatMs"), Value(int64_t{600000}));
    // The distance of 50 and the battery limit of 15 are not arguments of the call. The platform
    // adds them itself.
    EXPECT_EQ(*args.find("minDistanceM"), Value(50.0));
    EXPECT_EQ(*args.find("lowBatteryPct"), Value(15));
    EXPECT_EQ(*args.find("stopLabel"), Value("Stop"));
    waitFor(p().stopTrack("t", "stopped"));  // no native side: completes

    // With running false the other keys do not matter and the result is nullopt. Once running is
    // true, an end time is required, and its absence is malformed.
    native.on("trackStatus", Value(ValueMap{{"running", false}, {"trackId", "t"}}));
    EXPECT_EQ(waitFor(p().trackStatus()), std::nullopt);
    native.on("trackStatus", Value(ValueMap{{"running", true}, {"trackId", "t"}}));
    EXPECT_THROW(waitFor(p().trackStatus()), MalformedAnswer);
    native.on("trackStatus", Value(ValueMap{{"running", true}, {"trackId", "t"}, {"endsAtMs", 5}}));
    EXPECT_EQ(waitFor(p().trackStatus())->trackId, "t");
    // The code "unavailable" reads as no track running, just like running false.
    native.fail("trackStatus", "unavailable");
    EXPECT_EQ(waitFor(p().trackStatus()), std::nullopt);

    // List entries that are not maps are skipped, but a map that lacks its trackId fails the whole
    // call, and the readable fixes beside it are not returned.
    native.on("takeTrackFixes", Value(ValueList{Value("odd"), fixAnswer(1, 2, 3.0, 10), Value(7)}));
    EXPECT_THROW(waitFor(p().takeTrackFixes()), MalformedAnswer);  // a map without "trackId"
    // The dereference copies the map within this statement, before the temporary answer that owns
    // it is destroyed.
    ValueMap tf = *fixAnswer(1, 2, 3.0, 10).get<ValueMap>();
    tf["trackId"] = Value("t");
    native.on("takeTrackFixes", Value(ValueList{Value("odd"), Value(tf)}));
    EXPECT_EQ(waitFor(p().takeTrackFixes()).size(), 1u);
    // Neither call has an answer scripted yet, and both read that as nothing to report. A native
    // error, as with "broken" below, is still raised.
    EXPECT_TRUE(waitFor(p().takeTrackAlive()) == false);
    EXPECT_EQ(waitFor(p().takeTrackEnded()), std::nullopt);
    native.on("takeTrackEnded",
              Value(ValueMap{{"trackId", "t"}, {"reason", "expired"}, {"at", 9}}));
    EXPECT_EQ(waitFor(p().takeTrackEnded())->reason, "expired");
    native.fail("takeTrackAlive", "broken");
    EXPECT_THROW(waitFor(p().takeTrackAlive()), LocationPlatformException);
}

TEST_F(PlatformTest, PendingLaunchExitAndFinish) {
    // Six entries go in and three come out. The number as id, the time given as text and the bare
    // 1 are skipped one by one, without failing the call. A missing transition and the unknown
    // "left" both read as entered, and a time given as the double 2.0 is accepted.
    native.on("takePendingEvents",
              Value(ValueList{Value(ValueMap{{"id", 5}, {"at", 1}}),
                              Value(ValueMap{{"id", "a"}, {"at", 1}}),
                              Value(ValueMap{{"id", "b"}, {"transition", "exited"}, {"at", 2.0}}),
                              Value(ValueMap{{"id", "c"}, {"transition", "left"}, {"at", 3}}),
                              Value(ValueMap{{"id", "d"}, {"at", "3"}}), Value(1)}));
    auto pending = waitFor(p().takePendingEvents());
    ASSERT_EQ(pending.size(), 3u);
    EXPECT_EQ(pending[0].transition, ZoneTransition::entered);
    EXPECT_EQ(pending[1].transition, ZoneTransition::exited);
    EXPECT_EQ(pending[2].transition, ZoneTransition::entered);
    native.remove("takePendingEvents");
    EXPECT_THROW(waitFor(p().takePendingEvents()), channels::MissingPluginException);

    // No native side and an unknown reason both give nullopt, so a new native reason does not
    // break the start of an older app.
    EXPECT_EQ(waitFor(p().getLaunchReason()), std::nullopt);
    native.on("getLaunchReason", Value("track"));
    EXPECT_EQ(waitFor(p().getLaunchReason()), LaunchReason::track);
    native.on("getLaunchReason", Value("reboot"));
    EXPECT_EQ(waitFor(p().getLaunchReason()), std::nullopt);
    EXPECT_EQ(waitFor(p().takeLastExit()), std::nullopt);
    native.on("takeLastExit", Value(ValueMap{{"reason", "low_memory"}}));
    EXPECT_EQ(waitFor(p().takeLastExit()), "low_memory");
    // finish completes when nobody serves it, but an error from a native side that does answer is
    // passed on.
    waitFor(p().finish());
    native.fail("finish", "x");
    EXPECT_THROW(waitFor(p().finish()), channels::PlatformException);

    native.on("openSettings", Value());
    // Both calls go through the one native method "openSettings", which is why its count is 2.
    waitFor(p().openPowerSaveSettings());
    waitFor(p().openAutoRevokeSettings());
    EXPECT_EQ(native.count("openSettings"), 2u);
}

// Five events give five signals. The bare string and the unknown type "mystery" are not lost: both
// arrive as pending, in their original place in the order.
TEST_F(PlatformTest, Signals) {
    std::vector<PlatformSignal> got;
    auto sub = p().signals().listen([&](const PlatformSignal& s) { got.push_back(s); });
    native.sendEvent(Value(ValueMap{{"type", "trackFix"}}));
    native.sendEvent(Value("trackFix"));
    native.sendEvent(Value(ValueMap{{"type", "authChanged"}}));
    native.sendEvent(Value(ValueMap{{"type", "mystery"}}));
    native.sendEvent(Value(ValueMap{{"type", "trackEnded"}}));
    async::runUntilIdle();
    EXPECT_EQ(got,
              (std::vector<PlatformSignal>{PlatformSignal::trackFix, PlatformSignal::pending,
                                           PlatformSignal::authChanged, PlatformSignal::pending,
                                           PlatformSignal::trackEnded}));
    // After cancel the further event must not reach the listener, so the count stays at 5.
    sub.cancel();
    native.sendEvent(Value(ValueMap{{"type", "trackFix"}}));
    async::runUntilIdle();
    EXPECT_EQ(got.size(), 5u);
}

}  // namespace
}  // namespace velmarin::location
