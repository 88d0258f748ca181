/*
 * Derives one application phase from the keyring, account, chat-only, pairing and onboarding
 * entries. The checks run in a fixed order and the first match wins, so an unavailable keyring
 * hides everything else and pairing matters only once someone is signed in or chat-only mode is
 * on.
 */
#include "app/providers/app_phase.h"

#include "app/providers/chat_pairing.h"
#include "app/providers/clients_providers.h"
#include "app/providers/identity_providers.h"
#include "app/providers/keyring_status.h"
#include "app/providers/onboarding.h"

namespace velmarin::providers {

std::string_view kindName(const AppPhase& phase) {
    // Indexed by the variant's alternative, so the order must match AppPhase: PhasePairing has
    // index 4 and gives "pairing".
    static constexpr std::string_view names[] = {"starting", "signed-out",     "onboarding",
                                                 "unpaired", "pairing",        "ready",
                                                 "blocked",  "foreign-session"};
    return names[phase.index()];
}

PhaseForeignSession foreignPhase(const models::Session& session,
                                 const models::AccountProfile* profile, bool needsReauth) {
    const models::KnownAccount* known = session.account.known();
    if (known != nullptr && profile != nullptr && profile->userId == known->subject) {
        return {session, profile->email, needsReauth};
    }
    return {session, std::nullopt, false};
}

namespace {

// A reload that still carries an earlier value is not "loading" here: the
// phase keeps following that value, so a background refresh never sends
// the open screen back to the splash.
template <class T>
bool loadingWithoutValue(const state::AsyncValue<T>& v) {
    return v.isLoading() && !v.hasValue();
}

AppPhase derive(state::Ref& ref) {
    using startup::KeyringStatus;
    if (ref.watch(startup::keyringStatusProvider) == KeyringStatus::unavailable) {
        return PhaseBlocked{kKeyringBlockedMessage, nullptr, BlockedCause::keyringUnavailable};
    }
    const auto account = ref.watch(accountProvider);
    const auto chatOnly = ref.watch(chatOnlyModeProvider);
    if (loadingWithoutValue(account) || loadingWithoutValue(chatOnly)) return PhaseStarting{};
    // An account error blocks even in chat-only mode, because it is tested before that flag is
    // used.
    if (account.hasError()) {
        return PhaseBlocked{kAccountBlockedMessage, account.error(), std::nullopt};
    }
    const auto needsReauth = ref.watch(needsReauthProvider);
    const models::AccountProfile* profile = nullptr;
    // Two layers are opened here: a loaded value can still be an empty optional, which means no
    // account. The pointer refers into the local copy, so it holds until this function returns.
    if (const auto* value = account.valueOrNull(); value != nullptr && value->has_value()) {
        profile = &**value;
    }
    const bool chatOnlyOn = chatOnly.valueOrNull() != nullptr && *chatOnly.valueOrNull();
    if (profile == nullptr && !chatOnlyOn) return PhaseSignedOut{};

    const auto pairing = ref.watch(chatPairingProvider);
    const auto onboarding = ref.watch(onboardingSeenProvider);
    // Pairing needs a value to go on; without one the phase stays at starting.
    if (!pairing.hasValue() || loadingWithoutValue(onboarding)) return PhaseStarting{};
    const ChatPairingState& state = *pairing.valueOrNull();
    if (const auto* e = std::get_if<PairingAuthError>(&state)) {
        return PhaseBlocked{e->message, nullptr, std::nullopt};
    }
    if (const auto* a = std::get_if<PairingAuthenticated>(&state)) return PhaseReady{a->session};
    if (std::holds_alternative<PairingInProgress>(state)) return PhasePairing{};
    // Reached only when pairing is neither failed, authenticated nor in progress. A set-aside
    // session then takes precedence over onboarding.
    if (auto foreign = ref.read(chatPairingProvider.notifier())->foreignSession()) {
        return foreignPhase(*foreign, profile, needsReauth);
    }
    // A flag that could not be read counts as not seen and leads to onboarding.
    const bool seen = onboarding.valueOrNull() != nullptr && *onboarding.valueOrNull();
    return seen ? AppPhase(PhaseUnpaired{}) : AppPhase(PhaseOnboarding{});
}

}  // namespace

const state::Provider<AppPhase> appPhaseProvider(derive, {"appPhase"});

}  // namespace velmarin::providers
