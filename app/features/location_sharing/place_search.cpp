/*
 * Builds the search request and turns an answer into PlaceResult values, without making the
 * network call itself. placeSearchResults checks the outer shape and passes each item to tryParse,
 * which rejects what it cannot use and formats the address on the way. metresBetween stands apart:
 * the picker uses it to tell how far the map has moved from a selection.
 */
#include "app/features/location_sharing/place_search.h"

#include <cmath>
#include <numbers>

namespace velmarin::sharing {
namespace {

using jsonkit::Value;

// Treats a missing key, a value of another type and an empty text alike, so callers have one
// absent case to handle.
std::optional<std::string> nonEmptyText(const Value& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    std::string s = it->get<std::string>();
    if (s.empty()) {
        return std::nullopt;
    }
    return s;
}

std::string joinPresent(const std::optional<std::string>& a, const std::optional<std::string>& b,
                        std::string_view sep) {
    if (a && b) {
        return *a + std::string(sep) + *b;
    }
    return a ? *a : b ? *b : std::string();
}

// For example 52.5163 becomes 52.52, so the focus in a request is no finer than a hundredth of a
// degree.
double twoDecimals(double v) {
    return std::round(v * 100.0) / 100.0;  // halves away from zero
}

}  // namespace

std::optional<PlaceResult> PlaceResult::tryParse(const Value& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    auto name = nonEmptyText(value, "name");
    auto point = value.find("point");
    if (!name || point == value.end() || !point->is_array() || point->size() != 2 ||
        !(*point)[0].is_number() || !(*point)[1].is_number()) {
        return std::nullopt;
    }
    // Longitude comes first: [13.4, 52.5] is latitude 52.5, longitude 13.4.
    const double lon = (*point)[0].get<double>();
    const double lat = (*point)[1].get<double>();
    // Written as a negated <= so that NaN, which fails the comparison, is rejected too; exactly 90
    // and 180 pass.
    if (!(std::fabs(lat) <= 90.0) || !(std::fabs(lon) <= 180.0)) {
        return std::nullopt;
    }
    PlaceResult r;
    r.name = std::move(*name);
    r.latitude = lat;
    r.longitude = lon;
    r.credit = nonEmptyText(value, "credit");
    if (auto address = value.find("address"); address != value.end()) {
        r.address = formatAddress(*address);
    }
    return r;
}

std::optional<std::string> PlaceResult::formatAddress(const Value& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    auto locality = nonEmptyText(value, "city");
    if (!locality) {
        locality = nonEmptyText(value, "district");
    }
    const std::string lines[] = {
        joinPresent(nonEmptyText(value, "street"), nonEmptyText(value, "housenumber"), " "),
        joinPresent(nonEmptyText(value, "postcode"), locality, " "),
        nonEmptyText(value, "country").value_or(""),
    };
    std::string out;
    // Empty lines are skipped so no stray separator appears: street "Hauptstr." and city "Bonn"
    // alone give "Hauptstr., Bonn".
    for (const std::string& line : lines) {
        if (line.empty()) {
            continue;
        }
        if (!out.empty()) {
            out += ", ";
        }
        out += line;
    }
    if (out.empty()) {
        return std::nullopt;
    }
    return out;
}

double metresBetween(double lat1, double lon1, double lat2, double lon2) {
    constexpr double kRad = std::numbers::pi / 180.0;
    const double dLat = (lat2 - lat1) * kRad;
    const double dLon = (lon2 - lon1) * kRad;
    const double h =
        std::sin(dLat / 2) * std::sin(dLat / 2) +
        std::cos(lat1 * kRad) * std::cos(lat2 * kRad) * std::sin(dLon / 2) * std::sin(dLon / 2);
    // Rounding can lift h just above 1 for points on opposite sides of the globe, and asin would
    // then give NaN. The factor is twice the sphere's radius of 6.371e6 m.
    return 1.2742e7 * std::asin(std::sqrt(std::min(1.0, h)));
}

std::string placeSearchBody(std::string_view text, std::string_view lang,
                            const std::optional<map::MapCamera>& focus) {
    Value body = Value::object();
    body["text"] = std::string(text);
    body["autocomplete"] = false;
    body["limit"] = 8;
    if (lang == "en" || lang == "de" || lang == "fr") {
        body["lang"] = std::string(lang);
    }
    if (focus) {
        body["focus"] = Value::array({twoDecimals(focus->lon), twoDecimals(focus->lat)});
    }
    return jsonkit::write(body);
}

std::vector<PlaceResult> placeSearchResults(std::string_view body) {
    auto parsed = jsonkit::parse(body);
    if (!parsed || !parsed->is_object()) {
        throw PlaceSearchFailed();
    }
    auto results = parsed->find("results");
    if (results == parsed->end() || !results->is_array()) {
        throw PlaceSearchFailed();
    }
    std::vector<PlaceResult> out;
    for (const Value& item : *results) {
        // An unusable item is left out without failing the rest, so an answer holding only such
        // items gives an empty list, not PlaceSearchFailed.
        if (auto r = PlaceResult::tryParse(item)) {
            out.push_back(std::move(*r));
        }
    }
    return out;
}

}  // namespace velmarin::sharing
