// The session screen: title and actions, the root, shutdown, link and
// roles banners, the terminal and the structured conversation as two pages
// that both stay built, the end card over them, snippet chips and the input
// rows, all drawn from the session's state.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>

#include "app/features/shells/screens/shell_session_screen.h"
#include "app/features/shells/structured/structured_view.h"
#include "app/features/shells/terminal/terminal_view.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::shells {

// One screen serves one session and disposes of its controller when destroyed. State that must
// outlast a redraw, such as the input mode and the chosen page, lives in the controller and not in
// the widgets.
class ShellSessionScreen : public Gtk::Box {
public:
    ShellSessionScreen(std::shared_ptr<state::ProviderContainer> container, ui::ViewHost& host,
                       l10n::AppLocalizations texts, ShellSessionArgs args,
                       ShellConnectionFactory factory, std::function<void()> goBack);
    ~ShellSessionScreen() override;

    ShellSessionController& controller() { return *controller_; }
    void toggleKeys();
    void confirmClose();

private:
    void update();
    void toggleTier();
    void editSnippets();
    void offerTakeInput();
    void rebuildSnippets();
    void ensureStructured(const ShellProfileView* profile);
    // Returned by value; pointers to its profiles last only as long as the caller keeps the copy.
    std::optional<ShellHostView> hostView() const;

    std::shared_ptr<state::ProviderContainer> container_;
    // Held by reference, so it must outlive the screen.
    ui::ViewHost& host_;
    l10n::AppLocalizations texts_;
    std::function<void()> goBack_;
    std::shared_ptr<ShellSessionController> controller_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    ui::AppBar bar_;
    Gtk::Button tier_, keys_;
    Gtk::MenuButton menu_;
    Gtk::Menu menuItems_;
    Gtk::MenuItem endItem_;
    Gtk::Box banners_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Box rootBanner_, stopBanner_, linkBanner_, rolesBanner_;
    Gtk::Label rootText_, stopText_, linkText_, rolesText_;
    Gtk::Button reattach_, takeInput_;
    Gtk::Overlay main_;
    Gtk::Stack pages_;
    // Managed by GTK inside pages_ and set once in the constructor.
    TerminalView* terminal_ = nullptr;
    Gtk::Box conversationPage_{Gtk::ORIENTATION_VERTICAL, 0};
    // Null until a profile first offers a conversation, then kept for the life of the screen.
    StructuredView* structured_ = nullptr;
    Gtk::EventBox endCover_;
    Gtk::Label endText_;
    Gtk::Box snippetsSlot_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Box inputRows_{Gtk::ORIENTATION_VERTICAL, 4};
    Gtk::Box keysRow_{Gtk::ORIENTATION_HORIZONTAL, 4};
    // This field and compose_ belong to keysRow_; onTap can see them null during construction.
    DirectKeysField* direct_ = nullptr;
    ComposeBar* compose_ = nullptr;
    Gtk::Label directNote_;
    // What the present chips were built from; rebuildSnippets compares it with the controller's
    // list.
    std::vector<Snippet> shownSnippets_;
    bool snippetsEditable_ = false;
    bool snippetsBuilt_ = false;
};

}  // namespace velmarin::shells
