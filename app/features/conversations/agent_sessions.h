// Agent sessions and agent assignment without GTK: the session rows of the
// agents tab and the rows of the assignment sheet.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/data/api/clients_wire.h"
#include "app/data/api/envelope_wire.h"
#include "app/l10n/app_localizations.h"
#include "app/models/conversation.h"

namespace velmarin::conversations {

inline constexpr const char* kAgentSessionsLogger = "velmarin.chat.agent_sessions";
inline constexpr const char* kAgentAssignmentLogger = "velmarin.chat.agent_assignment";

struct SessionRow {
    std::string identity;  // "session:<name>"
    std::string name;
    std::string title;  // "@<name>"
    std::string subtitle;
    bool running = false;
    // Running: the session's conversation, if it names one. Absent: the
    // conversation that names the session.
    std::optional<std::string> conversationId;
    friend bool operator==(const SessionRow&, const SessionRow&) = default;
};

// One row per running session in their order, then one per conversation
// whose session is not among them, in list order.
std::vector<SessionRow> agentSessionRows(const l10n::AppLocalizations& texts,
                                         const std::vector<models::Conversation>& conversations,
                                         const std::vector<data::AgentSessionView>& sessions);

// The banner text while a conversation's session is not running; none when
// it names no session, the sessions are not known, or it runs.
std::optional<std::string> absentSessionNotice(
    const l10n::AppLocalizations& texts, const models::Conversation& conversation,
    const std::optional<std::vector<data::AgentSessionView>>& sessions);

// The enrollments that can be assigned: agents not suspended, in order.
std::vector<data::Enrollment> assignableAgents(const std::vector<data::Enrollment>& enrollments);

// The last assignment of the enrollment that has not ended.
std::optional<data::AgentAssignment> assignmentOf(
    const std::string& enrollmentId, const std::vector<data::AgentAssignment>& assignments);

struct AssignmentRow {
    data::Enrollment agent;
    std::optional<data::AgentAssignment> assignment;  // none: "Assign" assigns
    std::optional<std::string> subtitle;
    std::string button;
    friend bool operator==(const AssignmentRow&, const AssignmentRow&) = default;
};
AssignmentRow assignmentRowOf(const l10n::AppLocalizations& texts, const data::Enrollment& agent,
                              const std::vector<data::AgentAssignment>& assignments,
                              std::optional<bool> holdsGroup);

}  // namespace velmarin::conversations
