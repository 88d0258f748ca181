#include "app/features/conversations/list_stand_ins.h"

#include "toolkit/ui/style.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::conversations {

Gtk::Widget* makeAgentsPage() {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    box->set_name("agents-page");
    return box;
}

void showConversationActionsSheet(const std::string&, const std::vector<models::Conversation>&) {}
void showConversationContextMenu(const std::string&, const std::vector<models::Conversation>&,
                                 double, double) {}
void showNewConversationSheet() {}

}  // namespace velmarin::conversations
