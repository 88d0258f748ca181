/*
 * Turns two group snapshots into an ordered list of what happened to people and settings between
 * them. Each roster's leaves are first grouped by pinSubject, so a person counts as present while
 * at least one leaf remains. Arrivals come first in the result, then departures, device changes of
 * people found in both rosters, roles, profile and policy. Nothing is kept between calls, and the
 * sequencer extension is not compared.
 */
#include "app/services/groups/membership_changes.h"

#include <algorithm>
#include <map>

namespace velmarin::groups {

namespace {

// Each key of `leaves` stands in `order` once, at its first leaf, because the map alone would lose
// the roster's order. The pointers refer into the roster given to byPerson, which must outlive
// this object unchanged.
struct Persons {
    std::vector<std::string> order;
    std::map<std::string, std::vector<const RosterEntry*>> leaves;
    bool has(const std::string& s) const { return leaves.count(s) != 0; }
};

Persons byPerson(const std::vector<RosterEntry>& roster) {
    Persons p;
    for (const auto& leaf : roster) {
        auto& list = p.leaves[leaf.pinSubject];
        // An empty list means operator[] has just created the entry, so leaves of a, b, a give the
        // order a, b.
        if (list.empty()) p.order.push_back(leaf.pinSubject);
        list.push_back(&leaf);
    }
    return p;
}

// A missing id is an ordinary element here, so several leaves without an id count as one device.
std::set<std::optional<std::string>> devicesOf(const std::vector<const RosterEntry*>& leaves) {
    std::set<std::optional<std::string>> out;
    for (const auto* l : leaves)
        out.insert(l->deviceId);
    return out;
}

// Ids in the order the leaves list them, without repeats.
std::vector<std::optional<std::string>> orderedDevices(
    const std::vector<const RosterEntry*>& leaves) {
    std::vector<std::optional<std::string>> out;
    for (const auto* l : leaves)
        if (std::find(out.begin(), out.end(), l->deviceId) == out.end()) out.push_back(l->deviceId);
    return out;
}

bool contains(const std::vector<std::string>& list, const std::string& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

std::vector<MembershipChange> deriveMembershipChanges(const GroupSnapshot& after,
                                                      const GroupSnapshot& before,
                                                      const std::set<std::string>& leavers) {
    std::vector<MembershipChange> out;
    const Persons a = byPerson(after.roster);
    const Persons b = byPerson(before.roster);
    for (const auto& s : a.order)
        if (!b.has(s)) out.emplace_back(PersonAdded{s});
    for (const auto& s : b.order) {
        if (a.has(s)) continue;
        // Leavers are matched against the whole pinSubject; a departure without a match is
        // reported as a removal.
        if (leavers.count(s))
            out.emplace_back(PersonLeft{s});
        else
            out.emplace_back(PersonRemoved{s});
    }
    for (const auto& s : a.order) {
        if (!b.has(s)) continue;
        const auto& afterLeaves = a.leaves.at(s);
        const auto& beforeLeaves = b.leaves.at(s);
        const auto beforeSet = devicesOf(beforeLeaves);
        const auto afterSet = devicesOf(afterLeaves);
        for (const auto& id : orderedDevices(afterLeaves))
            if (!beforeSet.count(id)) out.emplace_back(DeviceAdded{s});
        for (const auto& id : orderedDevices(beforeLeaves))
            if (!afterSet.count(id)) out.emplace_back(DeviceRemoved{s});
    }
    const auto& adminsAfter = after.extensions.roles.admins;
    const auto& adminsBefore = before.extensions.roles.admins;
    const std::set<std::string> setAfter(adminsAfter.begin(), adminsAfter.end());
    const std::set<std::string> setBefore(adminsBefore.begin(), adminsBefore.end());
    // Comparing as sets keeps reordered or repeated admins from counting as a change.
    if (setAfter != setBefore) {
        RolesChanged roles;
        for (const auto& s : adminsAfter)
            if (!contains(adminsBefore, s) && !contains(roles.made, s)) roles.made.push_back(s);
        // An admin who is also gone from the roster is not listed as dismissed, so the entry added
        // below can have both lists empty.
        for (const auto& s : adminsBefore)
            if (!contains(adminsAfter, s) && a.has(s) && !contains(roles.dismissed, s))
                roles.dismissed.push_back(s);
        out.emplace_back(std::move(roles));
    }
    const auto& pa = after.extensions.profile;
    const auto& pb = before.extensions.profile;
    if (!(pa == pb)) {
        ProfileChanged p;
        if (pa.title != pb.title) p.title = pa.title;
        p.picture = pa.avatarSha256 != pb.avatarSha256;
        out.emplace_back(std::move(p));
    }
    if (!(after.extensions.policy == before.extensions.policy)) out.emplace_back(PolicyChanged{});
    return out;
}

}  // namespace velmarin::groups
