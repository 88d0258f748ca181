#include "app/features/location_sharing/live/follow_frame.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace velmarin::sharing {
namespace {

constexpr double kGrid = 8192;
constexpr double kLatLimit = 85.05112878;
constexpr double kReferenceSide = 1536;
constexpr double kMaxZoom = 14;

// NaN lands on 0, like a position at the grid's edge.
int64_t clampCell(double v) {
    if (!(v >= 0)) {
        return 0;
    }
    return static_cast<int64_t>(std::min(v, kGrid - 1));
}

}  // namespace

AnchorCell AnchorCell::of(double lat, double lon) {
    const double clamped = std::clamp(lat, -kLatLimit, kLatLimit);
    const double phi = clamped * std::numbers::pi / 180.0;
    const double x = std::floor((lon + 180.0) / 360.0 * kGrid);
    const double y = std::floor(
        (1.0 - std::log(std::tan(phi) + 1.0 / std::cos(phi)) / std::numbers::pi) / 2.0 * kGrid);
    return {clampCell(x), clampCell(y)};
}

std::pair<double, double> AnchorCell::centre() const {
    const double n = std::numbers::pi * (1.0 - 2.0 * (static_cast<double>(y) + 0.5) / kGrid);
    const double lat = std::atan(std::sinh(n)) * 180.0 / std::numbers::pi;
    const double lon = (static_cast<double>(x) + 0.5) / kGrid * 360.0 - 180.0;
    return {lat, lon};
}

int64_t AnchorCell::distance(const AnchorCell& other) const {
    return std::max(std::llabs(x - other.x), std::llabs(y - other.y));
}

FollowFrame followFrame(const std::optional<FollowFrame>& previous, double lat, double lon,
                        double shorterSide) {
    const AnchorCell cell = AnchorCell::of(lat, lon);
    if (previous && cell.distance(previous->cell) <= 1) {
        return *previous;
    }
    const double zoom = std::min(13.0 + std::log2(shorterSide / kReferenceSide), kMaxZoom);
    const auto [clat, clon] = cell.centre();
    return {cell, clat, clon, zoom};
}

}  // namespace velmarin::sharing
