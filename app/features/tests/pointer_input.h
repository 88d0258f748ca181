// Pointer and touch input as the X server delivers it: events through GTK's
// own dispatch, aimed at the innermost GDK window under the point, so that a
// widget's handlers, gestures, grabs and menus see what a real click or touch
// gives them. Widgets are found as a user finds them: shown, by widget name
// or by accessible name.
#pragma once

#include <gdk/gdkx.h>
#include <gtkmm.h>

#include <string>

#include "toolkit/ui/style.h"

namespace velmarin::features::viewtest {

// The X server's time: grabs given a later time than the server's fail.
inline guint32 serverTime(Gtk::Widget& widget) {
    GdkWindow* w = widget.get_toplevel()->get_window()->gobj();
    return GDK_IS_X11_WINDOW(w) ? gdk_x11_get_server_time(w) : GDK_CURRENT_TIME;
}

inline GdkDevice* seatPointer() {
    return gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
}

// The innermost shown GDK window under (x, y) of `w`; (x, y) becomes
// relative to it. The first child is the topmost.
inline GdkWindow* innermostWindowAt(GdkWindow* w, double& x, double& y) {
    for (GList* l = gdk_window_peek_children(w); l != nullptr; l = l->next) {
        auto* child = GDK_WINDOW(l->data);
        if (!gdk_window_is_visible(child)) continue;
        int cx = 0, cy = 0;
        gdk_window_get_position(child, &cx, &cy);
        if (x < cx || y < cy || x >= cx + gdk_window_get_width(child) ||
            y >= cy + gdk_window_get_height(child))
            continue;
        x -= cx;
        y -= cy;
        return innermostWindowAt(child, x, y);
    }
    return w;
}

// Where the centre of `widget` lies: its innermost window and the point in
// it, and the point on the screen.
struct Aim {
    GdkWindow* window = nullptr;
    double x = 0, y = 0, rootX = 0, rootY = 0;
};

inline Aim aimAt(Gtk::Widget& widget) {
    Gtk::Widget& top = *widget.get_toplevel();
    int tx = 0, ty = 0;
    widget.translate_coordinates(top, widget.get_allocated_width() / 2,
                                 widget.get_allocated_height() / 2, tx, ty);
    Aim aim;
    int ox = 0, oy = 0;
    top.get_window()->get_origin(ox, oy);
    aim.rootX = ox + tx;
    aim.rootY = oy + ty;
    aim.x = tx;
    aim.y = ty;
    aim.window = innermostWindowAt(top.get_window()->gobj(), aim.x, aim.y);
    return aim;
}

inline void dispatch(GdkEvent* e, GdkDevice* device) {
    gdk_event_set_device(e, device);
    gdk_event_set_source_device(e, device);
    gtk_main_do_event(e);
    gdk_event_free(e);
}

// Puts an event of any pointer kind (crossing, motion, button, touch) at
// the aimed point.
template <class Event>
void placeAt(Event& e, const Aim& aim, guint32 time) {
    e.window = GDK_WINDOW(g_object_ref(aim.window));
    e.send_event = TRUE;
    e.time = time;
    e.x = aim.x;
    e.y = aim.y;
    e.x_root = aim.rootX;
    e.y_root = aim.rootY;
}

// The pointer enters `widget`, moves to its centre and clicks `button` there.
inline void click(Gtk::Widget& widget, guint button = 1) {
    const Aim aim = aimAt(widget);
    const guint32 time = serverTime(widget);
    GdkDevice* pointer = seatPointer();
    GdkEvent* enter = gdk_event_new(GDK_ENTER_NOTIFY);
    placeAt(enter->crossing, aim, time);
    enter->crossing.mode = GDK_CROSSING_NORMAL;
    enter->crossing.detail = GDK_NOTIFY_ANCESTOR;
    dispatch(enter, pointer);
    GdkEvent* motion = gdk_event_new(GDK_MOTION_NOTIFY);
    placeAt(motion->motion, aim, time);
    dispatch(motion, pointer);
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* e = gdk_event_new(type);
        placeAt(e->button, aim, time);
        e->button.button = button;
        if (type == GDK_BUTTON_RELEASE)
            e->button.state = button == 3 ? GDK_BUTTON3_MASK : GDK_BUTTON1_MASK;
        dispatch(e, pointer);
    }
}

