// Group info without GTK: the changes of roles and policy, made on the
// group as it is when the change is committed, and the one way every
// action runs (through the retry queue, the group read again after).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/services/groups/group_service.h"
#include "toolkit/state/container.h"

namespace velmarin::groups {

// The current extensions with one admin added (once) or removed, and the
// join order kept to the current roster: the current order without those
// gone, then members missing from it, in member order.
GroupExtensions withAdmin(const GroupExtensions& current, const GroupState& state,
                          const std::string& personKey, bool admin);
enum class PolicyFlag { membersMayAdd, membersMayEditProfile };
GroupExtensions withPolicyFlag(const GroupExtensions& current, PolicyFlag flag, bool value);

using GroupOperation = std::function<async::Future<void>(GroupService&)>;
// Awaits the service; with one, runs the operation through the retry queue
// keyed by the group reference. The group's state is read again in every
// case; failures reach the caller.
async::Future<void> runGroupOperation(std::shared_ptr<state::ProviderContainer> providers,
                                      std::string groupRef, GroupOperation operation);

}  // namespace velmarin::groups
