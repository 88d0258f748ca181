// Stand-ins for the identity providers still to come (onboarding and
// chat-only flags): they answer "onboarding seen, not chat-only". The
// frame, the databases and the profile resolver all read these same
// entries. Replace each with the real provider of the same name. The
// account state and the re-authentication flag are real
// (app/providers/identity_providers.h), and so is the pairing state
// (app/providers/chat_pairing.h).
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "app/models/session.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/clients_providers.h"
#include "toolkit/state/providers.h"

namespace velmarin::providers {

// STAND-IN providers of the identity subsystem.
extern const state::FutureProvider<bool> chatOnlyModeProvider;
extern const state::FutureProvider<bool> onboardingSeenProvider;

// This user's record on the operator host (meProvider, clients_providers.h).
using MeRecord = data::MeRecord;

}  // namespace velmarin::providers
