/*
 * Works out what a location settings page shows and carries out its consent changes and its
 * erasure. LocationPageInputs::read takes one snapshot of the providers, and the flags and the
 * state tile are derived from that snapshot without going back to the container. The switches,
 * section checks and sent rows are likewise computed from their arguments alone. The coroutines
 * take the container pointer and hooks by value, so both stay alive while an action is suspended.
 */
#include "app/features/location/location_settings_screen.h"

#include <algorithm>

#include "app/providers/chat_pairing.h"

namespace velmarin::location {

namespace {

using C = LocationCapability;

// An error counts as no value, even if the entry still holds an earlier one.
template <class T>
std::optional<T> valueOf(const state::AsyncValue<T>& v) {
    if (v.hasError() || !v.hasValue()) return std::nullopt;
    return *v.valueOrNull();
}

// False both while the gate has no answer and when it is open, so a page that is still loading
// does not claim a block.
template <class B>
bool is(const std::optional<std::optional<LocationBlock>>& gate) {
    return gate && *gate && std::holds_alternative<B>(**gate);
}

bool contains(const std::vector<C>& list, C c) {
    return std::find(list.begin(), list.end(), c) != list.end();
}

}  // namespace

LocationPageInputs LocationPageInputs::read(state::ProviderContainer& container) {
    LocationPageInputs in;
    in.stage = container.read(locationStageProvider);
    in.consents = valueOf(container.read(locationConsentsProvider)).value_or(LocationConsents{});
    in.active =
        valueOf(container.read(locationActiveCapabilitiesProvider)).value_or(std::vector<C>{});
    // No fallback here, unlike the entries above: it would merge "no answer yet" with "open".
    in.gate = valueOf(container.read(locationGateProvider(C::oneShotApproximate)));
    in.status = valueOf(container.read(locationOsStatusProvider));
    // The entry's own value is optional, so valueOf gives two layers. The fallback flattens them:
    // loading, failed and no running track all become none.
    in.track = valueOf(container.read(locationTrackProvider)).value_or(std::nullopt);
    return in;
}

LocationFlags deriveLocationFlags(const LocationPageInputs& in) {
    LocationFlags f;
    f.operatorOff = is<LocationOperatorDisabled>(in.gate);
    f.notOwner = is<LocationNotOwner>(in.gate);
    // A system denial matters only once the feature itself has consent; before that the flag stays
    // false.
    f.osDenied = is<LocationOsDenied>(in.gate) && in.consents.feature();
    f.backgroundZonesActive = contains(in.active, C::zonesBackground);
    // Without a status this stays false, so zones are not called paused before the system has
    // answered.
    f.zonesPaused = f.backgroundZonesActive && in.status && in.status->monitoring == false;
    f.autoRevokeRisk = f.backgroundZonesActive && in.status && in.status->autoRevokeExempt == false;
    if (in.status && in.status->powerSaveLocation && *in.status->powerSaveLocation != "none") {
        const bool screenOffOnly = *in.status->powerSaveLocation == "gps_screen_off";
        // A track that is not precise is not counted as hurt in the "gps_screen_off" mode. With
        // that mode, precise false and background zones active, trackHurt is false but
        // batterySaverHurts is still true because of the zones.
        const bool trackHurt = in.track && !(screenOffOnly && !in.track->precise);
        f.batterySaverHurts = trackHurt || f.backgroundZonesActive;
    }
    return f;
}

// Title, subtitle and action come from three separate chains, and in each the first match wins.
// The order of the branches is therefore the priority.
LocationStateTile locationStateTile(const LocationPageInputs& in, const l10n::AppLocalizations& t,
                                    const ClockFormat& clock) {
    const LocationFlags f = deriveLocationFlags(in);
    LocationStateTile tile;
    // A running track outranks the active capabilities, so its end time is shown even when
    // background zones are active too.
    if (in.track) {
        tile.title = t.locationTrackRunningUntil(clock(in.track->endsAt));
    } else if (contains(in.active, C::zonesBackground)) {
        tile.title = t.locationStateBackgroundZones();
    } else if (contains(in.active, C::zonesForeground)) {
        tile.title = t.locationStateZones();
    } else if (contains(in.active, C::oneShotApproximate) ||
               contains(in.active, C::oneShotPrecise)) {
        tile.title = t.locationStateOneShot();
    } else {
        tile.title = t.locationStateOff();
    }
    if (f.operatorOff) {
        tile.subtitle = t.locationOperatorOff();
    } else if (f.notOwner) {
        tile.subtitle = t.locationNotOwner();
    } else if (f.osDenied) {
        tile.subtitle = t.locationOsDenied();
    } else if (f.batterySaverHurts) {
        tile.subtitle = t.locationBatterySaver();
    } else if (f.zonesPaused) {
        tile.subtitle = t.locationZonesPaused();
    } else if (f.autoRevokeRisk) {
        tile.subtitle = t.locationAutoRevoke();
    }
    // The gate holds one block at a time, so osDenied already rules out operatorOff and notOwner.
    // This chain does not test zonesPaused: if that and autoRevokeRisk are set, without a higher
    // flag, the subtitle tells of the pause while the action is autoRevokeSettings.
    if (f.osDenied) {
        tile.action = StateAction::openSettings;
        tile.actionLabel = t.locationOpenPhoneSettings();
        tile.actionKey = "location-open-settings";
    } else if (f.batterySaverHurts && !f.operatorOff && !f.notOwner) {
        tile.action = StateAction::powerSaveSettings;
        tile.actionLabel = t.locationBatterySaverAction();
        tile.actionKey = "location-power-save-settings";
    } else if (f.autoRevokeRisk) {
        tile.action = StateAction::autoRevokeSettings;
        tile.actionLabel = t.locationKeepWorking();
        tile.actionKey = "location-keep-working";
    }
    return tile;
}

std::vector<CapabilitySwitch> capabilitySwitches(LocationStage stage,
                                                 const LocationConsents& consents,
                                                 const l10n::AppLocalizations& t) {
    // The trailing booleans are on, disclose, background and track, in that order; rows without
    // them get false for all four. Thus false, true, true, false on zonesBackground means a
    // disclosure in its background variant. The empty keys and the on values are filled in below.
    std::vector<CapabilitySwitch> all = {
        {C::oneShotApproximate, "", t.locationCapOneShotApproximate(),
         t.locationCapOneShotApproximateNote()},
        {C::oneShotPrecise, "", t.locationCapOneShotPrecise(), std::nullopt},
        {C::zonesForeground, "", t.locationCapZonesForeground(),
         t.locationCapZonesForegroundNote()},
        {C::zonesBackground, "", t.locationCapZonesBackground(), std::nullopt, false, true, true,
         false},
        {C::continuousTrack, "", t.locationCapTrack(), t.locationCapTrackNote(), false, true, false,
         true},
    };
    std::vector<CapabilitySwitch> out;
    for (CapabilitySwitch& row : all) {
        if (!stageAllows(stage, row.capability)) continue;
        row.key = "location-cap-" + std::string(capabilityName(row.capability));
        row.on = consents.allows(row.capability);
        out.push_back(std::move(row));
    }
    return out;
}

// Consent to background zones is enough without the foreground one, but the stage is tested for
// zonesForeground alone.
bool showsZonesSection(LocationStage stage, const LocationConsents& consents) {
    return stageAllows(stage, C::zonesForeground) &&
           (consents.allows(C::zonesForeground) || consents.allows(C::zonesBackground));
}

bool showsTrackSection(LocationStage stage, const LocationConsents& consents) {
    return stageAllows(stage, C::continuousTrack) && consents.allows(C::continuousTrack);
}

// Keeps the order given and stops at kSentRowsShown, so of 120 records the first 50 appear. The
// caller's order decides which those are.
std::vector<SentRow> sentRows(const std::vector<SentRecord>& records, const ClockFormat& date,
                              const ClockFormat& clock) {
    std::vector<SentRow> out;
    for (const SentRecord& r : records) {
        if (out.size() == kSentRowsShown) break;
        SentRow row;
        row.key = "location-sent-" + r.id;
        // Any status other than "sent" or "dropped" gets the pending icon, while the subtitle
        // still prints the status as it stands.
        row.icon = r.status == "sent"      ? SentIcon::sent
                   : r.status == "dropped" ? SentIcon::dropped
                                           : SentIcon::pending;
        row.title = r.summary;
        row.subtitle = date(r.at) + " " + clock(r.at) + " · " + r.status;
        out.push_back(std::move(row));
    }
    return out;
}

std::string velmarinName(state::ProviderContainer& container) {
    const auto pairing = container.read(providers::chatPairingProvider);
    // This pointer and signedIn point into the local pairing, which must live until the name has
    // been copied out.
    const auto* value = pairing.valueOrNull();
    const auto* signedIn = value ? std::get_if<providers::PairingAuthenticated>(value) : nullptr;
    return signedIn ? signedIn->session.velmarin : std::string();
}

async::Future<void> setLocationFeature(std::shared_ptr<state::ProviderContainer> container,
                                       LocationScreenHooks hooks, bool on) {
    if (on) {
        auto asking = hooks.disclose(velmarinName(*container), false, false);
        // A refusal leaves before anything is recorded, so the stored consent stays as it was.
        // Switching off skips the question.
        if (!co_await asking) co_return;
    }
    auto recording = recordLocationConsent(*container, LocationConsentSubject::feature(), on);
    co_await recording;
}

// Switching on runs in a fixed order: disclosure if the row asks for one, consent, system
// permission, zone sync. The consent is recorded before the system prompt and is not taken back
// here if the system refuses.
async::Future<void> setLocationCapability(std::shared_ptr<state::ProviderContainer> container,
                                          LocationScreenHooks hooks, CapabilitySwitch row,
                                          bool on) {
    if (on && row.disclose) {
        auto asking = hooks.disclose(velmarinName(*container), row.background, row.track);
        if (!co_await asking) co_return;
    }
    auto recording =
        recordLocationConsent(*container, LocationConsentSubject::of(row.capability), on);
    co_await recording;
    if (!on) co_return;
    auto platform = container->read(locationPlatformProvider);
    co_await platform->requestWhenInUse();
    // Background access is requested after the when-in-use request has finished, and for
    // zonesBackground alone.
    if (row.capability == C::zonesBackground) co_await platform->requestBackground();
    // The prompts may have changed the grant, so the cached one is dropped before syncZones runs.
    container->invalidate(locationOsGrantProvider);
    auto service = container->read(locationServiceProvider);
    co_await service->syncZones();
}

async::Future<void> eraseReceived(std::shared_ptr<state::ProviderContainer> container,
                                  l10n::AppLocalizations texts, LocationScreenHooks hooks) {
    auto api = container->read(locationApiProvider);
    // Without an API nothing is erased and no message is shown.
    if (!api) co_return;
    std::string text;
    try {
        // The remote erase comes first: if it throws, the local log is left untouched.
        auto erasing = api->erase(true);
        const long long n = co_await erasing;
        auto store = container->read(locationStoreProvider);
        co_await store->clearSentLog();
        // Makes readers of the sent log load it again instead of showing the rows just cleared.
        container->invalidate(locationSentLogProvider);
        text = texts.locationErased(std::to_string(n));
    } catch (...) {
        text = texts.locationOperatorOff();
    }
    // Reached after success and failure alike, so an attempted erase reports once.
    hooks.message(text);
}

}  // namespace velmarin::location
