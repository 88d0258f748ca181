// What the talk button shows for each state, without GTK: the shared
// vocabulary of the talk key, the talk button and the talk pad.
#pragma once

#include <string>

#include "app/audio/ptt_floor_controller.h"
#include "app/l10n/app_localizations.h"
#include "app/theme/scheme_roles.h"

namespace velmarin::ptt {

enum class PttButtonState { idle, transmitting, busy, preempted, offline, micDenied };

enum class PttButtonRole { primary, error, outline, tertiary };

struct PttButtonLook {
    PttButtonRole role;
    std::string label;
    std::string hint;  // empty for idle
};

PttButtonLook pttButtonLook(PttButtonState state, const l10n::AppLocalizations& l10n);
theme::Color pttButtonColor(PttButtonRole role, const theme::SchemeRoles& roles);
// "<label>. <hint>", the general hint standing in for an empty one.
std::string pttSpokenLabel(PttButtonState state, const l10n::AppLocalizations& l10n);
std::string pttPriorityLabel(audio::PttPriority priority, const l10n::AppLocalizations& l10n);

enum class PttCue { none, talkPermit, busy, preempted };
PttCue pttCueFor(PttButtonState state);

}  // namespace velmarin::ptt
