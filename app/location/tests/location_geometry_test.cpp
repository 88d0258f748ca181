/*
 * Checks the arithmetic that snaps a position to a cell about 2300 m wide and decides when a zone
 * has been entered or left. The static cell functions depend only on their input, while a
 * LocationCoarsener object remembers its current cell between steps and can be restored from text.
 * Exact comparisons are deliberate wherever equal inputs must give identical doubles.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/location/coarsener.h"

namespace velmarin::location {
namespace {

TEST(CoarsenerTest, CellsFloorAndCentre) {
    auto c = LocationCoarsener::cellOf(0, 0);
    EXPECT_EQ(c.latIndex, 0);
    EXPECT_EQ(c.lonIndex, 0);
    // Indices round down, not towards zero; otherwise the cells on both sides of zero would share
    // index 0 and form one of double width.
    EXPECT_EQ(LocationCoarsener::cellOf(-1e-9, 1).latIndex, -1);
    EXPECT_EQ(LocationCoarsener::cellOf(1, -1e-9).lonIndex, -1);
    EXPECT_EQ(c.accuracyM, 1626.3455967290595);
    // The two forms are equal on paper but differ as doubles, so the constant is pinned to the
    // first one for exact comparisons.
    EXPECT_NE(1150 * std::sqrt(2.0), 2300 / std::sqrt(2.0));
    EXPECT_EQ(kCellAccuracyM, 1150 * std::sqrt(2.0));

    const double edge = 10 * kLatStep;
    const double tenMetres = 10 / kMetresPerDegree;
    // Two points 5 m either side of an edge fall into different cells, however close they are.
    EXPECT_FALSE(LocationCoarsener::cellOf(edge - tenMetres / 2, 5) ==
                 LocationCoarsener::cellOf(edge + tenMetres / 2, 5));
    auto a = LocationCoarsener::cellOf(52.52, 13.40);
    auto b = LocationCoarsener::cellOf(a.lat + 0.001, a.lon - 0.001);
    // A shift of 0.001 degrees, at most about 111 m, stays well within the 1150 m from centre to
    // edge, so both points give the same centre.
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a.lat, b.lat);
    EXPECT_EQ(a.lon, b.lon);
    EXPECT_NEAR(a.lat, (a.latIndex + 0.5) * kLatStep, 1e-12);
}

TEST(CoarsenerTest, PolesHoldTheCosineFactor) {
    const auto i = LocationCoarsener::cellOf(89.99, 0).latIndex;
    // The cosine nears zero here and would stretch the step without limit. Held at 0.05, it gives
    // 2300 / 5566, about 0.41 degrees.
    EXPECT_DOUBLE_EQ(LocationCoarsener::lonStep(i), 2300 / (0.05 * 111320));
    // Far outside the valid range nothing overflows.
    EXPECT_NO_THROW(LocationCoarsener::cellOf(1e300, -1e300));
    EXPECT_NO_THROW(LocationCoarsener::cellOf(NAN, NAN));
}

TEST(CoarsenerTest, HysteresisNeedsFiveHundredMetresInside) {
    // A row near the equator: metres along the longitude are close to metres.
    const auto home = LocationCoarsener::cellOf(0.5 * kLatStep, 0.5 * kLatStep);
    const double step = LocationCoarsener::lonStep(home.latIndex);
    const double east = (home.lonIndex + 1) * step;  // the east edge
    // A step spans 2300 m, so this is the number of degrees in one metre of longitude on this row.
    const double perMetre = step / 2300;
    LocationCoarsener c;
    // The first step reports its cell because there is none yet. After that a step returns a value
    // only on a change: 400 m past the edge keeps the old cell, 600 m moves on.
    EXPECT_TRUE(c.step(home.lat, home.lon).has_value());
    EXPECT_FALSE(c.step(home.lat, home.lon + 0.001).has_value());
    EXPECT_FALSE(c.step(home.lat, east + 400 * perMetre).has_value());
    auto moved = c.step(home.lat, east + 600 * perMetre);
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->lonIndex, home.lonIndex + 1);
}

TEST(CoarsenerTest, RestoreReadsOnlyTwoIntegers) {
    // Each of these is refused, including a third number and the space in "3, 4".
    for (const char* text : {"", "3", "3,x", "3,4,5", ",4", "3, 4"}) {
        LocationCoarsener c;
        c.restore(text);
        EXPECT_FALSE(c.current().has_value()) << text;
    }
    LocationCoarsener c;
    c.restore("-3,4");
    ASSERT_TRUE(c.current());
    EXPECT_EQ(c.current()->latIndex, -3);
    EXPECT_EQ(c.current()->lonIndex, 4);
    // A failed restore leaves the current cell as it was.
    c.restore("bad");
    EXPECT_EQ(c.current()->latIndex, -3);
}

TEST(ZoneEvaluationTest, WayOutBandAndFirstEvaluation) {
    const double metre = 1 / 111195.0;  // a degree of latitude on the haversine sphere
    auto zone = [](std::optional<bool> inside) {
        return LocationZone{"z", "Z", 10, 20, 100, inside};
    };
    struct Case {
        std::optional<bool> stored;
        double metres;
        std::vector<std::pair<bool, bool>> changes;  // inside, announce
    };
    // The zone has a radius of 100 m. Going in needs 100 m or less, but a stored "inside" still
    // holds at 140 m and ends by 151 m, so jitter at the rim can't flip it back and forth. With
    // nothing stored, the first result is recorded but not announced.
    const std::vector<Case> cases = {
        {true, 140, {}},
        {true, 151, {{false, true}}},
        {false, 100, {{true, true}}},
        {false, 101, {}},
        {std::nullopt, 5000, {{false, false}}},
        {std::nullopt, 0, {{true, false}}},
    };
    for (const auto& c : cases) {
        auto changes = evaluateZones({zone(c.stored)}, 10 + c.metres * metre, 20);
        std::vector<std::pair<bool, bool>> got;
        for (auto& ch : changes)
            got.emplace_back(ch.inside, ch.announce);
        EXPECT_EQ(got, c.changes) << c.metres;
    }
    EXPECT_TRUE(evaluateZones({zone(true)}, NAN, 20)[0].announce);
    // One degree along the equator: pi / 360 is half a degree in radians and 1.2742e7 twice the
    // sphere's radius, which gives about 111195 m.
    EXPECT_NEAR(distanceM(0, 0, 0, 1), 1.2742e7 * std::asin(std::sin(M_PI / 360)), 1e-6);
}

}  // namespace
}  // namespace velmarin::location
