/*
 * Builds changed copies of a group's extensions and runs group operations through the retry queue.
 * The two edit functions touch nothing but the copy they return, so the same edit can be made
 * again on newer extensions. runGroupOperation first awaits the service, then the queued
 * operation, and last invalidates the state provider.
 */
#include "app/features/groups/group_info_model.h"

#include <algorithm>
#include <set>

#include "app/providers/group_providers.h"

namespace velmarin::groups {

GroupExtensions withAdmin(const GroupExtensions& current, const GroupState& state,
                          const std::string& personKey, bool admin) {
    GroupExtensions out = current;
    auto& admins = out.roles.admins;
    if (admin) {
        if (std::find(admins.begin(), admins.end(), personKey) == admins.end())
            admins.push_back(personKey);
    } else {
        admins.erase(std::remove(admins.begin(), admins.end(), personKey), admins.end());
    }
    std::set<std::string> members;
    for (const auto& m : state.members)
        members.insert(m.pinSubject);
    std::vector<std::string> order;
    std::set<std::string> placed;
    // insert().second is true only for a key not yet placed, so a duplicate keeps its first
    // position. With order [c, x, a, c] and members a, b, c this loop gives [c, a], and the next
    // one appends b.
    for (const auto& key : current.roles.joinOrder)
        if (members.contains(key) && placed.insert(key).second) order.push_back(key);
    for (const auto& m : state.members)
        if (placed.insert(m.pinSubject).second) order.push_back(m.pinSubject);
    out.roles.joinOrder = std::move(order);
    return out;
}

GroupExtensions withPolicyFlag(const GroupExtensions& current, PolicyFlag flag, bool value) {
    GroupExtensions out = current;
    if (flag == PolicyFlag::membersMayAdd)
        out.policy.membersMayAdd = value;
    else
        out.policy.membersMayEditProfile = value;
    return out;
}

async::Future<void> runGroupOperation(std::shared_ptr<state::ProviderContainer> providers,
                                      std::string groupRef, GroupOperation operation) {
    // Held back rather than thrown at once, so the state is invalidated after a failed operation
    // too, before the caller sees the exception.
    std::exception_ptr failure;
    try {
        auto serving = providers->read(providers::groupServiceProvider.future());
        auto service = co_await serving;
        if (service) {
            auto queue = providers->read(providers::groupRetryQueueProvider);
            auto running =
                queue->run(groupRef, [service, operation] { return operation(*service); });
            co_await running;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    providers->invalidate(providers::groupStateProvider(groupRef));
    if (failure) std::rethrow_exception(failure);
}

}  // namespace velmarin::groups
