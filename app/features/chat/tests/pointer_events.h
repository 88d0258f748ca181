// Pointer and key events as the X server would send them, for the thread
// selection tests: to the target's own window (or the one under it), with
// root coordinates.
#pragma once

#include <gtkmm.h>

#include <utility>

namespace velmarin::chat::testing {

inline std::pair<double, double> rootOf(Gtk::Widget& w, double x, double y) {
    Gtk::Widget& top = *w.get_toplevel();
    int tx = 0, ty = 0, ox = 0, oy = 0;
    w.translate_coordinates(top, static_cast<int>(x), static_cast<int>(y), tx, ty);
    top.get_window()->get_origin(ox, oy);
    return {ox + tx + (x - static_cast<int>(x)), oy + ty + (y - static_cast<int>(y))};
}

// The window GDK delivers a pointer event at a root point to: the deepest
// viewable window under it that does not pass the pointer through
// (input-only ones count; children come topmost first), then up to the
// first that selects the event.
inline GdkWindow* windowUnder(GdkWindow* window, double rootX, double rootY, GdkEventMask mask) {
    for (bool deeper = true; deeper;) {
        deeper = false;
        for (GList* l = gdk_window_peek_children(window); l != nullptr; l = l->next) {
            auto* child = GDK_WINDOW(l->data);
            if (!gdk_window_is_viewable(child) || gdk_window_get_pass_through(child)) continue;
            int ox = 0, oy = 0;
            gdk_window_get_origin(child, &ox, &oy);
            if (rootX < ox || rootY < oy || rootX >= ox + gdk_window_get_width(child) ||
                rootY >= oy + gdk_window_get_height(child))
                continue;
            window = child;
            deeper = true;
            break;
        }
    }
    while ((gdk_window_get_events(window) & mask) == 0 &&
           gdk_window_get_parent(window) != nullptr &&
           gdk_window_get_window_type(window) == GDK_WINDOW_CHILD)
        window = gdk_window_get_parent(window);
    return window;
}

inline void pointerEvent(Gtk::Widget& target, GdkEventType type, guint number, double x, double y,
                         guint state) {
    GdkEvent* e = gdk_event_new(type);
    const bool move = type == GDK_MOTION_NOTIFY;
    GdkWindow*& window = move ? e->motion.window : e->button.window;
    double& ex = move ? e->motion.x : e->button.x;
    double& ey = move ? e->motion.y : e->button.y;
    double& rootX = move ? e->motion.x_root : e->button.x_root;
    double& rootY = move ? e->motion.y_root : e->button.y_root;
    auto [rx, ry] = rootOf(target, x, y);
    // A widget without a window of its own gets the events of the one under
    // it, as on a real display; while a button is held they go where the
    // press went (the server's implicit grab).
    static GdkWindow* grab = nullptr;
    GdkWindow* to = target.get_window()->gobj();
    const bool held = type == GDK_BUTTON_RELEASE || (move && (state & GDK_BUTTON1_MASK) != 0);
    if (held && grab != nullptr) {
        to = grab;
    } else if (!target.get_has_window()) {
        const auto mask = static_cast<GdkEventMask>(
            move ? GDK_POINTER_MOTION_MASK | GDK_BUTTON_MOTION_MASK | GDK_BUTTON1_MOTION_MASK
            : type == GDK_BUTTON_RELEASE ? GDK_BUTTON_RELEASE_MASK
                                         : GDK_BUTTON_PRESS_MASK);
        to = windowUnder(gdk_window_get_toplevel(to), rx, ry, mask);
    }
    if (type == GDK_BUTTON_PRESS || type == GDK_BUTTON_RELEASE) {
        if (grab != nullptr) g_object_unref(grab);
        grab = type == GDK_BUTTON_PRESS ? GDK_WINDOW(g_object_ref(to)) : nullptr;
    }
    window = GDK_WINDOW(g_object_ref(to));
    int ox = 0, oy = 0;
    gdk_window_get_origin(window, &ox, &oy);
    ex = rx - ox;
    ey = ry - oy;
    rootX = rx;
    rootY = ry;
    if (move) {
        e->motion.state = state;
        e->motion.time = GDK_CURRENT_TIME;
    } else {
        e->button.button = number;
        e->button.state = state;
        e->button.time = GDK_CURRENT_TIME;
    }
    gdk_event_set_device(
        e, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_main_do_event(e);
    gdk_event_free(e);
}

inline void button(Gtk::Widget& target, GdkEventType type, guint number, double x, double y,
                   guint state = 0) {
    pointerEvent(target, type, number, x, y, state);
}

inline void motion(Gtk::Widget& target, double x, double y, guint state = GDK_BUTTON1_MASK) {
    pointerEvent(target, GDK_MOTION_NOTIFY, 0, x, y, state);
}

inline void keyPress(Gtk::Window& window, guint keyval, guint state = 0) {
    GdkEvent* e = gdk_event_new(GDK_KEY_PRESS);
    e->key.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
    e->key.keyval = keyval;
    e->key.state = state;
    e->key.time = GDK_CURRENT_TIME;
    gdk_event_set_device(
        e, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_main_do_event(e);
    gdk_event_free(e);
}

// A drag from the start of one text to past the end of another.
inline void dragAcross(Gtk::Widget& from, Gtk::Widget& to) {
    button(from, GDK_BUTTON_PRESS, 1, 1, 2);
    motion(from, 20, 6);
    motion(to, 10, 4);
    const double x = to.get_allocated_width() + 40, y = to.get_allocated_height() - 2;
    motion(to, x, y);
    button(to, GDK_BUTTON_RELEASE, 1, x, y, GDK_BUTTON1_MASK);
}

}  // namespace velmarin::chat::testing
