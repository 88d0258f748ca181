// What a list row offers: the actions available for the conversations it
// stands for, in their fixed order, without GTK.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/models/conversation.h"
#include "app/push/notification_models.h"
#include "toolkit/json/date_time.h"

namespace velmarin::conversations {

enum class RowActionId { mute, muteOff, hide, assign, report, deleteConversation, block };
// "mute", "mute-off", "hide", "assign", "report", "delete", "block".
std::string toString(RowActionId id);
bool isDestructive(RowActionId id);

struct RowActions {
    std::optional<jsonkit::DateTime> mutedUntil;
    std::string counterpartyAddress;
    bool assign = false;
    bool report = false;
    bool remove = false;
    bool block = false;
    // The offered ids in the order they are shown.
    std::vector<RowActionId> ids() const;
};

// The target of the first conversation that is not a home and has one;
// empty when none has.
std::string counterpartyAddressOf(const std::vector<models::Conversation>& conversations);

// `canAssign` is `canAssignToAgent` of the single conversation.
RowActions rowActionsOf(const std::vector<models::Conversation>& conversations,
                        const push::NotificationPrefs& prefs, const jsonkit::DateTime& now,
                        bool canAssign);

// The mute durations in the order shown; "Until I turn it off" follows.
inline constexpr std::chrono::seconds kMuteDurations[] = {
    std::chrono::seconds(3600), std::chrono::seconds(28800), std::chrono::seconds(604800)};

}  // namespace velmarin::conversations
