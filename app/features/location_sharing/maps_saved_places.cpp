/*
 * Hands out the saved places through a provider that reads them from a source, which here answers
 * at once with an empty list.
 */
#include "app/features/location_sharing/maps_saved_places.h"

namespace velmarin::sharing {

async::Future<std::vector<MapsSavedPlace>> ChannelMapsSavedPlaces::read() {
    return async::Future<std::vector<MapsSavedPlace>>::ready({});
}

// Typed as the interface, so mapsSavedPlacesProvider doesn't depend on which source stands behind
// it.
const state::Provider<std::shared_ptr<MapsSavedPlacesSource>> mapsSavedPlacesSourceProvider(
    [](state::Ref&) -> std::shared_ptr<MapsSavedPlacesSource> {
        return std::make_shared<ChannelMapsSavedPlaces>();
    },
    {"mapsSavedPlacesSource"});

const state::FutureProvider<std::vector<MapsSavedPlace>> mapsSavedPlacesProvider(
    [](state::Ref& ref) { return ref.watch(mapsSavedPlacesSourceProvider)->read(); },
    {"mapsSavedPlaces", true});

}  // namespace velmarin::sharing
