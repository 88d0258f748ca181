// The views of a message's actions: the focusable wrapper around a bubble
// (keys, accessible actions, the jump's focus), its chrome (focus ring and
// chevron), the chevron's menu and the two bottom sheets.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/features/chat/block_views.h"
#include "app/features/chat/message_actions.h"
#include "app/features/chat/message_bubble_view.h"
#include "app/features/chat/message_menu_item.h"
#include "app/features/chat/thread_jump.h"
#include "app/theme/velmarin_tokens.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::chat {

class MessageActions;

struct MessageActionsInputs {
    std::string messageId;
    // The entries; `true` asks for the touch sheet's.
    MessageMenuItems items;
    // None: R does nothing.
    std::function<void()> reply;
    // Where the message's focus is registered under its id, or none.
    ThreadJumpController* jump = nullptr;
    theme::VelmarinTokens tokens = theme::VelmarinTokens::light();
    // The bubble's fill, or the page's for a flat message: the chevron fades
    // into it.
    theme::Color chromeColour = theme::VelmarinTokens::light().bubbleIn;
    std::shared_ptr<async::Clock> clock = async::Clock::system();
    // The page's host, for the touch sheet of a long press; none: no sheet.
    std::function<ui::ViewHost*()> host;
    l10n::AppLocalizations l10n{l10n::Language::en};
};

// Over the bubble: the focus ring (2 px accent outline while focused,
// 18 px corners, pointer events pass through) and the chevron (40 x 26,
// 2 px below the bubble's top and 4 px in from its end edge), which fades
// in over 120 ms on the clock while the message is hovered, focused or its
// menu open. Not a widget: both are the wrapper's own children, made and
// joined the first time they are needed.
class MessageChrome {
public:
    // `bubble` is a descendant of the wrapper (its area), or none for all of
    // the wrapper's child.
    MessageChrome(MessageActions& actions, Gtk::Widget* bubble);
    ~MessageChrome();
    MessageChrome(const MessageChrome&) = delete;
    MessageChrome& operator=(const MessageChrome&) = delete;

    // Starts the fade toward the current visibility.
    void refresh();
    // The bubble's framed part, built anew for another message.
    void setBubble(Gtk::Widget* bubble) { bubble_ = bubble; }
    double chevronOpacity() const { return opacity_; }
    bool chevronShown() const { return target_ > 0.5; }
    Gtk::Widget& chevron() {
        makeParts();
        return *chevron_;
    }
    Gtk::Widget& ring() {
        makeParts();
        return *ring_;
    }
    // The ring and the chevron joined the wrapper.
    bool overlaid() const { return overlaid_; }
    // The bubble's area in the wrapper's coordinates.
    Gdk::Rectangle bubbleArea() const;

    // For the wrapper: its children beside the message, their places.
    bool owns(const Gtk::Widget* widget) const;
    void forall(GtkCallback callback, gpointer data);
    void place();

private:
    void setOpacity(double opacity);
    void makeParts();
    void passThrough();

    MessageActions& actions_;
    Gtk::Widget* bubble_;
    std::unique_ptr<Gtk::DrawingArea> ring_;
    std::unique_ptr<Gtk::DrawingArea> chevron_;
    bool armed_ = false;
    bool overlaid_ = false;
    double opacity_ = 0;
    double from_ = 0;
    double target_ = 0;
    async::WallTime fadeStart_{};
    guint tick_ = 0;
};

// The focusable view around one framed message: this wrapper (accessible
// actions, focus and keys, hover) holds the bubble (which keeps the
// message's part in the selection) and, once needed, the chrome's ring and
// chevron over it.
class MessageActions : public Gtk::EventBox, public ThreadFocusTarget {
public:
    // `child` (managed) is the message's row; `bubble` its framed part.
    MessageActions(MessageActionsInputs inputs, Gtk::Widget& child, Gtk::Widget* bubble);
    ~MessageActions() override;

    // The nearest wrapper at or above `widget`, or none.
    static MessageActions* maybeOf(Gtk::Widget& widget);
    // The wrapper holding the keyboard focus of `inside`'s window when it
    // lies inside `inside`, or none.
    static MessageActions* maybeOfFocus(Gtk::Widget& inside);

    // The chevron's menu, anchored under the chevron's bottom end.
    void openMenu();
    void closeMenu();
    // The entries of the chevron's menu and the selection's context menu.
    std::vector<MessageMenuItem> desktopItems() const;
    // The same as an items function, for the selection container.
    MessageMenuItems desktopEntries() const;
    // The touch sheet of the message.
    void openSheet();

    bool hovered() const { return hovered_; }
    // The window's focus widget (also while the window is inactive).
    bool focused() const { return is_focus(); }
    bool menuOpen() const { return menu_ != nullptr; }
    Gtk::Menu* menu() const { return menu_; }
    MessageChrome& chrome() { return *chrome_; }
    const MessageActionsInputs& inputs() const { return inputs_; }

    void requestFocus() override { grab_focus(); }
    // The same wrapper for another message (its row reused): the menu
    // closes, the focus registration and the accessible name follow it.
    void rebind(MessageActionsInputs inputs, Gtk::Widget* bubble);

protected:
    bool on_focus(Gtk::DirectionType direction) override;
    bool on_key_press_event(GdkEventKey* event) override;
    bool on_enter_notify_event(GdkEventCrossing* event) override;
    bool on_leave_notify_event(GdkEventCrossing* event) override;
    Glib::RefPtr<Atk::Object> get_accessible_vfunc() override;
    void forall_vfunc(gboolean includeInternals, GtkCallback callback, gpointer data) override;
    void on_remove(Gtk::Widget* widget) override;
    void on_size_allocate(Gtk::Allocation& allocation) override;

private:
    void setHovered(bool hovered);
    void nameFromRow();

    MessageActionsInputs inputs_;
    std::unique_ptr<MessageChrome> chrome_;
    Glib::RefPtr<Gtk::GestureLongPress> longPress_;
    Gtk::Menu* menu_ = nullptr;  // owned while open
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool hovered_ = false;
    bool accessibleMade_ = false;
};

// The inputs of a framed bubble's wrapper: the entries from the bubble's
// reply and report rules, the chrome in the bubble's colour, the focus
// registered with `jump`; the bubble joins the thread's selection with
// them. None for a system line, which takes no wrapper.
std::optional<MessageActionsInputs> threadActionsInputs(const ThreadContext& context,
                                                        MessageBubbleView& bubble,
                                                        ThreadJumpController* jump);
// What a framed bubble of the thread is wrapped in (managed), with those
// inputs; none for a system line.
MessageActions* wrapInMessageActions(const ThreadContext& context, MessageBubbleView& bubble,
                                     ThreadJumpController* jump);
// The wrapper `wrapInMessageActions` made, given the bubble as rebound to
// another message: false when that message takes no wrapper.
bool rebindMessageActions(const ThreadContext& context, MessageActions& actions,
                          MessageBubbleView& bubble, ThreadJumpController* jump);

// The touch sheet of a message's entries; rows named "message-action-<id>".
// Choosing a row closes the sheet, then runs the entry's action.
async::Future<void> showMessageActionsSheet(ui::ViewHost& host, std::vector<MessageMenuItem> items,
                                            std::string name = "message-actions-sheet");
// The same sheet with "copy_link" and "open_link".
async::Future<void> showLinkActionsSheet(ui::ViewHost& host, const MessageActionsEnv& env,
                                         const LinkTarget& link);

}  // namespace velmarin::chat
