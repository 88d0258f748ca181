// The grid of about 2.3 km that owner location and live sharing snap
// positions to, and the zone evaluation with its way-out band.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/location/location_store.h"

namespace velmarin::location {

inline constexpr double kLatStep = 2300.0 / 111320.0;
inline constexpr double kMetresPerDegree = 111320.0;
inline constexpr double kCellEdgeM = 2300.0;
inline constexpr double kMinCosine = 0.05;
inline constexpr double kCellAccuracyM = 1626.3455967290595;
inline constexpr double kCellInsetM = 500.0;

struct CoarseCell {
    int64_t latIndex = 0;
    int64_t lonIndex = 0;
    double lat = 0;
    double lon = 0;
    double accuracyM = kCellAccuracyM;

    friend bool operator==(const CoarseCell& a, const CoarseCell& b) {
        return a.latIndex == b.latIndex && a.lonIndex == b.lonIndex;
    }
};

class LocationCoarsener {
public:
    static CoarseCell cellOf(double lat, double lon);
    static CoarseCell cellAt(int64_t latIndex, int64_t lonIndex);
    static double lonStep(int64_t latIndex);
    static double insetM(const CoarseCell& cell, double lat, double lon);

    // Sets `current` from "<lat index>,<lon index>"; anything else leaves it.
    void restore(const std::string& text);
    const std::optional<CoarseCell>& current() const { return current_; }
    // The cell hysteresis of a track: the cell to report for this fix, or
    // none when it counts as the same cell.
    std::optional<CoarseCell> step(double lat, double lon);

private:
    std::optional<CoarseCell> current_;
};

enum class ZoneTransition { entered, exited };

struct ZoneChange {
    LocationZone zone;
    bool inside = false;
    bool announce = false;
};

// Great-circle distance in metres (haversine, Earth radius 6371 km).
double distanceM(double lat1, double lon1, double lat2, double lon2);
std::vector<ZoneChange> evaluateZones(const std::vector<LocationZone>& zones, double lat,
                                      double lon);

}  // namespace velmarin::location
