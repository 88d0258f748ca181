// Stand-ins for the identity providers (account state, onboarding and
// chat-only flags) until the identity subsystem replaces them: they answer
// "signed out, onboarding seen", so the app reaches the sign-in page. The
// frame, the databases and the profile resolver all read these same
// entries. Replace each with the real provider of the same name. The
// pairing state is real (app/providers/chat_pairing.h).
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "app/models/session.h"
#include "app/providers/chat_pairing.h"
#include "toolkit/state/providers.h"

namespace velmarin::providers {

// STAND-IN providers of the identity subsystem.
extern const state::FutureProvider<std::optional<models::AccountProfile>> accountProvider;
extern const state::FutureProvider<bool> chatOnlyModeProvider;
extern const state::FutureProvider<bool> onboardingSeenProvider;
extern const state::Provider<bool> needsReauthProvider;

}  // namespace velmarin::providers
