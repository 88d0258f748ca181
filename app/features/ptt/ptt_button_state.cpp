/*
 * Pure lookups from a talk state or priority to role, texts, colour and cue. A state first becomes
 * a look, whose role then picks the colour from the scheme, so the states never name a colour
 * themselves. Nothing here keeps state, so the same input gives the same answer for the same
 * language and scheme.
 */
#include "app/features/ptt/ptt_button_state.h"

namespace velmarin::ptt {

PttButtonLook pttButtonLook(PttButtonState state, const l10n::AppLocalizations& l10n) {
    switch (state) {
        // The one state with an empty hint; pttSpokenLabel() and the talk button both test for
        // that.
        case PttButtonState::idle:
            return {PttButtonRole::primary, l10n.pttLabelIdle(), ""};
        case PttButtonState::transmitting:
            // Shares the error role with offline and micDenied, so only the label and hint tell
            // the three apart.
            return {PttButtonRole::error, l10n.pttLabelTransmitting(), l10n.pttHintTransmitting()};
        case PttButtonState::busy:
            return {PttButtonRole::outline, l10n.pttLabelBusy(), l10n.pttHintBusy()};
        case PttButtonState::preempted:
            return {PttButtonRole::tertiary, l10n.pttLabelPreempted(), l10n.pttHintPreempted()};
        case PttButtonState::offline:
            return {PttButtonRole::error, l10n.pttLabelOffline(), l10n.pttHintOffline()};
        case PttButtonState::micDenied:
            return {PttButtonRole::error, l10n.pttLabelMicDenied(), l10n.pttMicNeeded()};
    }
    // Reached only by a value outside the enumerators, which is then shown as idle.
    return {PttButtonRole::primary, l10n.pttLabelIdle(), ""};
}

theme::Color pttButtonColor(PttButtonRole role, const theme::SchemeRoles& roles) {
    switch (role) {
        case PttButtonRole::primary:
            return roles.primary;
        case PttButtonRole::error:
            return roles.error;
        case PttButtonRole::outline:
            return roles.outline;
        case PttButtonRole::tertiary:
            return roles.tertiary;
    }
    return roles.primary;
}

std::string pttSpokenLabel(PttButtonState state, const l10n::AppLocalizations& l10n) {
    PttButtonLook look = pttButtonLook(state, l10n);
    // Busy reads as its label, a full stop and its own hint; idle has no hint, so the
    // press-and-hold text follows its label instead.
    return look.label + ". " + (look.hint.empty() ? l10n.pttPressAndHold() : look.hint);
}

std::string pttPriorityLabel(audio::PttPriority priority, const l10n::AppLocalizations& l10n) {
    switch (priority) {
        case audio::PttPriority::routine:
            return l10n.pttPriorityRoutine();
        case audio::PttPriority::priority:
            return l10n.pttPriorityPriority();
        case audio::PttPriority::emergency:
            return l10n.pttPriorityEmergency();
    }
    return l10n.pttPriorityRoutine();
}

PttCue pttCueFor(PttButtonState state) {
    switch (state) {
        case PttButtonState::transmitting:
            return PttCue::talkPermit;
        case PttButtonState::busy:
        // A refused microphone sounds like a busy floor, while offline below gives no cue although
        // it is drawn in the error colour.
        case PttButtonState::micDenied:
            return PttCue::busy;
        case PttButtonState::preempted:
            return PttCue::preempted;
        case PttButtonState::idle:
        case PttButtonState::offline:
            return PttCue::none;
    }
    return PttCue::none;
}

}  // namespace velmarin::ptt
