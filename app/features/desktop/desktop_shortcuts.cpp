/*
 * Drives the desktop window's keyboard use from one static shortcut table, which feeds both the
 * key dispatcher and the help sheet. A key press is reduced to an activator, looked up among the
 * shell-owned rows and passed to the matching handler. Separately, a counted global event route
 * tracks whether the user is navigating by keyboard, and the focus rings redraw from that shared
 * mode together with the window's focus. The remaining functions set scrolling, answer the app
 * menu channel and hold a single pending composer focus request.
 */
#include "app/features/desktop/desktop_shortcuts.h"

#include "toolkit/async/microtask.h"
#include "toolkit/ui/style.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::features {

namespace {

using L = l10n::AppLocalizations;

// The four flags are positional and follow the field order of KeyActivator: control, alt, shift,
// meta. Reordering those fields would silently change what these helpers build.
KeyActivator ctrl(unsigned key) {
    return {key, true, false, false, false};
}
KeyActivator alt(unsigned key) {
    return {key, false, true, false, false};
}
KeyActivator plain(unsigned key) {
    return {key, false, false, false, false};
}
KeyActivator shift(unsigned key) {
    return {key, false, false, true, false};
}

}  // namespace

// The order of the activators inside a row carries meaning, because handle() passes on their
// index: the first key of "lists" selects list 0, and the first key of "adjacent" steps backwards.
// Letter keys must be the lower-case symbols, since activatorOf() lowers the pressed key before
// comparing. Rows with intent none, or with an owner other than the shell, are skipped by handle()
// and serve the help sheet.
const std::vector<DesktopShortcut>& desktopShortcuts() {
    static const std::vector<DesktopShortcut> table = {
        {"palette",
         {ctrl(GDK_KEY_k)},
         &L::shortcutPalette,
         ShellIntent::none,
         ShortcutOwner::thread,
         true},
        {"new",
         {ctrl(GDK_KEY_n)},
         &L::shortcutNew,
         ShellIntent::newConversation,
         ShortcutOwner::shell,
         true},
        {"search",
         {ctrl(GDK_KEY_f)},
         &L::shortcutSearch,
         ShellIntent::search,
         ShortcutOwner::shell,
         true},
        {"adjacent",
         {alt(GDK_KEY_Up), alt(GDK_KEY_Down)},
         &L::shortcutAdjacent,
         ShellIntent::adjacentConversation,
         ShortcutOwner::shell,
         false},
        {"lists",
         {ctrl(GDK_KEY_1), ctrl(GDK_KEY_2), ctrl(GDK_KEY_3)},
         &L::shortcutLists,
         ShellIntent::selectList,
         ShortcutOwner::shell,
         false},
        {"settings",
         {ctrl(GDK_KEY_comma)},
         &L::shortcutSettings,
         ShellIntent::settings,
         ShortcutOwner::shell,
         true},
        {"sheet",
         {ctrl(GDK_KEY_slash)},
         &L::shortcutSheet,
         ShellIntent::shortcutSheet,
         ShortcutOwner::shell,
         false},
        {"list-keys",
         {plain(GDK_KEY_Up), plain(GDK_KEY_Down), plain(GDK_KEY_Return)},
         &L::shortcutListKeys,
         ShellIntent::none,
         ShortcutOwner::focus,
         false},
        // The application's window takes it, ahead of every widget.
        {"regions",
         {plain(GDK_KEY_F6), shift(GDK_KEY_F6)},
         &L::shortcutRegions,
         ShellIntent::none,
         ShortcutOwner::shell,
         true},
        {"escape",
         {plain(GDK_KEY_Escape)},
         &L::shortcutEscape,
         ShellIntent::none,
         ShortcutOwner::innermost,
         true},
    };
    return table;
}

// Modifiers come first in a fixed order, then the key, joined by "+": control with GDK_KEY_k gives
// "Ctrl+K", and shift with GDK_KEY_F6 gives "Shift+F6".
std::string describeActivator(const KeyActivator& a) {
    std::string out;
    auto part = [&out](const std::string& p) {
        if (!out.empty()) out += "+";
        out += p;
    };
    if (a.control) part("Ctrl");
    if (a.alt) part("Alt");
    if (a.shift) part("Shift");
    switch (a.key) {
        case GDK_KEY_Up:
            part("↑");
            break;
        case GDK_KEY_Down:
            part("↓");
            break;
        case GDK_KEY_Return:
            part("Enter");
            break;
        case GDK_KEY_Escape:
            part("Esc");
            break;
        case GDK_KEY_comma:
            part(",");
            break;
        case GDK_KEY_slash:
            part("/");
            break;
        default: {
            gunichar c = gdk_keyval_to_unicode(gdk_keyval_to_upper(a.key));
            // Keys such as F6 have no character and convert to 0, so their GDK name is used
            // instead.
            if (c != 0) {
                char buf[8] = {};
                // g_unichar_to_utf8 returns the byte count and writes no terminator; it needs at
                // most 6 bytes, so the terminator fits in 8.
                buf[g_unichar_to_utf8(c, buf)] = '\0';
                part(buf);
            } else {
                const char* name = gdk_keyval_name(a.key);
                part(name != nullptr ? name : "?");
            }
        }
    }
    return out;
}

