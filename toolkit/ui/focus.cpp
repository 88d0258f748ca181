/*
 * Remembers, restores and moves the keyboard focus inside a window. A FocusReturn keeps weak links
 * to the focused widget and its containers, and restore() walks them outward to the first one that
 * still exists. Regions are marked by data on their GObject and gathered afresh at each
 * cycleFocusRegions call. Both ask the window afterwards where the focus really is before they
 * report success.
 */
#include "toolkit/ui/focus.h"

#include <vector>

#include "toolkit/ui/style.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::ui {

namespace {

constexpr const char* kRegionKey = "velmarin-focus-region";

}  // namespace

struct FocusReturn::Link {
    // The widget, then its containers up to the window's child.
    std::vector<WeakWidget<Gtk::Widget>> chain;
};

Gtk::Widget* windowFocus(Gtk::Widget& widget) {
    auto* window = dynamic_cast<Gtk::Window*>(widget.get_toplevel());
    // get_toplevel gives the topmost ancestor even when the widget is in no window, hence the
    // second test.
    if (window == nullptr || !window->get_is_toplevel()) return nullptr;
    return window->get_focus();
}

bool showsFocus(Gtk::Widget& widget) {
    auto* window = dynamic_cast<Gtk::Window*>(widget.get_toplevel());
    return widget.has_focus() && window != nullptr && window->get_focus_visible();
}

bool focusIsInside(Gtk::Widget& root) {
    Gtk::Widget* focus = windowFocus(root);
    return focus != nullptr && (focus == &root || focus->is_ancestor(root));
}

FocusReturn::FocusReturn(Gtk::Widget& widget) {
    Gtk::Widget* focus = windowFocus(widget);
    if (focus == nullptr) return;
    link_ = std::make_shared<Link>();
    // The window itself stays out: an entry inside two boxes gives entry, inner box, outer box.
    for (Gtk::Widget* w = focus; w != nullptr && !w->get_is_toplevel(); w = w->get_parent())
        link_->chain.emplace_back(*w);
}

FocusReturn FocusReturn::ofWindow(Gtk::Window& window) {
    return FocusReturn(window);
}

Gtk::Widget* FocusReturn::widget() const {
    return link_ && !link_->chain.empty() ? link_->chain.front().get() : nullptr;
}

bool FocusReturn::empty() const {
    return widget() == nullptr;
}

// When the widget went (a list row built anew meanwhile), the nearest of its
// containers still there takes the focus as a Tab into it would: a list
// then focuses the item that had it.
bool FocusReturn::restore() const {
    if (!link_) return false;
    for (std::size_t i = 0; i < link_->chain.size(); ++i) {
        Gtk::Widget* w = link_->chain[i].get();
        if (w == nullptr) continue;
        auto* window = dynamic_cast<Gtk::Window*>(w->get_toplevel());
        if (window == nullptr || !window->get_is_toplevel()) return false;
        // A container still there but hidden (a page covered again): none.
        if (!w->get_mapped() || !w->is_sensitive()) return false;
        if (i == 0) {
            if (!w->get_can_focus()) return false;
            w->grab_focus();
            // grab_focus returns nothing, so the window is asked whether it worked.
            return window->get_focus() == w;
        }
        return w->child_focus(Gtk::DIR_TAB_FORWARD) && focusIsInside(*w);
    }
    return false;
}

void markFocusRegion(Gtk::Widget& region) {
    g_object_set_data(G_OBJECT(region.gobj()), kRegionKey, GINT_TO_POINTER(1));
}

bool cycleFocusRegions(Gtk::Window& window, bool backwards) {
    std::vector<Gtk::Widget*> regions;
    forEachDescendant(window, [&](Gtk::Widget& w) {
        if (g_object_get_data(G_OBJECT(w.gobj()), kRegionKey) != nullptr && w.get_mapped() &&
            w.is_sensitive())
            regions.push_back(&w);
    });
    if (regions.empty()) return false;
    const int n = static_cast<int>(regions.size());
    int current = -1;
    // Where marked regions nest, the last one gathered that holds the focus counts.
    for (int i = 0; i < n; ++i)
        if (focusIsInside(*regions[i])) current = i;
    const int step = backwards ? -1 : 1;
    // With no current region, the start is one step before the wanted one: of 3 regions, forward
    // goes from 2 to 0 and backward from 0 to 2.
    int at = current >= 0 ? current : (backwards ? 0 : n - 1);
    for (int tried = 0; tried < n; ++tried) {
        at = (at + step + n) % n;
        // Back at the region that has the focus, the others having refused it.
        if (at == current) break;
        if (regions[at]->child_focus(backwards ? Gtk::DIR_TAB_BACKWARD : Gtk::DIR_TAB_FORWARD) &&
            focusIsInside(*regions[at]))
            return true;
    }
    return false;
}

}  // namespace velmarin::ui
