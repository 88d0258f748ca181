// The dialog that asks for another velmarin's address and checks that its
// host can receive messages before handing the address back.
#pragma once

#include <optional>
#include <string>

#include "app/features/conversations/conversation_actions_sheet.h"

namespace velmarin::conversations {

// The normalised address once its host was found; none when cancelled.
async::Future<std::optional<std::string>> showAnotherVelmarinDialog(ActionsContext context,
                                                                    std::string ownAddress);

}  // namespace velmarin::conversations
