/*
 * Holds the sign-out question and an empty join request sheet. The question is built as a dialog
 * spec whose buttons carry result strings, and the string that comes back is turned into a yes or
 * no.
 */
#include "app/features/conversations/list_stand_ins.h"

#include "toolkit/ui/style.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::conversations {

void showJoinRequestSheet(const std::string&, const std::string&) {}

async::Future<bool> confirmSignOut(Gtk::Window& parent, const l10n::AppLocalizations& texts) {
    ui::DialogSpec spec;
    spec.name = "sign-out-confirmation";
    spec.title = texts.listMenuSignOut();
    auto* body = ui::makeLabel(texts.listSignOutBody(), ui::TextStyle::body, "sign-out-body");
    body->set_line_wrap(true);
    body->set_max_width_chars(48);
    spec.content = body;
    spec.buttons = {{texts.listMenuCancel(), "cancel", "sign-out-cancel"},
                    {texts.listMenuSignOut(), "sign_out", "sign-out-confirm", "vm-danger"}};
    auto answer = ui::showDialog(parent, std::move(spec));
    const std::optional<std::string> pressed = co_await answer;
    // A dialog that ends without a result compares unequal, so it counts as a refusal.
    co_return pressed == "sign_out";
}

}  // namespace velmarin::conversations
