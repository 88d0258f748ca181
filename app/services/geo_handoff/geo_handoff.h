// Handing a place to another application through a "geo:" URI.
#pragma once

#include <optional>
#include <string>

namespace velmarin::services {

// "geo:<lat>,<lng>?q=<query>" with five decimals; the query is the
// coordinates, followed by "(name)" (its own brackets made spaces) when
// there is a name, encoded as a query component.
std::string geoHandoffUri(const std::optional<std::string>& name, double lat, double lng);

// Opens that URI in the default handler of the "geo" scheme. No handler, a
// web browser as the handler, or a failed launch answers false.
bool openPlaceInAnotherApp(const std::optional<std::string>& name, double lat, double lng);

}  // namespace velmarin::services
