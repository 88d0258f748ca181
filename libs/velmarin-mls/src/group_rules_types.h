#pragma once

#include <cstdint>
#include <string_view>

namespace velmarin::mls::service {

// The refusals of the group rules; the value is the rule's code.
enum class GroupRule : uint8_t {
    AddPerson = 0,
    AddDevice = 1,
    RemoveOther = 2,
    ChangeRoles = 3,
    ChangePolicy = 4,
    ChangeProfile = 5,
    ChangeSequencer = 6,
    NoAdminLeft = 7,
    TooManyPersons = 8,
    MalformedExtensions = 9,
    AdminNotInGroup = 10,
    ChangeOtherExtensions = 11,
    UnsupportedProposal = 12,
    NotAGroup = 13,
};

inline constexpr uint8_t group_rule_code(GroupRule r) {
    return static_cast<uint8_t>(r);
}

std::string_view group_rule_text(GroupRule rule);

}  // namespace velmarin::mls::service
