// The one entry to a new conversation: the own notes, the host's agent,
// another velmarin by address and a further thread with each contact.
#pragma once

#include <string>
#include <vector>

#include "app/features/conversations/conversation_actions_sheet.h"

namespace velmarin::conversations {

// The velmarin contacts of the list: their addresses without the own one
// and without repeats, in order of first appearance.
std::vector<std::string> newThreadContacts(const std::vector<models::Conversation>& visible,
                                           const std::string& ownAddress);
// The avatar letter of an address: its first character in capitals, "?"
// for an empty one.
std::string contactInitial(const std::string& address);

// Completes when the sheet has closed (and the chosen conversation is open
// or its failure shown).
async::Future<void> showNewConversationSheet(ActionsContext context);

}  // namespace velmarin::conversations
