// The location settings page without GTK: what the page shows for the
// entries it watches, and the page's actions.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/location/location_gate.h"
#include "app/location/location_providers.h"
#include "toolkit/async/future.h"
#include "toolkit/state/container.h"

namespace velmarin::location {

// What the page watches; every entry without a value counts as empty.
struct LocationPageInputs {
    LocationStage stage = LocationStage::zones;
    LocationConsents consents;
    std::vector<LocationCapability> active;
    // None while the gate has no answer; an answer of none means open.
    std::optional<std::optional<LocationBlock>> gate;
    std::optional<OsLocationStatus> status;
    std::optional<RunningTrack> track;

    static LocationPageInputs read(state::ProviderContainer& container);
};

struct LocationFlags {
    bool operatorOff = false;
    bool notOwner = false;
    bool osDenied = false;
    bool backgroundZonesActive = false;
    bool zonesPaused = false;
    bool autoRevokeRisk = false;
    bool batterySaverHurts = false;
};

LocationFlags deriveLocationFlags(const LocationPageInputs& in);

enum class StateAction { none, openSettings, powerSaveSettings, autoRevokeSettings };

struct LocationStateTile {
    std::string title;
    std::optional<std::string> subtitle;
    StateAction action = StateAction::none;
    std::string actionLabel;
    std::string actionKey;
};

using ClockFormat = std::function<std::string(const jsonkit::DateTime&)>;

LocationStateTile locationStateTile(const LocationPageInputs& in, const l10n::AppLocalizations& t,
                                    const ClockFormat& clock);

struct CapabilitySwitch {
    LocationCapability capability;
    std::string key;
    std::string title;
    std::optional<std::string> subtitle;
    bool on = false;
    // The disclosure shown before switching on, if any.
    bool disclose = false;
    bool background = false;
    bool track = false;
};

// The switches the stage offers, in the page's order.
std::vector<CapabilitySwitch> capabilitySwitches(LocationStage stage,
                                                 const LocationConsents& consents,
                                                 const l10n::AppLocalizations& t);

bool showsZonesSection(LocationStage stage, const LocationConsents& consents);
bool showsTrackSection(LocationStage stage, const LocationConsents& consents);

enum class SentIcon { sent, dropped, pending };

struct SentRow {
    std::string key;
    SentIcon icon = SentIcon::pending;
    std::string title;
    std::string subtitle;
};

inline constexpr std::size_t kSentRowsShown = 50;

std::vector<SentRow> sentRows(const std::vector<SentRecord>& records, const ClockFormat& date,
                              const ClockFormat& clock);

// The `velmarin` of the signed-in session, else "".
std::string velmarinName(state::ProviderContainer& container);

// What the page's actions need from the screen.
struct LocationScreenHooks {
    std::function<async::Future<bool>(std::string name, bool background, bool track)> disclose;
    std::function<void(std::string text)> message;
};

async::Future<void> setLocationFeature(std::shared_ptr<state::ProviderContainer> container,
                                       LocationScreenHooks hooks, bool on);
async::Future<void> setLocationCapability(std::shared_ptr<state::ProviderContainer> container,
                                          LocationScreenHooks hooks, CapabilitySwitch row, bool on);
// "Delete what my velmarin received".
async::Future<void> eraseReceived(std::shared_ptr<state::ProviderContainer> container,
                                  l10n::AppLocalizations texts, LocationScreenHooks hooks);

}  // namespace velmarin::location
