// The camera frame of a followed sender on the live map: anchored on a tile
// of the zoom-13 grid, moved only when the position leaves the three by
// three tiles around the anchor.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

namespace velmarin::sharing {

// One tile of the 8192 × 8192 Web Mercator grid at zoom 13, row 0 north.
struct AnchorCell {
    int64_t x = 0;
    int64_t y = 0;

    static AnchorCell of(double lat, double lon);
    // (latitude, longitude) of the tile's centre.
    std::pair<double, double> centre() const;
    // The larger of the column and row differences.
    int64_t distance(const AnchorCell& other) const;

    friend bool operator==(const AnchorCell&, const AnchorCell&) = default;
};

struct FollowFrame {
    AnchorCell cell;
    double lat = 0;
    double lon = 0;
    double zoom = 0;

    friend bool operator==(const FollowFrame&, const FollowFrame&) = default;
};

// The previous frame itself while the position stays within one tile of its
// anchor (the caller leaves the camera alone); else a frame on the new tile
// at a zoom for the shorter screen side (13 at 1536 px, at most 14).
FollowFrame followFrame(const std::optional<FollowFrame>& previous, double lat, double lon,
                        double shorterSide);

}  // namespace velmarin::sharing
