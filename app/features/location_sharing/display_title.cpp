/*
 * Names a conversation: its title wins, even if empty, then a fixed word for three known kinds,
 * then `targetVelmarin` unchanged.
 */
#include "app/features/location_sharing/display_title.h"

namespace velmarin::sharing {

std::string displayTitle(const models::Conversation& conversation) {
    if (conversation.title) return *conversation.title;
    const auto& kind = conversation.counterpartyKind;
    if (kind == "agent") return "Operator";
    if (kind == "home") return "Home";
    if (kind == "group") return "Group";
    return conversation.targetVelmarin;
}

}  // namespace velmarin::sharing
