#include "app/providers/mls_providers.h"

#include "app/providers/identity_stand_ins.h"
#include "app/providers/preferences.h"
#include "app/startup/version_providers.h"

namespace velmarin::providers {

namespace {

// STAND-IN: the address of the authenticated session, read from the pairing
// state until the owner address entry of the chat repository exists.
std::optional<std::string> signedInVelmarin(state::Ref ref) {
    try {
        const auto pairing = ref.read(chatPairingProvider);
        const ChatPairingState* value = pairing.valueOrNull();
        if (value == nullptr) return std::nullopt;
        if (const auto* authenticated = std::get_if<PairingAuthenticated>(value)) {
            if (!authenticated->session.velmarin.empty()) return authenticated->session.velmarin;
        }
    } catch (const std::exception&) {
        // The entry is gone: nobody is signed in for this store any more.
    }
    return std::nullopt;
}

}  // namespace

const state::Provider<std::shared_ptr<crypto::PeerRootStore>> peerRootStoreProvider(
    [](state::Ref& ref) {
        crypto::PeerRootStore::Options options;
        options.store = ref.watch(secureStorageProvider);
        options.clock = ref.watch(startup::appClockProvider);
        options.activeVelmarin = [ref] { return signedInVelmarin(ref); };
        auto store = std::make_shared<crypto::PeerRootStore>(std::move(options));
        ref.onDispose([store] { store->dispose(); });
        return store;
    },
    {"peerRootStore"});

const state::Provider<crypto::AgentDelegationMinter> agentDelegationMinterProvider(
    [](state::Ref&) { return crypto::AgentDelegationMinter(crypto::nativeAgentDelegationMinter); },
    {"agentDelegationMinter"});

}  // namespace velmarin::providers