// Lowering the key lets Ctrl+K match with Caps Lock on. Shift is still recorded as a flag, so
// Ctrl+Shift+K differs from the table's Ctrl+K and does not fire it. Meta and Super both set meta,
// which no table row uses, so holding either prevents a match.
KeyActivator activatorOf(const GdkEventKey& event) {
    KeyActivator a;
    a.key = gdk_keyval_to_lower(event.keyval);
    a.control = (event.state & GDK_CONTROL_MASK) != 0;
    a.alt = (event.state & GDK_MOD1_MASK) != 0;
    a.shift = (event.state & GDK_SHIFT_MASK) != 0;
    a.meta = (event.state & (GDK_META_MASK | GDK_SUPER_MASK)) != 0;
    return a;
}

// Climbs from the focus widget through its parents, so focus on a part inside a text widget counts
// as well. With no focus widget the loop does not run and the answer is false.
bool focusIsInTextField(const Gtk::Window& window) {
    for (GtkWidget* w = gtk_window_get_focus(const_cast<GtkWindow*>(window.gobj())); w != nullptr;
         w = gtk_widget_get_parent(w)) {
        if (GTK_IS_EDITABLE(w) || GTK_IS_TEXT_VIEW(w)) return true;
    }
    return false;
}

// The scope may not be in a window yet, or may move to another one later, so the key handler is
// bound now and again on each hierarchy change.
DesktopShortcuts::DesktopShortcuts(Gtk::Widget& scope, DesktopShortcutHandlers handlers)
    : scope_(scope), handlers_(std::move(handlers)) {
    hook();
    hierarchyConnection_ =
        scope_.signal_hierarchy_changed().connect([this](Gtk::Widget*) { hook(); });
}

// Both slots are lambdas capturing this, which sigc does not track, so they must be disconnected
// by hand or a later signal would call into a destroyed object.
DesktopShortcuts::~DesktopShortcuts() {
    keyConnection_.disconnect();
    hierarchyConnection_.disconnect();
}

// Disconnecting first keeps a window the scope has left from still firing its shortcuts. A scope
// outside any window has a toplevel that is not a Gtk::Window, and stays unbound until the
// hierarchy changes again.
void DesktopShortcuts::hook() {
    keyConnection_.disconnect();
    auto* window = dynamic_cast<Gtk::Window*>(scope_.get_toplevel());
    if (window == nullptr) return;
    // Before the window hands the key to its focus widget: a shortcut that
    // works while typing must win over the text field.
    keyConnection_ = window->signal_key_press_event().connect(
        [this](GdkEventKey* event) {
            async::DrainOnExit drain;
            return handle(*event);
        },
        false);
}

bool DesktopShortcuts::handle(const GdkEventKey& event) {
    auto* window = dynamic_cast<Gtk::Window*>(scope_.get_toplevel());
    if (window == nullptr) return false;
    // Only for keys whose focus lies inside the shell.
    if (GtkWidget* focus = gtk_window_get_focus(window->gobj());
        focus != nullptr && focus != scope_.gobj() && !gtk_widget_is_ancestor(focus, scope_.gobj()))
        return false;
    const KeyActivator pressed = activatorOf(event);
    for (const DesktopShortcut& s : desktopShortcuts()) {
        if (s.owner != ShortcutOwner::shell || s.intent == ShellIntent::none) continue;
        for (std::size_t i = 0; i < s.activators.size(); ++i) {
            if (!(s.activators[i] == pressed)) continue;
            // Returns rather than continues, so the key passes on to the text field: Alt+Up in an
            // entry stays with the entry, while Ctrl+F still searches.
            if (!s.worksWhileTyping && focusIsInTextField(*window)) return false;
            switch (s.intent) {
                case ShellIntent::newConversation:
                    if (handlers_.newConversation) handlers_.newConversation();
                    break;
                case ShellIntent::search:
                    if (handlers_.search) handlers_.search();
                    break;
                case ShellIntent::settings:
                    if (handlers_.settings) handlers_.settings();
                    break;
                case ShellIntent::shortcutSheet:
                    if (handlers_.showShortcutSheet) handlers_.showShortcutSheet();
                    break;
                case ShellIntent::selectList:
                    // Ctrl+2 is the second activator, so it arrives as index 1.
                    if (handlers_.selectList) handlers_.selectList(static_cast<int>(i));
                    break;
                case ShellIntent::adjacentConversation:
                    if (handlers_.adjacentConversation)
                        handlers_.adjacentConversation(i == 0 ? -1 : 1);
                    break;
                case ShellIntent::none:
                    break;
            }
            // A matched shortcut consumes the key even when its handler is empty, so no widget
            // sees it afterwards.
            return true;
        }
    }
    return false;
}

