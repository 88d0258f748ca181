// The search call apart from its readers: the fuzz build's compiler cannot
// instrument this coroutine.
#include "app/features/location_sharing/place_search.h"
#include "app/models/text.h"

namespace velmarin::sharing {

// Runs one search: trims the text, posts the body from placeSearchBody to the geo service and
// hands the answer's bytes to placeSearchResults. A failed request, a bad status and an unreadable
// answer all reach the caller as PlaceSearchFailed, so the caller has one failure to catch for
// them.
async::Future<std::vector<PlaceResult>> searchPlaces(std::shared_ptr<map::MapPlatform> platform,
                                                     std::string text, std::string lang,
                                                     std::optional<map::MapCamera> camera) {
    const std::string trimmed(models::trimWhiteSpace(text));
    if (trimmed.empty()) {
        co_return std::vector<PlaceResult>{};
    }
    const std::string body = placeSearchBody(trimmed, lang, camera);
    std::optional<map::GeoResponse> response;
    try {
        auto asking =
            platform->geoRequest("/geocode", "POST", std::vector<uint8_t>(body.begin(), body.end()),
                                 std::string("application/json"));
        response = co_await asking;
    } catch (const map::MapGeoRequestFailed&) {
        throw PlaceSearchFailed();
    }
    // Only 200 counts as an answer; another success status such as 204 fails as well.
    if (response->status != 200) {
        throw PlaceSearchFailed();
    }
    co_return placeSearchResults(std::string_view(
        reinterpret_cast<const char*>(response->body.data()), response->body.size()));
}

}  // namespace velmarin::sharing
