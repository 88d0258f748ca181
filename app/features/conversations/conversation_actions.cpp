/*
 * Works out which actions a list row offers from its conversations, the mute settings and the
 * current time. rowActionsOf() gathers the facts into a RowActions value, and ids() turns that
 * into the ordered list for a menu or sheet. The functions keep no state, so the result holds only
 * for the moment passed in.
 */
#include "app/features/conversations/conversation_actions.h"

namespace velmarin::conversations {

// The actions sheet closes with this text and finds the id again by comparing it, so each id needs
// a text of its own.
std::string toString(RowActionId id) {
    switch (id) {
        case RowActionId::mute:
            return "mute";
        case RowActionId::muteOff:
            return "mute-off";
        case RowActionId::hide:
            return "hide";
        case RowActionId::assign:
            return "assign";
        case RowActionId::report:
            return "report";
        case RowActionId::deleteConversation:
            return "delete";
        case RowActionId::block:
            return "block";
    }
    return "hide";
}

bool isDestructive(RowActionId id) {
    return id == RowActionId::report || id == RowActionId::deleteConversation ||
           id == RowActionId::block;
}

std::vector<RowActionId> RowActions::ids() const {
    // One of the two mute entries and hide are offered in every case; the rest depend on the
    // flags.
    std::vector<RowActionId> out{mutedUntil ? RowActionId::muteOff : RowActionId::mute,
                                 RowActionId::hide};
    if (assign) out.push_back(RowActionId::assign);
    if (report) out.push_back(RowActionId::report);
    if (remove) out.push_back(RowActionId::deleteConversation);
    if (block) out.push_back(RowActionId::block);
    return out;
}

std::string counterpartyAddressOf(const std::vector<models::Conversation>& conversations) {
    // A group's target ("group.local") names no person to report or block.
    for (const auto& c : conversations)
        if (!c.isHome() && !c.isGroup() && !c.targetVelmarin.empty()) return c.targetVelmarin;
    return {};
}

RowActions rowActionsOf(const std::vector<models::Conversation>& conversations,
                        const push::NotificationPrefs& prefs, const jsonkit::DateTime& now,
                        bool canAssign) {
    RowActions actions;
    actions.counterpartyAddress = counterpartyAddressOf(conversations);
    for (const auto& c : conversations) {
        auto mute = prefs.mutes.find(c.id);
        // A mute that ends exactly now counts as over.
        if (mute == prefs.mutes.end() || mute->second.unixMicros() <= now.unixMicros()) continue;
        // The latest end wins: mutes until 10:00 and 12:00 give 12:00. One muted conversation is
        // enough for the row to offer mute-off.
        if (!actions.mutedUntil || actions.mutedUntil->unixMicros() < mute->second.unixMicros())
            actions.mutedUntil = mute->second;
    }
    actions.assign = conversations.size() == 1 && canAssign;
    // Starts true for a non-empty list; a single conversation that is not deletable withdraws the
    // action for the whole row.
    actions.remove = !conversations.empty();
    for (const auto& c : conversations)
        if (!c.isDeletable()) actions.remove = false;
    // Both act on the counterparty address, so neither is offered without one.
    actions.report = actions.block = !actions.counterpartyAddress.empty();
    return actions;
}

}  // namespace velmarin::conversations
