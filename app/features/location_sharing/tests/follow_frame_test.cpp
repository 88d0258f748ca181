// The follow frame's tiles and zooms.
#include <gtest/gtest.h>

#include <cmath>

#include "app/features/location_sharing/live/follow_frame.h"

namespace velmarin::sharing {
namespace {

// A position inside tile (x, y).
std::pair<double, double> inside(int64_t x, int64_t y) {
    return AnchorCell{x, y}.centre();
}

// The grid has 2^13 = 8192 tiles a side, so indexes run from 0 to 8191 and (0, 0) falls in 4096.
// Latitudes beyond the Mercator limit and longitudes past 180 are clamped, not wrapped; NaN gives
// tile (0, 0).
TEST(FollowFrame, TilesOfTheZoom13Grid) {
    const struct {
        double lat, lon;
        AnchorCell want;
    } cases[] = {
        {0, 0, {4096, 4096}},   {89, 0, {4096, 0}},   {-89, 0, {4096, 8191}},
        {0, 180, {8191, 4096}}, {0, -180, {0, 4096}}, {0, 400, {8191, 4096}},
        {NAN, NAN, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lat << "," << c.lon);
        EXPECT_EQ(AnchorCell::of(c.lat, c.lon), c.want);
    }
    // A tile is 360 / 8192 = 0.04395 degrees wide, so its centre lies half of that from the corner
    // at (0, 0).
    const auto [lat, lon] = AnchorCell{4096, 4096}.centre();
    EXPECT_NEAR(lat, -0.02197, 1e-5);
    EXPECT_NEAR(lon, 0.02197, 1e-5);
    // The larger of the two offsets counts: max(3, 2) = 3, so a diagonal neighbour is one tile
    // away.
    EXPECT_EQ((AnchorCell{10, 3}.distance({7, 5})), 3);
}

TEST(FollowFrame, KeepsTheFrameWithinOneTileAndZoomsBySide) {
    const auto [lat0, lon0] = inside(4096, 4096);
    const FollowFrame first = followFrame(std::nullopt, lat0, lon0, 1536);
    EXPECT_EQ(first.cell, (AnchorCell{4096, 4096}));
    EXPECT_DOUBLE_EQ(first.zoom, 13);

    const auto [lat1, lon1] = inside(4097, 4095);
    // One tile off returns the old frame whole, even its zoom, although the side has halved.
    EXPECT_EQ(followFrame(first, lat1, lon1, 768), first);

    const auto [lat2, lon2] = inside(4098, 4096);
    const FollowFrame moved = followFrame(first, lat2, lon2, 768);
    EXPECT_EQ(moved.cell, (AnchorCell{4098, 4096}));
    EXPECT_DOUBLE_EQ(moved.lat, lat2);
    EXPECT_DOUBLE_EQ(moved.lon, lon2);
    EXPECT_DOUBLE_EQ(moved.zoom, 12);

    // The zoom is 13 + log2(side / 1536), capped at 14: 6000 would give 14.97.
    const struct {
        double side, zoom;
    } zooms[] = {{1536, 13}, {768, 12},  {1000, 13 + std::log2(1000.0 / 1536)},
                 {3072, 14}, {6000, 14}, {96, 9}};
    for (const auto& z : zooms) {
        EXPECT_NEAR(followFrame(std::nullopt, 0, 0, z.side).zoom, z.zoom, 1e-9) << z.side;
    }
    EXPECT_NEAR(followFrame(std::nullopt, 0, 0, 1000).zoom, 12.38, 0.01);
}

}  // namespace
}  // namespace velmarin::sharing
