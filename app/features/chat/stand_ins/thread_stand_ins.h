// STAND-IN: the neighbours of the route page that other work builds: the
// message request screen (the application passes the real one) and the
// group thread screen. Replaced by `MessageRequestScreen` and
// `GroupThreadScreen` when they land.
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
    std::vector<std::string> requestScreens, groupScreens;
};
Calls& calls();

// STAND-IN: `MessageRequestScreen`; an empty page named "message-request-screen".
std::unique_ptr<Gtk::Widget> makeMessageRequestScreen(const models::Conversation& conversation);
// STAND-IN: `GroupThreadScreen`; an empty page named "group-thread-screen".
std::unique_ptr<Gtk::Widget> makeGroupThreadScreen(const std::string& conversationId);

}  // namespace velmarin::chat::stand_ins
