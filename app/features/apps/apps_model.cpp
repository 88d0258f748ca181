/*
 * Turns an AppView into the decisions the apps screens show: card state, remedy, whether start and
 * stop are offered, and how a stop is confirmed. Phase texts and conditions are first reduced to
 * enums and yes-or-no tests, and the later functions build on these. stateOfOne() weighs one app,
 * cardStateFor() picks the most pressing state of a list, and cardSubjectOf() finds the app behind
 * it. No state is kept between calls. Where several tests follow one another, the first match
 * wins, so their order is part of the rule.
 */
#include "app/features/apps/apps_model.h"

#include <glib.h>

#include <array>
#include <utility>

#ifndef VELMARIN_DOCS_ORIGIN
// No slash at the end, as recipeUrlFor() adds a path that begins with one. A build that defines
// its own origin has to keep to that.
#define VELMARIN_DOCS_ORIGIN "https://docs.velmarin.co"
#endif

namespace velmarin::apps {
namespace {

using models::AppView;

bool statusIs(const AppView& app, std::string_view kind, bool status) {
    const models::Condition* c = app.condition(kind);
    // status is optional, so a condition without one equals neither true nor false: an unknown
    // status is not taken as a failure.
    return c != nullptr && c->status == status;
}

std::optional<std::string> reasonOf(const AppView& app, std::string_view kind) {
    const models::Condition* c = app.condition(kind);
    return c != nullptr ? c->reason : std::nullopt;
}

bool machineDown(const AppView& app) {
    return statusIs(app, "MachineReachable", false) ||
           sessionPhaseOf(app.phase) == SessionPhase::machineUnreachable;
}

bool ceremonyOutstanding(const AppView& app) {
    return !app.ceremonies.empty() || sessionPhaseOf(app.phase) == SessionPhase::ceremonyRequired ||
           statusIs(app, "CeremoniesSatisfied", false);
}

CardState stateOfOne(const AppView& app) {
    if (machineDown(app)) return CardState::noMachine;
    if (ceremonyOutstanding(app)) return CardState::ceremonyOutstanding;
    if (storageStateFor(app) == StorageState::missing) return CardState::storageMissing;
    // The remedies for machine, ceremony and storage cannot arrive here, as the tests above
    // already cover them. The remedy is asked before the phase: an app in phase Starting whose
    // Admitted reason is InsufficientMemory gives freeMemory and so noCapacity, not starting.
    switch (remedyFor(app)) {
        case Remedy::itIsTheUnitsConfig:
            return CardState::failedToStart;
        case Remedy::raiseTheCap:
        case Remedy::freeMemory:
        case Remedy::noneAvailable:
            return CardState::noCapacity;
        default:
            break;
    }
    switch (sessionPhaseOf(app.phase)) {
        case SessionPhase::starting:
        case SessionPhase::admitted:
        case SessionPhase::pending:
            return CardState::starting;
        case SessionPhase::draining:
            return CardState::draining;
        case SessionPhase::ready:
            return CardState::ready;
        default:
            return CardState::idle;
    }
}

// Most pressing first. The list has to hold each value stateOfOne() can return, since an app in a
// state left out would count for nothing in cardStateFor().
constexpr std::array kPriority = {CardState::noMachine,
                                  CardState::ceremonyOutstanding,
                                  CardState::storageMissing,
                                  CardState::failedToStart,
                                  CardState::noCapacity,
                                  CardState::starting,
                                  CardState::draining,
                                  CardState::ready,
                                  CardState::idle};

bool isRecipeId(std::string_view id) {
    constexpr std::string_view prefix = "RCP-";
    // At least three digits must follow the prefix: RCP-007 has 7 characters and passes, RCP-12
    // has 6 and fails. The digits-only rule below also keeps other characters out of the URL path
    // built from the id.
    if (id.size() < prefix.size() + 3 || id.substr(0, prefix.size()) != prefix) return false;
    for (char c : id.substr(prefix.size()))
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

UnitPhase unitPhaseOf(const std::optional<std::string>& text) {
    static const std::array<std::pair<std::string_view, UnitPhase>, 7> kNames = {{
        {"Pending", UnitPhase::pending},
        {"Verified", UnitPhase::verified},
        {"Degraded", UnitPhase::degraded},
        {"CeremonyRequired", UnitPhase::ceremonyRequired},
        {"Unverifiable", UnitPhase::unverifiable},
        {"MachineUnreachable", UnitPhase::machineUnreachable},
        {"Invalid", UnitPhase::invalid},
    }};
    // The match is exact, case included. No text, or a text that is not in the table, gives
    // unknown and no error.
    if (text)
        for (const auto& [name, phase] : kNames)
            if (*text == name) return phase;
    return UnitPhase::unknown;
}

SessionPhase sessionPhaseOf(const std::optional<std::string>& text) {
    // Some of these texts also stand in the unit table but give a different enum here, so phase
    // and unitPhase must not be swapped.
    static const std::array<std::pair<std::string_view, SessionPhase>, 9> kNames = {{
        {"Pending", SessionPhase::pending},
        {"CeremonyRequired", SessionPhase::ceremonyRequired},
        {"Admitted", SessionPhase::admitted},
        {"Starting", SessionPhase::starting},
        {"Ready", SessionPhase::ready},
        {"Draining", SessionPhase::draining},
        {"Stopped", SessionPhase::stopped},
        {"Rejected", SessionPhase::rejected},
        {"MachineUnreachable", SessionPhase::machineUnreachable},
    }};
    if (text)
        for (const auto& [name, phase] : kNames)
            if (*text == name) return phase;
    return SessionPhase::unknown;
}

StorageState storageStateFor(const AppView& app) {
    const models::Condition* c = app.condition("VolumesPresent");
    // A missing condition and a condition without a status both give unknown, which must not be
    // read as missing storage.
    if (c == nullptr || !c->status) return StorageState::unknown;
    return *c->status ? StorageState::present : StorageState::missing;
}

Remedy remedyFor(const AppView& app) {
    if (statusIs(app, "MachineReachable", false)) return Remedy::wakeTheMachine;
    if (statusIs(app, "CeremoniesSatisfied", false) || !app.ceremonies.empty())
        return Remedy::doTheCeremony;
    if (storageStateFor(app) == StorageState::missing) return Remedy::fixTheStorage;
    const auto admitted = reasonOf(app, "Admitted");
    if (admitted == "CapacityDeclined") return Remedy::raiseTheCap;
    if (admitted == "InsufficientMemory") return Remedy::freeMemory;
    if (admitted == "CapacityUnreadable") return Remedy::noneAvailable;
    const auto ready = reasonOf(app, "Ready");
    if (ready == "StartTimeout" || ready == "StartFailed") return Remedy::itIsTheUnitsConfig;
    // Asked last, so a rejection with a known reason gets its own remedy: Rejected with
    // CapacityDeclined gives raiseTheCap, Rejected without a reason gives noneAvailable.
    if (sessionPhaseOf(app.phase) == SessionPhase::rejected) return Remedy::noneAvailable;
    return Remedy::none;
}

CardState cardStateFor(const std::vector<AppView>& apps) {
    if (apps.empty()) return CardState::noUnits;
    std::vector<CardState> states;
    states.reserve(apps.size());
    for (const AppView& app : apps)
        states.push_back(stateOfOne(app));
    // The outer loop runs over the priorities, so the order of the apps does not matter: ready,
    // starting and storageMissing together give storageMissing.
    for (CardState wanted : kPriority)
        for (CardState s : states)
            if (s == wanted) return wanted;
    return CardState::idle;
}

const AppView* cardSubjectOf(const std::vector<AppView>& apps) {
    if (apps.empty()) return nullptr;
    const CardState list = cardStateFor(apps);
    // Several apps can share the winning state; the first in list order becomes the subject.
    for (const AppView& app : apps)
        if (stateOfOne(app) == list) return &app;
    return nullptr;
}

ActionState startAvailability(const AppView& app, bool inFlight) {
    // The order picks the reason the user gets when several apply. Storage and capacity are not
    // asked, so missing volumes alone do not block a start.
    if (inFlight) return ActionState::unavailable(DisabledReason::requestInFlight);
    const UnitPhase unit = unitPhaseOf(app.unitPhase);
    if (unit == UnitPhase::invalid) return ActionState::unavailable(DisabledReason::unitInvalid);
    if (unit == UnitPhase::unverifiable)
        return ActionState::unavailable(DisabledReason::unitUnverifiable);
    if (machineDown(app) || unit == UnitPhase::machineUnreachable)
        return ActionState::unavailable(DisabledReason::machineOffline);
    if (ceremonyOutstanding(app))
        return ActionState::unavailable(DisabledReason::ceremonyOutstanding);
    const SessionPhase session = sessionPhaseOf(app.phase);
    if (session == SessionPhase::ready)
        return ActionState::unavailable(DisabledReason::alreadyRunning);
    if (session == SessionPhase::starting || session == SessionPhase::admitted)
        return ActionState::pending();
    return ActionState::available();
}

ActionState stopAvailability(const AppView& app, bool inFlight) {
    if (inFlight) return ActionState::unavailable(DisabledReason::requestInFlight);
    // Comes before the machine test, so a draining app on an unreachable machine reports
    // alreadyStopping.
    if (sessionPhaseOf(app.phase) == SessionPhase::draining)
        return ActionState::unavailable(DisabledReason::alreadyStopping);
    if (machineDown(app)) return ActionState::unavailable(DisabledReason::machineOffline);
    return ActionState::available();
}

StopConfirmationVariant stopConfirmationFor(const AppView& app) {
    // Unknown storage counts as data loss too; only volumes known to be present give the ordinary
    // question.
    return storageStateFor(app) == StorageState::present ? StopConfirmationVariant::ordinary
                                                         : StopConfirmationVariant::dataLoss;
}

std::string_view documentationOrigin() {
    return VELMARIN_DOCS_ORIGIN;
}

std::optional<std::string> recipeUrlFor(const models::Ceremony& ceremony) {
    if (ceremony.recipeUrl && !ceremony.recipeUrl->empty()) {
        GUri* uri = g_uri_parse(ceremony.recipeUrl->c_str(), G_URI_FLAGS_PARSE_RELAXED, nullptr);
        // A given URL that does not parse as an absolute one gives nothing, and the recipe id is
        // not tried instead. The parse is only a test: the text is returned unchanged.
        if (uri == nullptr) return std::nullopt;
        g_uri_unref(uri);
        return *ceremony.recipeUrl;
    }
    if (ceremony.recipe && isRecipeId(*ceremony.recipe))
        return std::string(documentationOrigin()) + "/recipes/" + *ceremony.recipe + "/";
    return std::nullopt;
}

std::string cardGlyph(CardState state) {
    // There is no default here, so the compiler can warn when a new state lacks a glyph.
    switch (state) {
        case CardState::absent:
            return "";
        case CardState::noUnits:
        case CardState::idle:
        case CardState::noMachine:
            return "○";
        case CardState::starting:
        case CardState::draining:
        case CardState::ceremonyOutstanding:
            return "◑";
        case CardState::ready:
            return "●";
        case CardState::noCapacity:
        case CardState::storageMissing:
        case CardState::failedToStart:
            return "⚠";
    }
    return "";
}

CardColorRole cardColorRole(CardState state) {
    switch (state) {
        case CardState::ready:
            return CardColorRole::positive;
        case CardState::ceremonyOutstanding:
        case CardState::noCapacity:
        case CardState::storageMissing:
        case CardState::failedToStart:
            return CardColorRole::warning;
        // Covers absent, noUnits, idle, noMachine, starting and draining. A new state is muted
        // until it is named above.
        default:
            return CardColorRole::muted;
    }
}

theme::Color appCardColor(const theme::VelmarinTokens& tokens, CardState state) {
    switch (cardColorRole(state)) {
        case CardColorRole::positive:
            return tokens.success;
        case CardColorRole::warning:
            return tokens.warning;
        case CardColorRole::muted:
            break;
    }
    return tokens.textMuted;
}

}  // namespace velmarin::apps
