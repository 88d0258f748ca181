/*
 * Keeps one boolean per pool member in the key-value store and exposes it as an async provider
 * family, where build reads the entry and set writes it before publishing the new state.
 */
#include "app/features/inference/agent_full_width.h"

#include "app/providers/preferences.h"

namespace velmarin::inference {

std::string agentFullWidthKey(const std::string& member) {
    return "agent_full_width_" + member;
}

AgentFullWidthNotifier::AgentFullWidthNotifier(std::shared_ptr<data::KeyValueStore> store,
                                               std::string member)
    : store_(std::move(store)), member_(std::move(member)) {}

async::Future<bool> AgentFullWidthNotifier::build() {
    // The coroutine holds its own reference, so the store outlives the wait even if the notifier
    // lets go of it.
    auto store = store_;
    async::Future<std::optional<std::string>> reading = store->read(agentFullWidthKey(member_));
    const std::optional<std::string> stored = co_await reading;
    // No entry gives true, "true" gives true, and "false" or "TRUE" gives false.
    co_return !stored || *stored == "true";
}

async::Future<void> AgentFullWidthNotifier::set(bool value) {
    auto store = store_;
    async::Future<void> writing =
        store->write(agentFullWidthKey(member_), value ? "true" : "false");
    co_await writing;
    setState(state::AsyncValue<bool>::data(value));
}

const state::Provider<std::shared_ptr<data::KeyValueStore>> agentFullWidthStoreProvider(
    [](state::Ref& ref) { return ref.watch(providers::secureStorageProvider); },
    {"agentFullWidthStore"});

const state::AsyncNotifierProviderFamily<AgentFullWidthNotifier, std::string>
    agentFullWidthProvider(
        [](state::Ref& ref, const std::string& member) {
            // Watched rather than read, so a replaced store leads to a new notifier for the
            // member.
            return std::make_shared<AgentFullWidthNotifier>(ref.watch(agentFullWidthStoreProvider),
                                                            member);
        },
        {"agentFullWidth"});

}  // namespace velmarin::inference
