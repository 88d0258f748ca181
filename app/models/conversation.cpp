/*
 * Reads conversations, blocked senders and report outcomes from JSON objects. Identifying texts
 * are required and throw when absent, while most other keys are optional and fall back to an empty
 * or derived value. The unread count is not read here and stays 0.
 */
#include "app/models/conversation.h"

namespace velmarin::models {

using jsonkit::requireString;
using jsonkit::tolerantBool;
using jsonkit::tolerantString;

Conversation Conversation::fromJson(const Value& map) {
    jsonkit::requireObject(map, "conversation");
    Conversation c;
    c.targetVelmarin = requireString(map, "target_velmarin");
    c.id = requireString(map, "id");
    c.createdAt = DateTime::parseOrThrow(requireString(map, "created_at"), "created_at");
    c.updatedAt = DateTime::parseOrThrow(requireString(map, "updated_at"), "updated_at");
    c.title = tolerantString(map, "title");
    c.avatarId = tolerantString(map, "avatar_id");
    c.counterpartyKind = tolerantString(map, "counterparty_kind");
    c.counterpartyId = tolerantString(map, "counterparty_id");
    // A given kind decides alone, so "home" or "group" makes isAgent false. Without one the
    // address decides: a target containing ".humans." is a person, any other is an agent.
    if (c.counterpartyKind) {
        c.isAgent = *c.counterpartyKind == "agent";
    } else {
        c.isAgent = c.targetVelmarin.find(".humans.") == std::string::npos;
    }
    auto request = tolerantString(map, "request_state");
    // A state outside these three is dropped, so it reads as no request at all.
    if (request == "pending" || request == "accepted" || request == "declined") {
        c.requestState = request;
    }
    if (c.counterpartyKind == "group") {
        c.groupRef = tolerantString(map, "group_ref");
    }
    auto session = tolerantString(map, "agent_session_name");
    if (session && !session->empty()) {
        c.agentSessionName = session;
    }
    // Absence means the conversation is not hidden, but a text that does not parse as a time fails
    // the whole read.
    if (auto hidden = tolerantString(map, "hidden_at")) {
        c.hiddenAt = DateTime::parseOrThrow(*hidden, "hidden_at");
    }
    return c;
}

Conversation Conversation::copyWith() const {
    Conversation copy = *this;
    copy.requestState = "accepted";
    return copy;
}

BlockedSender BlockedSender::fromJson(const Value& map) {
    jsonkit::requireObject(map, "blocked sender");
    BlockedSender b;
    b.velmarin = requireString(map, "velmarin");
    auto text = tolerantString(map, "created_at");
    // parse yields an empty result where parseOrThrow would throw, so a bad time falls back to
    // now. Two reads of such a record can therefore compare unequal.
    auto t = text ? DateTime::parse(*text) : std::nullopt;
    b.createdAt = t ? t->toLocal() : DateTime::nowLocal();
    return b;
}

ReportOutcome ReportOutcome::fromJson(const Value& map) {
    jsonkit::requireObject(map, "report outcome");
    // Called only for its check: the id must be present as text, but its value is not kept.
    requireString(map, "id");
    return ReportOutcome{tolerantBool(map, "escalated").value_or(false)};
}

}  // namespace velmarin::models
