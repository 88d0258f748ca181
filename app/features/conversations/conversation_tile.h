// The row of the chats tab: one conversation, or the newest of a group of
// threads with their count.
#pragma once

#include <gtkmm.h>

#include <functional>

#include "app/features/conversations/conversation_list_model.h"
#include "toolkit/async/clock.h"
#include "toolkit/ui/accessible.h"

namespace velmarin::conversations {

struct RowGestures {
    std::function<void()> onTap, onLongPress;
    // The pointer's position on the screen.
    std::function<void(double x, double y)> onSecondaryTap;
    // The menu key or Shift+F10 on the focused row: the menu at the row.
    // Unset: `onSecondaryTap` near the row's leading edge.
    std::function<void(Gtk::Widget& row)> onMenuKey;
};

// Binds a row's gestures to its widget. Pointer: the primary release taps,
// the secondary one opens the menu there. Keys on the focused row: Enter and
// Space tap; the menu key and Shift+F10 open the same menu, at the row. A
// touch held on the row opens the actions sheet, and its release taps
// nothing.
class RowGestureBinding {
public:
    RowGestureBinding(Gtk::Widget& row, RowGestures gestures);
    const RowGestures& gestures() const { return gestures_; }

private:
    bool release(GdkEventButton* event);
    bool key(GdkEventKey* event);

    Gtk::Widget& row_;
    RowGestures gestures_;
    Glib::RefPtr<Gtk::GestureLongPress> longPress_;
    bool held_ = false;
};

// Named by its tile key; its parts are "tile-avatar" (or "tile-robot"),
// "tile-title", "tile-time", "tile-badge", "tile-subtitle", "tile-threads",
// "tile-unread" and "tile-selected-bar".
// To assistive technology it is a list item named by what it shows, with
// the row's actions (open, the menu).
class ConversationTile : public ui::AccessibleItem {
public:
    ConversationTile(const l10n::AppLocalizations& texts, const TileSpec& spec, async::WallTime now,
                     RowGestures gestures);
    bool selected() const { return selected_; }

private:
    RowGestureBinding gestures_;
    bool selected_ = false;
};

// Pointer buttons: the primary release taps, the secondary one opens the menu
// (for tiles and cards alike).
bool dispatchRowRelease(const RowGestures& gestures, const GdkEventButton& event);
// The keys of a focused row, as above; `row` places the menu.
bool dispatchRowKey(const RowGestures& gestures, const GdkEventKey& event, Gtk::Widget& row);
// Opens the row's menu at the row, as its menu key does.
void openRowMenu(const RowGestures& gestures, Gtk::Widget& row);
// What a screen reader offers on a row: open it, and its menu.
std::vector<ui::ItemAction> rowActions(const l10n::AppLocalizations& texts,
                                       const RowGestures& gestures, Gtk::Widget& row);

}  // namespace velmarin::conversations
