// The sheet that lets an agent device read and write in one device-held
// conversation, and takes that back.
#pragma once

#include "app/features/conversations/conversation_actions_sheet.h"

namespace velmarin::conversations {

// Does nothing unless the repository is the device-held one; completes when
// the sheet closes.
async::Future<void> showAgentAssignmentSheet(ActionsContext context,
                                             models::Conversation conversation);

}  // namespace velmarin::conversations
