// Structured agent bodies: the events a coding agent reports inside a
// session and the inputs the client answers with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json_core/json.h"

namespace velmarin::shell::structured {

using json::Json;

enum class AgentState : uint8_t { Idle, Working, WaitingForInput, WaitingForApproval, Ended };
enum class MessageRole : uint8_t { User, Assistant };
enum class ToolKind : uint8_t { Read, Edit, Execute, Search, Fetch, Other };
enum class ToolStatus : uint8_t { Pending, Running, Done, Failed };
enum class PlanEntryStatus : uint8_t { Pending, InProgress, Completed };
enum class ApprovalOptionKind : uint8_t { AllowOnce, AllowAlways, Deny };
enum class ApprovalOutcome : uint8_t { Answered, Withdrawn };

struct PlanEntry {
    std::string text;
    PlanEntryStatus status = PlanEntryStatus::Pending;
    bool operator==(const PlanEntry&) const = default;
};

struct ApprovalOption {
    std::string id;
    std::string label;
    ApprovalOptionKind kind = ApprovalOptionKind::AllowOnce;
    bool operator==(const ApprovalOption&) const = default;
};

namespace ev {
struct Status {
    AgentState state = AgentState::Idle;
    bool operator==(const Status&) const = default;
};
struct Message {
    std::string id;
    MessageRole role = MessageRole::User;
    std::string text;
    bool append = false;
    bool final = false;
    bool operator==(const Message&) const = default;
};
struct Thought {
    std::string id;
    std::string text;
    bool append = false;
    bool operator==(const Thought&) const = default;
};
struct ToolCall {
    std::string id;
    std::string title;
    ToolKind kind = ToolKind::Other;
    ToolStatus status = ToolStatus::Pending;
    std::string input;
    bool operator==(const ToolCall&) const = default;
};
struct ToolResult {
    std::string id;
    std::string text;
    std::optional<int32_t> exitCode;
    bool truncated = false;
    bool operator==(const ToolResult&) const = default;
};
struct Diff {
    std::string toolCallId;
    std::string path;
    std::string unified;
    bool truncated = false;
    bool operator==(const Diff&) const = default;
};
struct Plan {
    std::vector<PlanEntry> entries;
    bool operator==(const Plan&) const = default;
};
struct ApprovalRequest {
    std::string id;
    std::string title;
    std::string detail;
    std::vector<ApprovalOption> options;
    bool operator==(const ApprovalRequest&) const = default;
};
struct ApprovalResolved {
    std::string id;
    ApprovalOutcome outcome = ApprovalOutcome::Answered;
    bool operator==(const ApprovalResolved&) const = default;
};
struct Error {
    std::string text;
    bool operator==(const Error&) const = default;
};
}  // namespace ev

using Event =
    std::variant<ev::Status, ev::Message, ev::Thought, ev::ToolCall, ev::ToolResult, ev::Diff,
                 ev::Plan, ev::ApprovalRequest, ev::ApprovalResolved, ev::Error>;

namespace in {
struct Prompt {
    std::string text;
    std::vector<Json> attachments;
    bool operator==(const Prompt&) const = default;
};
struct ApprovalAnswer {
    std::string id;
    std::string option;
    bool operator==(const ApprovalAnswer&) const = default;
};
struct Cancel {
    bool operator==(const Cancel&) const = default;
};
}  // namespace in

using Input = std::variant<in::Prompt, in::ApprovalAnswer, in::Cancel>;

using StructuredBody = std::variant<Event, Input>;

// Throws ShellError of kind 9 with "structured body", "structured event" or
// "structured input"; the value is left as it was.
StructuredBody readStructuredBody(const Json& value);
Event readEvent(const Json& object);
Input readInput(const Json& object);

// Always an object; defaults (false flags, empty tool input, no exit code)
// are left out.
Json writeStructuredBody(const StructuredBody& body);
Json writeEvent(const Event& event);
Json writeInput(const Input& input);
Json writeApprovalOptions(const std::vector<ApprovalOption>& options);

}  // namespace velmarin::shell::structured
