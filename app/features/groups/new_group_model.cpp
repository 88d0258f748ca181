/*
 * Holds the rules for founding a group, apart from any widget: who is picked, who can be offered
 * and when the input is complete. foundGroup() then creates the group through the service and
 * links its conversation in the thread store.
 */
#include "app/features/groups/new_group_model.h"

#include <algorithm>

#include "app/providers/chat_repository_providers.h"
#include "app/providers/conversations.h"
#include "app/providers/group_providers.h"

namespace velmarin::groups {

bool PickedPeople::contains(const std::string& address) const {
    return std::find(order_.begin(), order_.end(), address) != order_.end();
}

void PickedPeople::toggle(const std::string& address) {
    const auto it = std::find(order_.begin(), order_.end(), address);
    if (it == order_.end())
        order_.push_back(address);
    else
        order_.erase(it);
}

std::string trimmedText(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return {};
    // Both positions are inclusive, hence the 1: for two spaces, "Trip" and a space, first is 2,
    // last is 5 and the length 4. Whitespace inside the text stays.
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

// The name counts after trimming, so one made of spaces is not enough.
bool newGroupReady(const std::string& name, const PickedPeople& picked, bool busy) {
    return !busy && !trimmedText(name).empty() && picked.size() >= 2;
}

std::vector<std::string> groupCandidates(state::ProviderContainer& providers,
                                         const std::set<std::string>& alreadyIn) {
    const auto rows = providers.read(providers::conversationsProvider);
    const auto* value = rows.valueOrNull();
    if (value == nullptr) return {};
    return addableVelmarins(*value, alreadyIn);
}

// The container is taken as a shared pointer so that it lives through every wait below.
async::Future<GroupCreated> foundGroup(std::shared_ptr<state::ProviderContainer> providers,
                                       std::vector<std::string> people, std::string name) {
    auto serving = providers->read(providers::groupServiceProvider.future());
    auto service = co_await serving;
    auto reading = providers->read(providers::groupFeaturesProvider.future());
    const GroupFeatures features = co_await reading;
    // Checked before create(), so nothing has been founded when this throws.
    if (!service || !features.sequencer) throw std::logic_error("groups are not available");
    const std::string own = providers->read(providers::ownerVelmarinProvider);
    auto creating = service->create(std::move(people), own, *features.sequencer, std::move(name));
    GroupCreated created = co_await creating;
    // Linking needs the ids from create(). Without a store it is left out and the group is still
    // returned.
    if (auto store = providers->read(providers::groupThreadStoreProvider)) {
        auto linking = store->link(created.conversationId, groupRefOf(created.groupId));
        co_await linking;
    }
    co_return created;
}

}  // namespace velmarin::groups
