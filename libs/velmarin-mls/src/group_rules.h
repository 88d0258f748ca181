#pragma once

// The rules of a group: who may add, remove and change what, that a group
// keeps an admin who is in it, and how big it may grow.

#include <set>
#include <string>
#include <vector>

#include "group_context.h"
#include "group_rules_types.h"
#include "rules.h"

namespace velmarin::mls::service {

// A commit that grows the group to this many persons, or leaves, is refused.
inline constexpr size_t kMaxPersonsRefused = 33;
inline constexpr size_t kMaxLeavesRefused = 138;

// The group before the commit.
struct GroupView {
    GroupExtensions extensions;
    ExtensionList context_extensions;
    Roster roster;
    std::set<std::string> persons;

    bool is_admin(const std::string& person) const;
    bool is_person(const std::string& person) const { return persons.count(person) != 0; }
    // The roles that the persons after a commit force.
    GroupRoles forced_roles(const GroupRoles& roles,
                            const std::vector<std::string>& persons_after) const;
};

Result<std::vector<Proposal>, MlsRulesError> filter(const GroupExtensions& extensions,
                                                    const ExtensionList& context_extensions,
                                                    const Roster& roster, Direction direction,
                                                    const CommitSource& source,
                                                    RevocationLookup* lookup,
                                                    std::vector<Proposal> proposals);

// Acceptance, or the rule that refuses the proposed settings.
std::optional<GroupRule> context_change(const GroupView& view, const GroupExtensions& proposed,
                                        bool sender_is_admin,
                                        const std::vector<std::string>& persons_after,
                                        bool person_leaves);
bool others_unchanged(const ExtensionList& a, const ExtensionList& b);
bool roles_hold(const GroupView& view, const std::vector<std::string>& admins,
                const std::vector<std::string>& persons_after);
void push_unique(std::vector<std::string>& list, const std::string& text);

// The group variant of the engine's check before it proposes a removal.
Status<MlsRulesError> check_group_removal(const GroupExtensions& extensions,
                                          const SigningIdentity& remover,
                                          const SigningIdentity& target, RevocationLookup* lookup);

}  // namespace velmarin::mls::service
