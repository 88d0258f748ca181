// The frame of signed-in pages in a wide window: the conversation list pane
// at the left of "/" and "/c/…", the page as the detail pane, the desktop
// shortcuts and the keyboard handoff between the panes.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/features/conversations/conversation_list_screen.h"
#include "app/features/desktop/desktop_shortcuts.h"
#include "app/features/shell/desktop_pane_model.h"
#include "app/routing/routes.h"
#include "toolkit/router/router.h"

namespace velmarin::features {

class DesktopListPane;

// Opens a conversation: in one pane it pushes the chat; in two it goes to
// "/" and pushes the chat with the composer's focus handed over, unless the
// chat is already the location shown.
async::Future<void> openChatRoute(router::Router& router, bool twoPane,
                                  const routing::ChatRoute& route);

// One per stretch of signed-in pages. It puts the list pane and the divider
// before `detail` in `frame` and keeps them while it lives.
class DesktopShell {
public:
    // `context` is what the list views use; `scopeChanged` runs (on idle)
    // when the two-pane flag or the selection changed.
    DesktopShell(Gtk::Box& frame, Gtk::Widget& detail, conversations::ListContext context,
                 std::function<void()> scopeChanged);
    ~DesktopShell();
    DesktopShell(const DesktopShell&) = delete;
    DesktopShell& operator=(const DesktopShell&) = delete;

    // The top page's path, without its query.
    void setLocation(const std::string& path);
    conversations::DesktopPaneScope scope() const;
    DesktopListController& controller() { return controller_; }
    DesktopListPane* pane() { return pane_.get(); }
    bool paneVisible() const;
    DesktopShortcuts& shortcuts() { return *shortcuts_; }

private:
    void onWidth(int width);
    void layout();
    DesktopShortcutHandlers handlers();

    Gtk::Box& frame_;
    Gtk::Widget& detail_;
    conversations::ListContext context_;
    std::function<void()> scopeChanged_;
    DesktopListController controller_;
    std::unique_ptr<DesktopListPane> pane_;
    Gtk::Separator divider_{Gtk::ORIENTATION_VERTICAL};
    std::unique_ptr<DesktopShortcuts> shortcuts_;
    std::string path_ = "/";
    bool wide_ = false;
    int width_ = 0;
    sigc::connection allocation_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace velmarin::features
