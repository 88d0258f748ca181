// What a commit changed for people: joins, leaves, removals, devices, admin
// roles, profile and policy, from snapshots before and after it.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "app/services/groups/group_state.h"

namespace velmarin::groups {

struct GroupSnapshot {
    GroupExtensions extensions;
    std::vector<RosterEntry> roster;
};

struct PersonAdded {
    std::string who;
    friend bool operator==(const PersonAdded&, const PersonAdded&) = default;
};
struct PersonLeft {
    std::string who;
    friend bool operator==(const PersonLeft&, const PersonLeft&) = default;
};
struct PersonRemoved {
    std::string who;
    friend bool operator==(const PersonRemoved&, const PersonRemoved&) = default;
};
struct DeviceAdded {
    std::string who;
    friend bool operator==(const DeviceAdded&, const DeviceAdded&) = default;
};
struct DeviceRemoved {
    std::string who;
    friend bool operator==(const DeviceRemoved&, const DeviceRemoved&) = default;
};
struct RolesChanged {
    std::vector<std::string> made;
    std::vector<std::string> dismissed;
    friend bool operator==(const RolesChanged&, const RolesChanged&) = default;
};
struct ProfileChanged {
    std::optional<std::string> title;  // only when the title changed
    bool picture = false;
    friend bool operator==(const ProfileChanged&, const ProfileChanged&) = default;
};
struct PolicyChanged {
    friend bool operator==(const PolicyChanged&, const PolicyChanged&) = default;
};

using MembershipChange = std::variant<PersonAdded, PersonLeft, PersonRemoved, DeviceAdded,
                                      DeviceRemoved, RolesChanged, ProfileChanged, PolicyChanged>;

// `leavers`: addresses whose proposals were applied since the last commit.
std::vector<MembershipChange> deriveMembershipChanges(const GroupSnapshot& after,
                                                      const GroupSnapshot& before,
                                                      const std::set<std::string>& leavers);

}  // namespace velmarin::groups
