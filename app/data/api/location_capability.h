// The owner-location capabilities; a value's name is its stored consent key.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace velmarin::location {

enum class LocationCapability {
    oneShotApproximate,
    oneShotPrecise,
    zonesForeground,
    liveShare,
    zonesBackground,
    continuousTrack,
};

// Has to list each enumerator, because capabilityFromName searches only this array: a capability
// left out could be written by name but not read back.
inline constexpr std::array<LocationCapability, 6> kAllCapabilities = {
    LocationCapability::oneShotApproximate, LocationCapability::oneShotPrecise,
    LocationCapability::zonesForeground,    LocationCapability::liveShare,
    LocationCapability::zonesBackground,    LocationCapability::continuousTrack,
};

// LocationEvent::consent also sends these strings to the host, so a changed spelling affects both
// stored consent and the wire.
inline std::string_view capabilityName(LocationCapability c) {
    switch (c) {
        case LocationCapability::oneShotApproximate:
            return "oneShotApproximate";
        case LocationCapability::oneShotPrecise:
            return "oneShotPrecise";
        case LocationCapability::zonesForeground:
            return "zonesForeground";
        case LocationCapability::liveShare:
            return "liveShare";
        case LocationCapability::zonesBackground:
            return "zonesBackground";
        case LocationCapability::continuousTrack:
            return "continuousTrack";
    }
    // Reached only by a value outside the enumeration.
    return "";
}

// The match is exact: "liveShare" is found, while "liveshare" gives none, which the caller has to
// handle.
inline std::optional<LocationCapability> capabilityFromName(std::string_view name) {
    for (auto c : kAllCapabilities)
        if (capabilityName(c) == name) return c;
    return std::nullopt;
}

}  // namespace velmarin::location
