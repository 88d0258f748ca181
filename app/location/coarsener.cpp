/*
 * Snaps positions to a grid whose rows have a fixed height in latitude and whose column width is
 * chosen per row, and works out zone entries and exits. cellOf finds the cell of a point; step
 * adds hysteresis on top, using insetM and the remembered cell, which restore can seed.
 * evaluateZones keeps no state of its own and compares each distance with the inside flag the zone
 * carries.
 */
#include "app/location/coarsener.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace velmarin::location {

namespace {

// Far outside the valid ranges the index is held at the int64 bounds.
int64_t floorIndex(double v) {
    if (std::isnan(v)) return 0;
    const double f = std::floor(v);
    // 9.2e18 lies just under 2^63, so values that pass both bounds can be cast to int64 without
    // overflow.
    if (f >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (f <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(f);
}

bool readIndex(const std::string& text, int64_t& out) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, out);
    // Rejects overflow and leftovers: "12x" parses as 12 but stops before the end.
    return ec == std::errc() && p == end;
}

}  // namespace

// Uses the row's middle latitude, so all points of a row share one step and its columns line up.
// Row 2903 is centred near 59.99 degrees and gets a step of about 0.0413 degrees; the cosine floor
// caps the step near the poles at about 0.413.
double LocationCoarsener::lonStep(int64_t latIndex) {
    const double phi = ((static_cast<double>(latIndex) + 0.5) * kLatStep * M_PI) / 180.0;
    double c = std::fabs(std::cos(phi));
    if (c < kMinCosine) c = kMinCosine;
    return kCellEdgeM / (c * kMetresPerDegree);
}

CoarseCell LocationCoarsener::cellAt(int64_t i, int64_t j) {
    const double l = lonStep(i);
    CoarseCell c;
    c.latIndex = i;
    c.lonIndex = j;
    c.lat = (static_cast<double>(i) + 0.5) * kLatStep;
    c.lon = (static_cast<double>(j) + 0.5) * l;
    return c;
}

CoarseCell LocationCoarsener::cellOf(double lat, double lon) {
    const int64_t i = floorIndex(lat / kLatStep);
    return cellAt(i, floorIndex(lon / lonStep(i)));
}

// Metres to the nearest cell edge: at most 1150, at the centre, and negative for a point outside
// the cell.
double LocationCoarsener::insetM(const CoarseCell& cell, double lat, double lon) {
    const double i = static_cast<double>(cell.latIndex);
    const double j = static_cast<double>(cell.lonIndex);
    const double l = lonStep(cell.latIndex);
    const double ns =
        std::min(lat - i * kLatStep, (i * kLatStep + kLatStep) - lat) * kMetresPerDegree;
    const double ew = std::min(lon - j * l, (j * l + l) - lon) * (kCellEdgeM / l);
    return std::min(ns, ew);
}

void LocationCoarsener::restore(const std::string& text) {
    const auto comma = text.find(',');
    if (comma == std::string::npos || text.find(',', comma + 1) != std::string::npos) return;
    int64_t i = 0, j = 0;
    if (!readIndex(text.substr(0, comma), i) || !readIndex(text.substr(comma + 1), j)) return;
    current_ = cellAt(i, j);
}

// The first fix sets the cell at once. After that, a fix 300 m past a border keeps the old cell,
// since switching needs an inset of at least 500 m in the new one.
std::optional<CoarseCell> LocationCoarsener::step(double lat, double lon) {
    const std::optional<CoarseCell> before = current_;
    const CoarseCell next = cellOf(lat, lon);
    if (!current_)
        current_ = next;
    else if (!(*current_ == next) && insetM(next, lat, lon) >= kCellInsetM)
        current_ = next;
    if (before && *before == *current_) return std::nullopt;
    return current_;
}

double distanceM(double lat1, double lon1, double lat2, double lon2) {
    const double r = M_PI / 180.0;
    const double p1 = lat1 * r, p2 = lat2 * r;
    const double dp = (lat2 - lat1) * r, dl = (lon2 - lon1) * r;
    const double a = std::sin(dp / 2) * std::sin(dp / 2) +
                     std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
    return 1.2742e7 * std::asin(std::sqrt(a));
}

std::vector<ZoneChange> evaluateZones(const std::vector<LocationZone>& zones, double lat,
                                      double lon) {
    std::vector<ZoneChange> out;
    for (const auto& z : zones) {
        const double d = distanceM(lat, lon, z.lat, z.lon);
        // With a radius of 100, a zone is entered at 100 m or less but left only beyond 150 m, so
        // jitter at the edge does not flip it.
        const double limit = z.inside == true ? z.radiusM + 50.0 : z.radiusM;
        const bool inside = !std::isnan(d) && d <= limit;
        // A zone with no known state yet gets one without an announcement.
        if (!z.inside)
            out.push_back({z, inside, false});
        else if (*z.inside != inside)
            out.push_back({z, inside, true});
    }
    return out;
}

}  // namespace velmarin::location
