// STAND-IN: the neighbours of the chat screen that other work builds: the
// message request screen, the group thread screen and the confirmed
// deletion of conversations. Replaced by `MessageRequestScreen`,
// `GroupThreadScreen` and `confirmAndDeleteConversations` when they land.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "app/models/conversation.h"
#include "toolkit/async/future.h"

namespace velmarin::chat::stand_ins {

// What the stand-ins were asked, for tests.
struct Calls {
    std::vector<std::string> requestScreens, groupScreens, deletions;
};
Calls& calls();

// STAND-IN: `MessageRequestScreen`; an empty page named "message-request-screen".
std::unique_ptr<Gtk::Widget> makeMessageRequestScreen(const models::Conversation& conversation);
// STAND-IN: `GroupThreadScreen`; an empty page named "group-thread-screen".
std::unique_ptr<Gtk::Widget> makeGroupThreadScreen(const std::string& conversationId);
// STAND-IN: `confirmAndDeleteConversations`; deletes nothing, answers false.
async::Future<bool> confirmAndDeleteConversations(std::vector<models::Conversation> conversations);

}  // namespace velmarin::chat::stand_ins
