// Keyboard focus across pages, sheets and the regions of a window: where it
// goes back to when what took it closes, and F6 between the regions.
#pragma once

#include <gtkmm.h>

#include <memory>

namespace velmarin::ui {

// The widget that held the keyboard focus of a window when this was made
// (the control that opened a page, a sheet or a layer). `restore` gives it
// the focus again while it is still there to take it.
class FocusReturn {
public:
    FocusReturn() = default;
    // The focus of `widget`'s toplevel window now; none outside a window.
    explicit FocusReturn(Gtk::Widget& widget);
    static FocusReturn ofWindow(Gtk::Window& window);

    // True when the widget took the focus: it still exists, is shown in a
    // window and can take it.
    bool restore() const;
    bool empty() const;
    Gtk::Widget* widget() const;

private:
    struct Link;
    std::shared_ptr<Link> link_;
};

// The widget that has the focus in `widget`'s window, or none.
Gtk::Widget* windowFocus(Gtk::Widget& widget);
// True when the window's focus is `root` or inside it.
bool focusIsInside(Gtk::Widget& root);
// True when `widget` holds the focus and its window shows where the focus
// is (after a key, not a click): when a widget that paints itself draws
// its ring.
bool showsFocus(Gtk::Widget& widget);

// A part of the window that F6 and Shift+F6 move between (the conversation
// list, the thread, the composer). Entering a region is a Tab into it.
void markFocusRegion(Gtk::Widget& region);
// Moves the focus to the next (or previous) shown region after the one that
// holds it, in the window's reading order; true when one took it.
bool cycleFocusRegions(Gtk::Window& window, bool backwards);

}  // namespace velmarin::ui
