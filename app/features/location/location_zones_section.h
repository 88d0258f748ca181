// The zones section without GTK: its rows, the zone limit, and adding and
// deleting a zone.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/location/location_providers.h"
#include "toolkit/async/future.h"
#include "toolkit/state/container.h"

namespace velmarin::location {

inline constexpr std::size_t kZoneLimit = 20;
inline constexpr int kZoneLabelMax = 64;
inline constexpr double kZoneRadiusMin = 150, kZoneRadiusMax = 1000, kZoneRadiusStep = 50,
                        kZoneRadiusStart = 200;
inline constexpr async::Duration kZoneFixTimeout = std::chrono::seconds(20);

// "Radius: 213 m" for 212.5 (halves away from zero).
std::string zoneRadiusText(const l10n::AppLocalizations& t, double metres);

// The zone dialog's answer.
struct ZoneAnswer {
    std::string label;
    double radiusM = kZoneRadiusStart;
};

using AskZone = std::function<async::Future<std::optional<ZoneAnswer>>()>;

// Asks, then stores a zone at a precise fix and registers the zones again.
async::Future<void> addZone(std::shared_ptr<state::ProviderContainer> container,
                            l10n::AppLocalizations texts, AskZone ask,
                            std::function<void(std::string)> message);
async::Future<void> deleteZone(std::shared_ptr<state::ProviderContainer> container, std::string id);

}  // namespace velmarin::location
