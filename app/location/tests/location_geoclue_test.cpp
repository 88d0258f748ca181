/*
 * Drives the GeoClue-backed platform against a fake service on a private bus, from the bus reply
 * up to the event the operator host receives. Bus round trips take real time while timeouts follow
 * the fake clock, so tests pump until a future settles and advance the clock by hand. The cases
 * cover coarse and precise fixes, the ways a request can fail, the mapping of levels to grants,
 * and the calls a desktop can't serve.
 */
#include <gtest/gtest.h>

#include "app/location/tests/location_fixture.h"
#include "app/platform/geoclue_location.h"
#include "test_support/fake_geoclue.h"
#include "toolkit/async/microtask.h"

namespace velmarin::location {
namespace {

using async::waitFor;
using namespace std::chrono_literals;
using test::FakeGeoClue;
using testing::LocationFixture;

struct GeoClueTest : ::testing::Test, LocationFixture {
    void SetUp() override {
        // The skip returns from SetUp at once, so nothing is installed on the channels when there
        // is no private bus.
        if (!FakeGeoClue::privateBus()) GTEST_SKIP() << "needs scripts/test-env --system-bus";
        // This registers on the same Channels object that the fixture's platform already calls
        // through, so the service built with the fixture needs no change.
        platform::installGeoclueLocation(channels, clock);
    }
    std::unique_ptr<FakeGeoClue> geoclue(unsigned level = 8) {
        auto g = std::make_unique<FakeGeoClue>(level);
        EXPECT_TRUE(g->ready());
        // Latitude, longitude, accuracy in metres, then the time as seconds and microseconds:
        // 1767225600 and 250000 make 2026-01-01T00:00:00.250Z, the `at` expected below.
        g->position = {52.520006, 13.404994, 12.5, 1767225600, 250000};
        return g;
    }
    // Waits for an outcome while the bus round trips run.
    template <class T>
    T settle(async::Future<T> f) {
        test::spinUntil([&] { return f.isReady(); });
        return waitFor(f);
    }
};

TEST_F(GeoClueTest, AnApproximateOneShotPostsTheCellCentre) {
    auto g = geoclue();
    auto r = settle(service->sendOneShot(false));
    ASSERT_TRUE(std::holds_alternative<OneShotQueued>(r));
    ASSERT_EQ(operatorHost.events.size(), 1u);
    // The expected cell comes from the coarsener itself, so this checks that the service posts the
    // cell's centre and not how the cell is computed.
    const auto cell = LocationCoarsener::cellOf(52.520006, 13.404994);
    const auto& fix = operatorHost.events[0]["fix"];
    EXPECT_EQ(fix["lat"], cell.lat);
    EXPECT_EQ(fix["lon"], cell.lon);
    // The cell's own radius, 1150 times the square root of 2, replaces the 12.5 m that the service
    // reported, which would give away a finer position.
    EXPECT_EQ(fix["accuracy_m"], 1626.3455967290595);
    EXPECT_EQ(operatorHost.events[0]["at"], "2026-01-01T00:00:00.250Z");
    ASSERT_EQ(g->starts().size(), 1u);
    EXPECT_EQ(g->starts()[0].desktopId, "co.velmarin.chat");
    // A coarse request asks for less than level 8, the level the precise test below expects.
    EXPECT_LT(g->starts()[0].requestedLevel, 8u);
    // The stop travels over the bus after the result is already out, so it has to be waited for.
    test::spinUntil([&] { return g->stops() == 1; });
    EXPECT_EQ(g->stops(), 1);
}

TEST_F(GeoClueTest, APreciseOneShotRoundsToFiveDecimals) {
    auto g = geoclue();
    settle(service->sendOneShot(true));
    ASSERT_EQ(operatorHost.events.size(), 1u);
    // 52.520006 rounds up to 52.52001 and 13.404994 down to 13.40499; the reported accuracy passes
    // through unchanged.
    EXPECT_EQ(jsonkit::write(operatorHost.events[0]["fix"]),
              R"({"lat":52.52001,"lon":13.40499,"accuracy_m":12.5,"precision":"precise"})");
    EXPECT_EQ(g->starts()[0].requestedLevel, 8u);
}

// Each failure needs its own reason: denial, silence until the deadline, a service that leaves
// midway, and no service at all. Every block destroys its fake at the end, so the last case finds
// the bus without one.
TEST_F(GeoClueTest, DenialSilenceAbsenceAndLeaving) {
    {
        auto g = geoclue();
        g->onStart = FakeGeoClue::OnStart::deny;
        EXPECT_TRUE(std::holds_alternative<OneShotFailed>(settle(service->sendOneShot(false))));
        try {
            settle(platform->currentFix(false, 1s));
            FAIL();
        } catch (const LocationFixException& e) {
            EXPECT_EQ(e.failure(), FixFailure::denied);
        }
    }
    {
        auto g = geoclue();
        g->onStart = FakeGeoClue::OnStart::silence;
        auto fixing = platform->currentFix(false, 20s);
        // The start must have reached the fake, and queued tasks must have run, before the clock
        // moves, so that the 20 s limit is already counting. At 19 s the request is still open,
        // and one more second ends it.
        test::spinUntil([&] { return g->starts().size() == 1; });
        async::runUntilIdle();
        clock->advance(19s);
        async::runUntilIdle();
        EXPECT_FALSE(fixing.isReady());
        clock->advance(1s);
        try {
            settle(fixing);
            FAIL();
        } catch (const LocationFixException& e) {
            EXPECT_EQ(e.failure(), FixFailure::timeout);
        }
    }
    {
        auto g = geoclue();
        g->onStart = FakeGeoClue::OnStart::leave;
        try {
            settle(platform->currentFix(true, 20s));
            FAIL();
        } catch (const LocationFixException& e) {
            EXPECT_EQ(e.failure(), FixFailure::unavailable);
        }
    }
    // No service at all.
    try {
        settle(platform->currentFix(true, 20s));
        FAIL();
    } catch (const LocationFixException& e) {
        EXPECT_EQ(e.failure(), FixFailure::unavailable);
    }
    EXPECT_EQ(settle(platform->getAuthorization()), OsLocationGrant{});
    EXPECT_FALSE(settle(platform->getStatus()).serviceEnabled);
    // The denied one-shot at the top went through the service, yet nothing was posted.
    EXPECT_TRUE(operatorHost.events.empty());
}

TEST_F(GeoClueTest, GrantsFollowTheAvailableLevel) {
    struct Case {
        unsigned level;
        OsLocationGrant grant;
    };
    // Level 8 maps to full accuracy, 4 to reduced and 0 to no grant. "Always" never appears in
    // these rows, and both request calls return the same grant, so asking can't raise it.
    for (const Case& c : {Case{8, {OsLocationLevel::whenInUse, OsLocationAccuracy::full}},
                          Case{4, {OsLocationLevel::whenInUse, OsLocationAccuracy::reduced}},
                          Case{0, {OsLocationLevel::none, OsLocationAccuracy::reduced}}}) {
        auto g = geoclue(c.level);
        EXPECT_EQ(settle(platform->getAuthorization()), c.grant) << c.level;
        EXPECT_EQ(settle(platform->requestWhenInUse()), c.grant);
        EXPECT_EQ(settle(platform->requestTemporaryPrecise("oneShot")), c.grant);
        EXPECT_TRUE(settle(platform->getStatus()).serviceEnabled);
    }
    // A desktop has no geofences, tracks or wake-ups.
    auto g = geoclue();
    // The missing features answer in three ways: clearing zones throws for a missing plugin, the
    // two queries give nothing, and starting a track fails with the code "unavailable".
    EXPECT_THROW(settle(platform->clearZones()), channels::MissingPluginException);
    EXPECT_EQ(settle(platform->trackStatus()), std::nullopt);
    EXPECT_EQ(settle(platform->getLaunchReason()), std::nullopt);
    try {
        settle(platform->startTrack("t", DateTime::nowUtc(), false, 600s, {}));
        FAIL();
    } catch (const LocationPlatformException& e) {
        EXPECT_EQ(e.code(), "unavailable");
    }
}

}  // namespace
}  // namespace velmarin::location
