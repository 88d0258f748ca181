/*
 * Reduces the pairing state to the session or token of a signed-in user. Both functions watch
 * through the caller's ref, so it is the caller's entry that is rebuilt; a state without a value
 * counts as signed out.
 */
#include "app/features/hosted/hosted_session.h"

#include <variant>

#include "app/providers/chat_pairing.h"

namespace velmarin::hosted {

std::optional<models::Session> watchSignedInSession(state::Ref& ref) {
    const auto& pairing = ref.watch(providers::chatPairingProvider);
    const auto* value = pairing.valueOrNull();
    if (value == nullptr) return std::nullopt;
    if (const auto* a = std::get_if<providers::PairingAuthenticated>(value)) return a->session;
    return std::nullopt;
}

std::optional<std::string> watchClientToken(state::Ref& ref) {
    const auto session = watchSignedInSession(ref);
    return session ? std::optional<std::string>(session->token) : std::nullopt;
}

}  // namespace velmarin::hosted
