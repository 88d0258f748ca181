// Web Mercator in world pixels of 256 px tiles.
#pragma once

#include <algorithm>
#include <cmath>

namespace velmarin::platform::map_native {

// Maps latitude and longitude to pixels on a square world 256 * 2^zoom wide and back, x growing
// eastwards from longitude -180 and y southwards from the top edge; a WorldPoint carries no zoom,
// so both directions must be given the same one.
inline constexpr double kMaxLatitude = 85.05112878;

struct WorldPoint {
    double x = 0;
    double y = 0;
};

inline double worldSize(double zoom) {
    return 256.0 * std::exp2(zoom);
}

inline WorldPoint toWorld(double lat, double lon, double zoom) {
    const double size = worldSize(zoom);
    // At a pole 1 / cos(phi) blows up; the clamp keeps y finite.
    const double phi = std::clamp(lat, -kMaxLatitude, kMaxLatitude) * M_PI / 180.0;
    const double x = (lon + 180.0) / 360.0 * size;
    const double y = (1.0 - std::log(std::tan(phi) + 1.0 / std::cos(phi)) / M_PI) / 2.0 * size;
    return {x, y};
}

inline void fromWorld(const WorldPoint& p, double zoom, double& lat, double& lon) {
    const double size = worldSize(zoom);
    lon = p.x / size * 360.0 - 180.0;
    const double n = M_PI - 2.0 * M_PI * p.y / size;
    lat = 180.0 / M_PI * std::atan(0.5 * (std::exp(n) - std::exp(-n)));
    // Wraps into -180 to 180: 190 gives 370, then 10, then -170.
    lon = std::fmod(std::fmod(lon + 180.0, 360.0) + 360.0, 360.0) - 180.0;
}

// Metres per world pixel at a latitude.
inline double metresPerPixel(double lat, double zoom) {
    return 40075016.686 * std::cos(lat * M_PI / 180.0) / worldSize(zoom);
}

}  // namespace velmarin::platform::map_native
