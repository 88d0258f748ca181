// Searching places through the user's geo service ("/geocode") and reading
// its answers.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/features/map/map_platform.h"
#include "toolkit/async/future.h"
#include "toolkit/json/value.h"

namespace velmarin::sharing {

struct PlaceResult {
    std::string name;  // never empty
    std::optional<std::string> address;
    double latitude = 0;
    double longitude = 0;
    std::optional<std::string> credit;

    // An object with a non-empty "name" and a "point" of exactly
    // [longitude, latitude] within range; anything else is none.
    static std::optional<PlaceResult> tryParse(const jsonkit::Value& value);
    // "street housenumber, postcode city, country" from the parts that are
    // non-empty texts (district when there is no city).
    static std::optional<std::string> formatAddress(const jsonkit::Value& value);

    friend bool operator==(const PlaceResult&, const PlaceResult&) = default;
};

// The search could not be done or its answer not read.
class PlaceSearchFailed : public std::runtime_error {
public:
    PlaceSearchFailed() : std::runtime_error("place search failed") {}
};

// Haversine distance in metres.
double metresBetween(double lat1, double lon1, double lat2, double lon2);

// The request body: "text", "autocomplete", "limit", "lang" (en, de, fr
// only) and "focus" ([lon, lat] to 0.01) when a camera is given.
std::string placeSearchBody(std::string_view text, std::string_view lang,
                            const std::optional<map::MapCamera>& focus);
// The results of a "/geocode" answer body; throws PlaceSearchFailed when it
// is not an object with a "results" array.
std::vector<PlaceResult> placeSearchResults(std::string_view body);

// A blank text gives no results without asking.
async::Future<std::vector<PlaceResult>> searchPlaces(std::shared_ptr<map::MapPlatform> platform,
                                                     std::string text, std::string lang,
                                                     std::optional<map::MapCamera> camera);

}  // namespace velmarin::sharing