namespace {

struct NavigationState {
    int attached = 0;
    bool mode = false;
    sigc::signal<void(bool)> changed;
};

NavigationState& navigation() {
    static NavigationState state;
    return state;
}

// Listeners hear only real changes. The mode is stored before the signal goes out because
// KeyboardFocusRing::update() reads it back instead of using the argument.
void setMode(bool on) {
    NavigationState& s = navigation();
    if (s.mode == on) return;
    s.mode = on;
    s.changed.emit(on);
}

// Stands in for GTK's own handler after the last detach; without gtk_main_do_event() no widget
// would receive events.
void plainRoute(GdkEvent* event, gpointer) {
    gtk_main_do_event(event);
}

// Observes before dispatching, so that when Tab moves the focus the mode is already on.
void globalRoute(GdkEvent* event, gpointer) {
    if (event != nullptr) KeyboardNavigation::observe(*event);
    gtk_main_do_event(event);
}

}  // namespace

// Other keys leave the mode as it is, so typing neither shows nor hides the rings.
// GDK_KEY_ISO_Left_Tab is what Shift+Tab commonly produces.
void KeyboardNavigation::observe(const GdkEvent& event) {
    if (event.type == GDK_KEY_PRESS) {
        switch (event.key.keyval) {
            case GDK_KEY_Tab:
            case GDK_KEY_ISO_Left_Tab:
            case GDK_KEY_Up:
            case GDK_KEY_Down:
            case GDK_KEY_Left:
            case GDK_KEY_Right:
                setMode(true);
                break;
            default:
                break;
        }
    } else if (event.type == GDK_BUTTON_PRESS || event.type == GDK_TOUCH_BEGIN) {
        setMode(false);
    }
}

void KeyboardNavigation::attach() {
    NavigationState& s = navigation();
    // GDK holds one event handler for the whole process, so only the step from 0 to 1 installs the
    // route; later attachments just raise the count.
    if (s.attached++ <= 0) gdk_event_handler_set(globalRoute, nullptr, nullptr);
}

// Pair each call with one attach(). When the count returns to 0 the mode is switched off as well,
// since no route is left to notice a pointer press and the rings would stay lit.
void KeyboardNavigation::detach() {
    NavigationState& s = navigation();
    if (--s.attached <= 0) {
        gdk_event_handler_set(plainRoute, nullptr, nullptr);
        setMode(false);
    }
}

bool KeyboardNavigation::keyboardMode() {
    return navigation().mode;
}

int KeyboardNavigation::attachCount() {
    return navigation().attached;
}

sigc::signal<void(bool)>& KeyboardNavigation::signalModeChanged() {
    return navigation().changed;
}

KeyboardFocusRing::KeyboardFocusRing(Gtk::Widget& child) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
    set_name("keyboard-focus-ring");
    set_can_focus(false);
    get_style_context()->add_class("keyboard-focus-ring");
    pack_start(child, true, true);
    modeConnection_ = KeyboardNavigation::signalModeChanged().connect([this](bool) { update(); });
    signal_hierarchy_changed().connect(sigc::mem_fun(*this, &KeyboardFocusRing::onHierarchy));
}

KeyboardFocusRing::~KeyboardFocusRing() {
    modeConnection_.disconnect();
    focusConnection_.disconnect();
}

// The old window's focus signal is dropped before the new one is bound. The closing update() also
// clears the ring when the widget has left its window.
void KeyboardFocusRing::onHierarchy(Gtk::Widget*) {
    focusConnection_.disconnect();
    if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) {
        // update() reads the window's current focus, so it is postponed until the focus change has
        // settled; the high priority runs it ahead of redrawing.
        focusConnection_ = window->signal_set_focus().connect([this](Gtk::Widget*) {
            // Bound to this widget: the slot dies with it.
            Glib::signal_idle().connect_once(sigc::mem_fun(*this, &KeyboardFocusRing::update),
                                             Glib::PRIORITY_HIGH);
        });
    }
    update();
}

