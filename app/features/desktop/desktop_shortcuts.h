#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "toolkit/async/future.h"
#include "toolkit/channels/channels.h"

namespace velmarin::features {

// One key with its modifiers. Key values are GDK key symbols, lower case.
struct KeyActivator {
    unsigned key = 0;
    bool control = false, alt = false, shift = false, meta = false;
    friend bool operator==(const KeyActivator&, const KeyActivator&) = default;
};

enum class ShortcutOwner { thread, shell, focus, innermost };

enum class ShellIntent {
    none,
    newConversation,
    search,
    adjacentConversation,
    selectList,
    settings,
    shortcutSheet
};

struct DesktopShortcut {
    std::string id;
    std::vector<KeyActivator> activators;
    std::string (l10n::AppLocalizations::*label)() const;
    ShellIntent intent = ShellIntent::none;  // none: documented only
    ShortcutOwner owner = ShortcutOwner::shell;
    bool worksWhileTyping = false;
};

// The shortcut table, in the order the help sheet lists it.
const std::vector<DesktopShortcut>& desktopShortcuts();

// "Ctrl+K", "Alt+↑", "Ctrl+,", "Esc", ...
std::string describeActivator(const KeyActivator& activator);

// The activator of a key press (NumLock and the other lock keys ignored).
KeyActivator activatorOf(const GdkEventKey& event);

// The shell's handlers, one per shell intent.
struct DesktopShortcutHandlers {
    std::function<void()> newConversation, search, settings, showShortcutSheet;
    std::function<void(int index)> selectList;           // 0, 1 or 2
    std::function<void(int step)> adjacentConversation;  // -1 or +1
};

// True when the window's focus is in an editable text widget or inside one.
bool focusIsInTextField(const Gtk::Window& window);

// Binds the shell-owned shortcuts for key presses whose focus lies inside
// `scope` (or on no widget of its window). A shortcut that does not work
// while typing leaves the key to a focused text field. Unbinds when
// destroyed.
class DesktopShortcuts {
public:
    DesktopShortcuts(Gtk::Widget& scope, DesktopShortcutHandlers handlers);
    ~DesktopShortcuts();
    DesktopShortcuts(const DesktopShortcuts&) = delete;
    DesktopShortcuts& operator=(const DesktopShortcuts&) = delete;

    // Handles a key press as the shell would; true when a shortcut fired.
    bool handle(const GdkEventKey& event);

private:
    void hook();
    Gtk::Widget& scope_;
    DesktopShortcutHandlers handlers_;
    sigc::connection keyConnection_, hierarchyConnection_;
};

// Keyboard mode: on after a navigation key (Tab and the arrows), off after
// any pointer press; only while somebody is attached.
class KeyboardNavigation {
public:
    static void attach();
    static void detach();
    static bool keyboardMode();
    static int attachCount();
    static sigc::signal<void(bool)>& signalModeChanged();
    // The global event route's look at one event (for the route itself).
    static void observe(const GdkEvent& event);
};

// Draws a 2 pixel ring in the focus-ring colour around its child while a
// descendant has the focus and keyboard mode is on; a transparent ring of the
// same width otherwise, so the layout never moves.
class KeyboardFocusRing : public Gtk::Box {
public:
    explicit KeyboardFocusRing(Gtk::Widget& child);
    ~KeyboardFocusRing() override;
    bool ringShown() const { return shown_; }

private:
    void update();
    void onHierarchy(Gtk::Widget* previous);
    bool shown_ = false;
    sigc::connection modeConnection_, focusConnection_;
};

// The vertical-only scrollbar of desktop windows; only touch drags scroll.
void applyDesktopScrollBehavior(Gtk::ScrolledWindow& scrolled);

// The modal help sheet listing every shortcut.
async::Future<std::optional<std::string>> showDesktopShortcutSheet(
    Gtk::Window& parent, const l10n::AppLocalizations& texts);

// Answers "co.velmarin.chat/app_menu": "openSettings" goes to "/settings";
// every method answers success with no value.
void attachAppMenu(channels::Channels& channels, std::function<void(const std::string&)> go);

// A one-shot handoff of the keyboard focus to a new conversation's composer.
class ComposerFocusHandoff {
public:
    static void set(std::string conversationId);
    static bool take(const std::string& conversationId);
    static std::optional<std::string> pending();
};

}  // namespace velmarin::features
