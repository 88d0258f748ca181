// The list's title: the product name over the connection's status line with
// a coloured dot; a tap opens the connection check while it is not fine.
#pragma once

#include <gtkmm.h>

#include "app/features/conversations/conversation_list_screen.h"

namespace velmarin::conversations {

// Widget names: "connection-title-text", "connection-dot", "connection-status".
class ConnectionTitle : public Gtk::EventBox {
public:
    ConnectionTitle(ListContext context, std::string title);
    bool opensDiagnostics() const { return opens_; }

private:
    void render();
    ListContext context_;
    Gtk::Box lines_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Label title_, dot_, status_;
    Gtk::Box statusRow_{Gtk::ORIENTATION_HORIZONTAL, 6};
    bool opens_ = false, watchingLastSeen_ = false;
    std::optional<std::string> address_;
    state::ProviderSubscription pairing_, status_sub_, lastSeen_;
};

}  // namespace velmarin::conversations
