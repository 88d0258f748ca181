// What the operator host's group lane answers, and how it is read: the
// refusals of failed answers and the members of success answers. No HTTP
// here, so the readers are fuzzed on their own.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace velmarin::data {

enum class GroupRefusalKind {
    epochConflict,
    sequencerMoved,
    sequencerUnavailable,
    notMemberOperator,
    notEnabled,
    notFound,
    tooLarge,
    unreachable,
    other,
};
std::string_view nameOf(GroupRefusalKind kind);
// "GroupRefusalKind.<name>".
std::string toString(GroupRefusalKind kind);

class GroupRefusal : public std::runtime_error {
public:
    GroupRefusal(GroupRefusalKind kind, int status, std::string message);
    GroupRefusalKind kind() const { return kind_; }
    int status() const { return status_; }
    const std::string& message() const { return message_; }

private:
    GroupRefusalKind kind_;
    int status_;
    std::string message_;
};

// The refusal of a failed answer, by status and code.
GroupRefusal groupRefusalOf(int status, std::string_view body);

struct GroupRegistration {
    std::string conversationId;
};
struct GroupSendResult {};

// The sequencer that orders a group's commits, as the join call sends it.
struct GroupSequencer {
    std::string fqdn;
    std::string kid;
};

// Success answers, read strictly (format errors otherwise).
GroupRegistration readGroupRegistration(std::string_view body);
void readGroupSendAnswer(std::string_view body);
std::string readGroupJoinAnswer(std::string_view body);

}  // namespace velmarin::data
