// Shared text from other applications and the geo service's search answers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/features/location_sharing/place_search.h"
#include "app/features/location_sharing/shared_text.h"
#include "app/models/shared_place.h"

using namespace velmarin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto shared = sharing::SharedText::parse(text);
    if (const auto* p = std::get_if<sharing::SharedTextPlace>(&shared.kind)) {
        if (p->place.name) (void)p->place.toString();
    }
    (void)models::SharedPlace::fromGeo(text);
    try {
        for (const auto& r : sharing::placeSearchResults(text))
            (void)r.address;
    } catch (const sharing::PlaceSearchFailed&) {
    }
    if (auto value = jsonkit::parse(text)) {
        (void)sharing::PlaceResult::tryParse(*value);
        (void)sharing::PlaceResult::formatAddress(*value);
    }
    return 0;
}
