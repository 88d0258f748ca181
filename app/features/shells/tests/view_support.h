// Helpers for the shell views under a real X server: pumping the loop,
// synthesized key and pointer events, and screenshots kept as artefacts.
#pragma once

#include <gtkmm.h>

#include <cstdlib>
#include <string>

#include "toolkit/async/microtask.h"

namespace velmarin::shells::test {

// Runs the loop for a few frames, so that layout and drawing happen.
inline void pump(int rounds = 6) {
    for (int i = 0; i < rounds; ++i) {
        const gint64 until = g_get_monotonic_time() + 8000;
        do {
            while (Gtk::Main::events_pending())
                Gtk::Main::iteration(false);
            async::runUntilIdle();
            g_usleep(500);
        } while (g_get_monotonic_time() < until);
    }
}

inline GdkDevice* keyboard() {
    return gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default()));
}

inline GdkDevice* pointer() {
    return gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
}

// The window takes the keyboard as when the user clicks into it: without a
// window manager under Xvfb it never would, and a window without it keeps
// no focus that Tab could move on from.
inline void activateWindow(Gtk::Window& window) {
    GdkEvent* e = gdk_event_new(GDK_FOCUS_CHANGE);
    e->focus_change.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
    e->focus_change.send_event = TRUE;
    e->focus_change.in = TRUE;
    gdk_event_set_device(e, keyboard());
    gtk_main_do_event(e);
    gdk_event_free(e);
    pump();
}

// A key press (and its release) as the X server would deliver it to the
// window that holds the focus.
inline void pressKey(Gtk::Window& window, guint keyval, guint state = 0) {
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* e = gdk_event_new(type);
        e->key.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
        e->key.send_event = TRUE;
        e->key.time = GDK_CURRENT_TIME;
        e->key.keyval = keyval;
        e->key.state = state;
        GdkKeymapKey* keys = nullptr;
        gint n = 0;
        if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()),
                                              keyval, &keys, &n) &&
            n > 0) {
            e->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
            g_free(keys);
        }
        e->key.is_modifier = (keyval == GDK_KEY_Shift_L || keyval == GDK_KEY_Control_L) ? 1 : 0;
        gdk_event_set_device(e, keyboard());
        gtk_main_do_event(e);
        gdk_event_free(e);
    }
    pump();
}

inline GdkEvent* pointerEvent(GdkEventType type, Gtk::Widget& widget, double x, double y) {
    GdkEvent* e = gdk_event_new(type);
    GdkWindow* w = widget.get_window()->gobj();
    Gtk::Allocation a = widget.get_allocation();
    if (!widget.get_has_window()) {
        x += a.get_x();
        y += a.get_y();
    }
    gdk_event_set_device(e, pointer());
    if (type == GDK_SCROLL) {
        e->scroll.window = GDK_WINDOW(g_object_ref(w));
        e->scroll.x = x;
        e->scroll.y = y;
        e->scroll.time = GDK_CURRENT_TIME;
    } else if (type == GDK_MOTION_NOTIFY) {
        e->motion.window = GDK_WINDOW(g_object_ref(w));
        e->motion.x = x;
        e->motion.y = y;
        e->motion.state = GDK_BUTTON1_MASK;
        e->motion.time = GDK_CURRENT_TIME;
    } else {
        e->button.window = GDK_WINDOW(g_object_ref(w));
        e->button.x = x;
        e->button.y = y;
        e->button.button = 1;
        e->button.time = GDK_CURRENT_TIME;
        if (type == GDK_BUTTON_RELEASE) e->button.state = GDK_BUTTON1_MASK;
    }
    return e;
}

inline void deliver(GdkEvent* e) {
    gtk_main_do_event(e);
    gdk_event_free(e);
    pump();
}

// A pointer drag from (x, y) by (0, dy) in `steps` motions.
inline void drag(Gtk::Widget& widget, double x, double y, double dy, int steps = 5) {
    deliver(pointerEvent(GDK_BUTTON_PRESS, widget, x, y));
    for (int i = 1; i <= steps; ++i)
        deliver(pointerEvent(GDK_MOTION_NOTIFY, widget, x, y + dy * i / steps));
    deliver(pointerEvent(GDK_BUTTON_RELEASE, widget, x, y + dy));
}

inline void shoot(Gtk::Widget& widget, const std::string& name) {
    pump();
    std::string dir = VELMARIN_ARTEFACTS_DIR;
    if (const char* d = std::getenv("VELMARIN_SHOT_DIR")) dir = d;
    g_mkdir_with_parents(dir.c_str(), 0755);
    Gtk::Widget* top = widget.get_toplevel();
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(top->get_window()->gobj(), 0, 0, top->get_width(),
                                                 top->get_height());
    if (shot == nullptr) return;
    gdk_pixbuf_save(shot, (dir + "/" + name + ".png").c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
}

}  // namespace velmarin::shells::test
