// The title a conversation carries in the location screens.
#pragma once

#include <string>

#include "app/models/conversation.h"

namespace velmarin::sharing {

// Its title; without one "Operator", "Home" or "Group" by counterparty
// kind, else its target address (the same words in both languages).
std::string displayTitle(const models::Conversation& conversation);

}  // namespace velmarin::sharing