// A touch screen of the default seat: a slave of the seat's pointer whose
// source is a touch screen, as a tablet's panel is.
inline GdkDevice* touchScreen() {
    static GdkDevice* device = [] {
        GdkDisplay* display = gdk_display_get_default();
        GList* slaves =
            gdk_seat_get_slaves(gdk_display_get_default_seat(display), GDK_SEAT_CAPABILITY_TOUCH);
        GdkDevice* found = slaves != nullptr ? GDK_DEVICE(slaves->data) : nullptr;
        g_list_free(slaves);
        if (found != nullptr) return found;
        GdkDevice* pointer = seatPointer();
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        GdkDeviceManager* manager = gdk_display_get_device_manager(display);
        G_GNUC_END_IGNORE_DEPRECATIONS
        return GDK_DEVICE(g_object_new(G_OBJECT_TYPE(pointer), "display", display, "name",
                                       "walk touch screen", "type", GDK_DEVICE_TYPE_SLAVE,
                                       "input-source", GDK_SOURCE_TOUCHSCREEN, "input-mode",
                                       GDK_MODE_SCREEN, "has-cursor", FALSE, "device-manager",
                                       manager, "device-id", 4242, nullptr));
    }();
    return device;
}

// One finger on the centre of `widget`: down, held while `hold` runs (the
// loop turning), then up.
template <class Hold>
void touchAndHold(Gtk::Widget& widget, Hold hold) {
    const Aim aim = aimAt(widget);
    static int sequence = 0;
    auto* touch = reinterpret_cast<GdkEventSequence*>(GINT_TO_POINTER(++sequence));
    auto event = [&](GdkEventType type) {
        GdkEvent* e = gdk_event_new(type);
        placeAt(e->touch, aim, serverTime(widget));
        e->touch.sequence = touch;
        e->touch.emulating_pointer = TRUE;
        if (type == GDK_TOUCH_END) e->touch.state = GDK_BUTTON1_MASK;
        dispatch(e, touchScreen());
    };
    event(GDK_TOUCH_BEGIN);
    hold();
    event(GDK_TOUCH_END);
}

// A widget the user can see: drawn, named `name` by its widget name or its
// accessible name, in any toplevel (menus and popovers are toplevels too).
inline Gtk::Widget* findShown(const std::string& name) {
    Gtk::Widget* found = nullptr;
    for (Gtk::Window* w : Gtk::Window::list_toplevels()) {
        if (found != nullptr || !w->get_visible()) continue;
        ui::forEachDescendant(*w, [&](Gtk::Widget& d) {
            if (found != nullptr || !d.get_is_drawable()) return;
            if (d.get_name() == name) found = &d;
            AtkObject* a = gtk_widget_get_accessible(d.gobj());
            const char* accessible = a != nullptr ? atk_object_get_name(a) : nullptr;
            if (accessible != nullptr && name == accessible) found = &d;
        });
    }
    return found;
}

// Scrolls every scrolled window around `widget` so that it is in view, as
// the user's wheel would; false when it already was.
inline bool scrollIntoView(Gtk::Widget& widget) {
    bool moved = false;
    for (Gtk::Widget* p = widget.get_parent(); p != nullptr; p = p->get_parent()) {
        auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(p);
        if (scroller == nullptr) continue;
        int x = 0, y = 0;
        if (!widget.translate_coordinates(*scroller, 0, 0, x, y)) continue;
        const int h = widget.get_allocated_height(), view = scroller->get_allocated_height();
        if (y >= 0 && y + h <= view) continue;
        auto adjustment = scroller->get_vadjustment();
        adjustment->set_value(adjustment->get_value() + y - std::max(0, (view - h) / 2));
        moved = true;
    }
    return moved;
}

}  // namespace velmarin::features::viewtest
