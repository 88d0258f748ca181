#include "app/features/chat/stand_ins/thread_stand_ins.h"

namespace velmarin::chat::stand_ins {

// Built on first use and kept for the whole process; nothing here clears it, so ids pile up across
// callers.
Calls& calls() {
    static Calls c;
    return c;
}

namespace {

std::unique_ptr<Gtk::Widget> emptyPage(const std::string& name) {
    auto page = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    page->set_name(name);
    return page;
}

}  // namespace

std::unique_ptr<Gtk::Widget> makeMessageRequestScreen(const models::Conversation& conversation) {
    calls().requestScreens.push_back(conversation.id);
    return emptyPage("message-request-screen");
}

std::unique_ptr<Gtk::Widget> makeGroupThreadScreen(const std::string& conversationId) {
    calls().groupScreens.push_back(conversationId);
    return emptyPage("group-thread-screen");
}

}  // namespace velmarin::chat::stand_ins
