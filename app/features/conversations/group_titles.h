// The names of the groups among the visible conversations. A group's
// conversation row carries no name of its own (its target is only the
// local group address): the name is the group's profile, reached through
// the conversation's link to its group.
#pragma once

#include <map>
#include <string>

#include "toolkit/state/providers.h"

namespace velmarin::conversations {

// Conversation id to the group's title; a group whose link or state is not
// known yet is missing. Read again when a group's thread records an event.
extern const state::FutureProvider<std::map<std::string, std::string>> groupTitlesProvider;

}  // namespace velmarin::conversations
