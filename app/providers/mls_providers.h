// The MLS side's application-wide entries: the pinned peer roots of the
// signed-in profile and the agent delegation minter.
#pragma once

#include <memory>

#include "app/crypto/agent_delegation_minter.h"
#include "app/crypto/peer_root_store.h"
#include "toolkit/state/providers.h"

namespace velmarin::providers {

// One store over the keyring; its `activeVelmarin` is the signed-in address
// at the moment it is asked (none without an authenticated session).
extern const state::Provider<std::shared_ptr<crypto::PeerRootStore>> peerRootStoreProvider;

// nativeAgentDelegationMinter unless overridden.
extern const state::Provider<crypto::AgentDelegationMinter> agentDelegationMinterProvider;

}  // namespace velmarin::providers
