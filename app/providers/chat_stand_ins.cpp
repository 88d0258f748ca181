/*
 * Derives the address by watching the pairing state, and gives the empty text both when the
 * pairing holds no value yet and when its value is another state than PairingAuthenticated.
 */
#include "app/providers/chat_stand_ins.h"

#include <variant>

#include "app/providers/identity_stand_ins.h"

namespace velmarin::providers {

const state::Provider<std::string> ownerVelmarinProvider(
    [](state::Ref& ref) -> std::string {
        const auto pairing = ref.watch(chatPairingProvider);
        const auto* value = pairing.valueOrNull();
        const auto* authenticated = value ? std::get_if<PairingAuthenticated>(value) : nullptr;
        return authenticated ? authenticated->session.velmarin : std::string();
    },
    {"ownerVelmarin"});

}  // namespace velmarin::providers
