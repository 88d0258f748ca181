// Places the user saved in the map service. No platform hands them over in
// this build, so the list is always empty.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "toolkit/async/future.h"
#include "toolkit/state/providers.h"

namespace velmarin::sharing {

struct MapsSavedPlace {
    std::string name;
    double lat = 0;
    double lon = 0;
    friend bool operator==(const MapsSavedPlace&, const MapsSavedPlace&) = default;
};

class MapsSavedPlacesSource {
public:
    virtual ~MapsSavedPlacesSource() = default;
    virtual async::Future<std::vector<MapsSavedPlace>> read() = 0;
};

class ChannelMapsSavedPlaces : public MapsSavedPlacesSource {
public:
    async::Future<std::vector<MapsSavedPlace>> read() override;
};

extern const state::Provider<std::shared_ptr<MapsSavedPlacesSource>> mapsSavedPlacesSourceProvider;
// Auto-disposed; read once from the source.
extern const state::FutureProvider<std::vector<MapsSavedPlace>> mapsSavedPlacesProvider;

}  // namespace velmarin::sharing
