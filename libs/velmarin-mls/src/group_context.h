#pragma once

// The four group-context extensions that make a conversation a group: its
// profile, roles, policy and sequencer, each a compact JSON payload.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "outcome.h"

namespace velmarin::mls::service {

inline constexpr uint16_t kGroupProfileType = 0xF5A1;
inline constexpr uint16_t kGroupRolesType = 0xF5A2;
inline constexpr uint16_t kGroupPolicyType = 0xF5A3;
inline constexpr uint16_t kGroupSequencerType = 0xF5A4;

inline bool is_group_extension_type(uint16_t t) {
    return t >= kGroupProfileType && t <= kGroupSequencerType;
}

// One extension of an MLS extension list.
struct Extension {
    uint16_t type = 0;
    Bytes data;
    bool operator==(const Extension&) const = default;
};
using ExtensionList = std::vector<Extension>;

struct GroupProfile {
    uint8_t v = 1;
    std::string title;
    std::optional<std::string> avatar_sha256;
    bool operator==(const GroupProfile&) const = default;
};

struct GroupRoles {
    uint8_t v = 1;
    std::vector<std::string> admins;
    std::vector<std::string> join_order;
    bool operator==(const GroupRoles&) const = default;
};

struct GroupPolicy {
    uint8_t v = 1;
    bool members_may_add = false;
    bool members_may_edit_profile = false;
    bool operator==(const GroupPolicy&) const = default;
};

struct GroupSequencer {
    uint8_t v = 1;
    std::string operator_fqdn;
    std::string kid;
    bool operator==(const GroupSequencer&) const = default;
};

// Reading checks presence and types only; `validate` judges the values.
Result<GroupProfile, std::string> decode_group_profile(ByteView data);
Result<GroupRoles, std::string> decode_group_roles(ByteView data);
Result<GroupPolicy, std::string> decode_group_policy(ByteView data);
Result<GroupSequencer, std::string> decode_group_sequencer(ByteView data);

std::string encode_group_profile(const GroupProfile& p);
std::string encode_group_roles(const GroupRoles& r);
std::string encode_group_policy(const GroupPolicy& p);
std::string encode_group_sequencer(const GroupSequencer& s);

struct GroupExtensions {
    GroupProfile profile;
    GroupRoles roles;
    GroupPolicy policy;
    GroupSequencer sequencer;
    bool operator==(const GroupExtensions&) const = default;

    Status<std::string> validate() const;
    // Exactly the four extensions, in type order.
    Result<ExtensionList, std::string> to_list() const;
    // Nothing for a context that carries none of the four (one-to-one).
    static Result<std::optional<GroupExtensions>, std::string> from_list(const ExtensionList& list);

    // The combined object {"profile","roles","policy","sequencer"}.
    static Result<GroupExtensions, std::string> from_json(std::string_view text);
    std::string to_json() const;
};

// Members listed by `join_order` first, in its order, then the others in the
// order of `members`; non-members dropped.
std::vector<std::string> canonical_join_order(const std::vector<std::string>& join_order,
                                              const std::vector<std::string>& members);
// The roles a set of members forces.
GroupRoles forced_roles(const GroupRoles& roles, const std::vector<std::string>& members);

}  // namespace velmarin::mls::service
