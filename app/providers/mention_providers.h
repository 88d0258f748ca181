// The names the composer can mention in a conversation: the agents assigned
// to it, the host's agent sessions and the agent-session conversations.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data/api/chat_repository.h"
#include "app/data/api/envelope_wire.h"
#include "app/models/conversation.h"
#include "app/services/mentions.h"
#include "toolkit/state/providers.h"

namespace velmarin::providers {

// Only the device-held repository assigns agents, and only to the self
// conversation or one with a velmarin.
bool canAssignToAgent(const models::Conversation& conversation,
                      const std::shared_ptr<data::ChatRepository>& repository);

// The host's agent sessions, read again every 30 s while watched; none when
// they could not be read or the repository is not the device-held one.
extern const state::FutureProvider<std::optional<std::vector<data::AgentSessionView>>>
    agentSessionsProvider;

// The names of the agents assigned to a conversation; empty when they
// cannot be read.
extern const state::FutureProviderFamily<std::vector<std::string>, std::string>
    conversationAgentNamesProvider;

extern const state::ProviderFamily<std::vector<chat::MentionCandidate>, std::string>
    mentionCandidatesProvider;

}  // namespace velmarin::providers
