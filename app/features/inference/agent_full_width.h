// Whether a pool member's replies use the chat's full width: one keyring
// entry per member, "true" when it was never set.
#pragma once

#include <memory>
#include <string>

#include "app/storage/key_value_store.h"
#include "toolkit/state/providers.h"

namespace velmarin::inference {

// "agent_full_width_<member>".
std::string agentFullWidthKey(const std::string& member);

class AgentFullWidthNotifier : public state::AsyncNotifier<bool> {
public:
    AgentFullWidthNotifier(std::shared_ptr<data::KeyValueStore> store, std::string member);
    // A missing entry reads true, any other value than "true" false.
    async::Future<bool> build() override;
    // Writes "true" or "false" first, then sets the state; a failure
    // propagates and leaves the state.
    async::Future<void> set(bool value);

private:
    std::shared_ptr<data::KeyValueStore> store_;
    std::string member_;
};

extern const state::Provider<std::shared_ptr<data::KeyValueStore>> agentFullWidthStoreProvider;
// By the member's name.
extern const state::AsyncNotifierProviderFamily<AgentFullWidthNotifier, std::string>
    agentFullWidthProvider;

}  // namespace velmarin::inference