// Recomputes the state from focus and mode each time, so callers may invoke it freely; the style
// class is touched only when the result differs from shown_.
void KeyboardFocusRing::update() {
    bool focusInside = false;
    if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) {
        GtkWidget* focus = gtk_window_get_focus(window->gobj());
        focusInside = focus != nullptr && (focus == GTK_WIDGET(gobj()) ||
                                           gtk_widget_is_ancestor(focus, GTK_WIDGET(gobj())));
    }
    bool show = focusInside && KeyboardNavigation::keyboardMode();
    if (show == shown_) return;
    shown_ = show;
    if (show) {
        get_style_context()->add_class("vm-focused");
    } else {
        get_style_context()->remove_class("vm-focused");
    }
}

void applyDesktopScrollBehavior(Gtk::ScrolledWindow& scrolled) {
    // GTK drags with kinetic scrolling only on touch screens; the mouse
    // never drag-scrolls. No bar for the horizontal axis.
    scrolled.set_policy(Gtk::POLICY_EXTERNAL, Gtk::POLICY_AUTOMATIC);
    // The external policy above hides the horizontal bar without forcing the window to grow to its
    // content's width, as POLICY_NEVER would.
    scrolled.set_kinetic_scrolling(true);
    scrolled.set_overlay_scrolling(false);
}

async::Future<std::optional<std::string>> showDesktopShortcutSheet(
    Gtk::Window& parent, const l10n::AppLocalizations& texts) {
    auto* scrolled = Gtk::manage(new Gtk::ScrolledWindow());
    applyDesktopScrollBehavior(*scrolled);
    scrolled->set_min_content_height(320);
    auto* list = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
    list->set_margin_start(16);
    list->set_margin_end(16);
    list->set_margin_top(12);
    list->set_margin_bottom(12);
    const auto keysOf = [](const DesktopShortcut& s) {
        std::string keys;
        for (const KeyActivator& a : s.activators) {
            if (!keys.empty()) keys += " / ";
            keys += describeActivator(a);
        }
        return keys;
    };
    // One width for every row's key column, that of its longest entry, so the
    // labels beside it line up and no key text is cut.
    int keyChars = 22;
    // Glib::ustring counts characters, not bytes: "Alt+↑ / Alt+↓" is 13 characters but 17 bytes.
    // The longest entry, "Ctrl+1 / Ctrl+2 / Ctrl+3", has 24, so it widens the column beyond the
    // minimum of 22.
    for (const DesktopShortcut& s : desktopShortcuts())
        keyChars = std::max(keyChars, static_cast<int>(Glib::ustring(keysOf(s)).length()));
    for (const DesktopShortcut& s : desktopShortcuts()) {
        auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 16));
        row->set_name("shortcut-row-" + s.id);
        Gtk::Label* keyLabel =
            ui::makeLabel(keysOf(s), ui::TextStyle::mono, "shortcut-keys-" + s.id);
        keyLabel->set_line_wrap(false);
        keyLabel->set_width_chars(keyChars);
        keyLabel->set_max_width_chars(keyChars);
        row->pack_start(*keyLabel, false, false);
        // The table stores a pointer to a member function, so each label is looked up in the
        // language of the texts passed in when the sheet opens.
        row->pack_start(
            *ui::makeLabel((texts.*s.label)(), ui::TextStyle::body, "shortcut-label-" + s.id), true,
            true);
        list->pack_start(*row, false, false);
    }
    scrolled->add(*list);
    return ui::showDialog(parent, ui::DialogSpec{"desktop-shortcut-sheet",
                                                 texts.shortcutSheetTitle(),
                                                 scrolled,
                                                 {{texts.close(), "close", "shortcut-sheet-close"}},
                                                 560,
                                                 -1});
}

void attachAppMenu(channels::Channels& channels, std::function<void(const std::string&)> go) {
    channels.setMethodHandler(
        "co.velmarin.chat/app_menu",
        [go = std::move(go)](const std::string& method, const channels::Value&) {
            // Navigation happens before the answer completes; other methods, or an empty callback,
            // skip it and still get the answer.
            if (method == "openSettings" && go) go("/settings");
            async::Completer<channels::Value> answer;
            answer.complete(channels::Value());
            return answer.future();
        });
}

namespace {
// One slot for the whole process: a second set() replaces a request nobody has taken.
std::optional<std::string>& pendingComposer() {
    static std::optional<std::string> pending;
    return pending;
}
}  // namespace

void ComposerFocusHandoff::set(std::string conversationId) {
    pendingComposer() = std::move(conversationId);
}

// Only the matching conversation clears the slot. After set("a"), take("b") is false and leaves
// it, take("a") is true, and a second take("a") is false. An empty slot equals no string, not even
// an empty one.
bool ComposerFocusHandoff::take(const std::string& conversationId) {
    if (pendingComposer() != conversationId) return false;
    pendingComposer().reset();
    return true;
}

std::optional<std::string> ComposerFocusHandoff::pending() {
    return pendingComposer();
}

}  // namespace velmarin::features
