/*
 * Computes the rows and notices for agent sessions and agent assignments from plain data. The
 * functions keep no state and read nothing but their arguments, so equal input gives equal rows.
 * Sessions and conversations are matched by session name, assignments and agents by enrollment id.
 */
#include "app/features/conversations/agent_sessions.h"

#include <algorithm>
#include <set>

namespace velmarin::conversations {

std::vector<SessionRow> agentSessionRows(const l10n::AppLocalizations& texts,
                                         const std::vector<models::Conversation>& conversations,
                                         const std::vector<data::AgentSessionView>& sessions) {
    std::vector<SessionRow> rows;
    std::set<std::string> running;
    for (const auto& s : sessions) {
        running.insert(s.name);
        SessionRow row;
        row.identity = "session:" + s.name;
        row.name = s.name;
        row.title = "@" + s.name;
        // The device label is preferred, then the host, and the general running text serves when
        // neither is known.
        row.subtitle = s.deviceLabel ? *s.deviceLabel : s.host ? *s.host : texts.sessionRunning();
        row.running = true;
        row.conversationId = s.conversationId;
        rows.push_back(std::move(row));
    }
    for (const auto& c : conversations) {
        // With "ada" running and conversations that name "ada" and "bo", only "bo" gets a row
        // here. Two conversations that name the same absent session get a row each, with equal
        // identity and different conversationId.
        if (!c.agentSessionName || running.count(*c.agentSessionName) > 0) continue;
        const std::string& name = *c.agentSessionName;
        SessionRow row;
        row.identity = "session:" + name;
        row.name = name;
        row.title = "@" + name;
        row.subtitle = texts.sessionNotRunning(name);
        row.conversationId = c.id;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<std::string> absentSessionNotice(
    const l10n::AppLocalizations& texts, const models::Conversation& conversation,
    const std::optional<std::vector<data::AgentSessionView>>& sessions) {
    // Unknown sessions give no notice, but a known empty list does: then no session runs.
    if (!conversation.agentSessionName || !sessions) return std::nullopt;
    const std::string& name = *conversation.agentSessionName;
    for (const auto& s : *sessions)
        if (s.name == name) return std::nullopt;
    return texts.sessionAbsentNotice(name);
}

std::vector<data::Enrollment> assignableAgents(const std::vector<data::Enrollment>& enrollments) {
    std::vector<data::Enrollment> agents;
    std::copy_if(
        enrollments.begin(), enrollments.end(), std::back_inserter(agents),
        [](const data::Enrollment& e) { return e.deviceClass == "agent" && !e.suspendedAt; });
    return agents;
}

std::optional<data::AgentAssignment> assignmentOf(
    const std::string& enrollmentId, const std::vector<data::AgentAssignment>& assignments) {
    // The search runs from the end, so the later entry wins when an enrollment has several that
    // have not ended.
    for (auto it = assignments.rbegin(); it != assignments.rend(); ++it)
        if (it->enrollmentId == enrollmentId && !it->isEnded()) return *it;
    return std::nullopt;
}

AssignmentRow assignmentRowOf(const l10n::AppLocalizations& texts, const data::Enrollment& agent,
                              const std::vector<data::AgentAssignment>& assignments,
                              std::optional<bool> holdsGroup) {
    AssignmentRow row;
    row.agent = agent;
    row.assignment = assignmentOf(agent.id, assignments);
    if (!row.assignment) {
        row.button = texts.assignmentAssign();
        return row;
    }
    row.button = texts.assignmentTakeBack();
    if (!row.assignment->isPendingAdd()) {
        // Only a pending assignment depends on holdsGroup. Its presence is tested first, because
        // "not known" has a text of its own and the value may be read only when there is one.
        row.subtitle = texts.assignmentLive();
    } else if (!holdsGroup) {
        row.subtitle = texts.assignmentPendingUnknown();
    } else {
        row.subtitle =
            *holdsGroup ? texts.assignmentPendingHeld() : texts.assignmentPendingNoGroup();
    }
    return row;
}

}  // namespace velmarin::conversations
