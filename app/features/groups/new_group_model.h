// Founding a group without GTK: the picked people in pick order, when
// Create is ready, and the founding itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/services/groups/group_service.h"
#include "toolkit/state/container.h"

namespace velmarin::groups {

// A set of addresses that keeps the order they were picked in.
class PickedPeople {
public:
    bool contains(const std::string& address) const;
    // Picks an address not picked yet (at the end), else unpicks it.
    void toggle(const std::string& address);
    const std::vector<std::string>& order() const { return order_; }
    std::size_t size() const { return order_.size(); }

private:
    std::vector<std::string> order_;
};

std::string trimmedText(const std::string& text);
bool newGroupReady(const std::string& name, const PickedPeople& picked, bool busy);
// The people offered: the counterparts of the conversations as they are
// now (none while they load), less those already in.
std::vector<std::string> groupCandidates(state::ProviderContainer& providers,
                                         const std::set<std::string>& alreadyIn = {});

// Founds the group and links its conversation; throws std::logic_error
// "groups are not available" without a service or a sequencer.
async::Future<GroupCreated> foundGroup(std::shared_ptr<state::ProviderContainer> providers,
                                       std::vector<std::string> people, std::string name);

}  // namespace velmarin::groups
