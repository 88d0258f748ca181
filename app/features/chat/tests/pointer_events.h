// Pointer and key events as the X server would send them, for the thread
// selection tests: to the target's own window, with root coordinates.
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

inline void pointerEvent(Gtk::Widget& target, GdkEventType type, guint number, double x, double y,
                         guint state) {
    GdkEvent* e = gdk_event_new(type);
    const bool move = type == GDK_MOTION_NOTIFY;
    GdkWindow*& window = move ? e->motion.window : e->button.window;
    double& ex = move ? e->motion.x : e->button.x;
    double& ey = move ? e->motion.y : e->button.y;
    double& rootX = move ? e->motion.x_root : e->button.x_root;
    double& rootY = move ? e->motion.y_root : e->button.y_root;
    window = GDK_WINDOW(g_object_ref(target.get_window()->gobj()));
    auto [rx, ry] = rootOf(target, x, y);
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
