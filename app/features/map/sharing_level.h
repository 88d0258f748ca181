// How much location sharing the operator host allows, and the one-line
// condition a map view shows when it cannot show the map live.
#pragma once

#include <optional>
#include <string_view>

#include "app/data/api/clients_wire.h"
#include "toolkit/state/providers.h"

namespace velmarin::map {

// Ordered: a tier needs a level at least as high as its own minimum. Read
// from the client configuration by data::locationSharingLevel.
using LocationSharingLevel = data::LocationSharingLevel;

// Kept alive; fetched once per ClientsApi, never polled, `off` on any failure.
extern const state::FutureProvider<LocationSharingLevel> locationSharingLevelProvider;

enum class MapCondition { live, cachedOnly, unavailable };

// The condition's text, English for the English catalogue and German for
// every other; none for `live`.
std::optional<std::string_view> mapConditionMessage(MapCondition condition, bool english);

}  // namespace velmarin::map
