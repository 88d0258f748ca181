// What the apps screens and card show and allow for one app or the whole
// list: phases, storage, the remedy, the card state and its look, whether
// start and stop are offered, the stop confirmation and a ceremony's recipe
// link. Plain functions of their arguments, no state and no input/output.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/app_view.h"
#include "app/theme/velmarin_tokens.h"

namespace velmarin::apps {

enum class UnitPhase {
    pending,
    verified,
    degraded,
    ceremonyRequired,
    unverifiable,
    machineUnreachable,
    invalid,
    unknown
};
enum class SessionPhase {
    pending,
    ceremonyRequired,
    admitted,
    starting,
    ready,
    draining,
    stopped,
    rejected,
    machineUnreachable,
    unknown
};
enum class StorageState { present, missing, unknown };
enum class Remedy {
    none,
    wakeTheMachine,
    raiseTheCap,
    freeMemory,
    doTheCeremony,
    fixTheStorage,
    itIsTheUnitsConfig,
    noneAvailable
};
enum class CardState {
    absent,
    noUnits,
    idle,
    starting,
    ready,
    draining,
    noCapacity,
    noMachine,
    ceremonyOutstanding,
    storageMissing,
    failedToStart
};
enum class ActionAvailability { available, unavailable, pending };
enum class DisabledReason {
    alreadyRunning,
    unitInvalid,
    unitUnverifiable,
    machineOffline,
    ceremonyOutstanding,
    requestInFlight,
    alreadyStopping
};
enum class StopConfirmationVariant { ordinary, dataLoss };

struct ActionState {
    ActionAvailability availability = ActionAvailability::available;
    std::optional<DisabledReason> reason;  // only with `unavailable`

    static ActionState available() { return {}; }
    static ActionState pending() { return {ActionAvailability::pending, std::nullopt}; }
    static ActionState unavailable(DisabledReason why) {
        return {ActionAvailability::unavailable, why};
    }
    friend bool operator==(const ActionState&, const ActionState&) = default;
};

// Exact, case-sensitive wire texts; anything else (or none) is unknown.
UnitPhase unitPhaseOf(const std::optional<std::string>& text);
SessionPhase sessionPhaseOf(const std::optional<std::string>& text);

StorageState storageStateFor(const models::AppView& app);
Remedy remedyFor(const models::AppView& app);
// Of the whole list; one app's state is that of a one-element list. Never
// `absent`, which belongs to a host without apps.
CardState cardStateFor(const std::vector<models::AppView>& apps);
// The first app whose own state is the list's; none for an empty list.
const models::AppView* cardSubjectOf(const std::vector<models::AppView>& apps);

ActionState startAvailability(const models::AppView& app, bool inFlight);
ActionState stopAvailability(const models::AppView& app, bool inFlight);
StopConfirmationVariant stopConfirmationFor(const models::AppView& app);

// The recipe_url when it parses, else the documentation page of an id
// "RCP-" and three or more digits, else none.
std::optional<std::string> recipeUrlFor(const models::Ceremony& ceremony);
// The documentation site's origin the recipe pages sit under.
std::string_view documentationOrigin();

enum class CardColorRole { muted, positive, warning };
std::string cardGlyph(CardState state);
CardColorRole cardColorRole(CardState state);
theme::Color appCardColor(const theme::VelmarinTokens& tokens, CardState state);

}  // namespace velmarin::apps
