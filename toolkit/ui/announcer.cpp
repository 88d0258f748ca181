#include "toolkit/ui/announcer.h"

#include "toolkit/ui/widgets.h"

namespace velmarin::ui {

namespace {

std::deque<std::string>& recent() {
    static std::deque<std::string> list;
    return list;
}

constexpr const char* kAnnouncerKey = "velmarin-announcer";

}  // namespace

Announcer::Announcer() {
    set_name("announcer");
    // Takes no room and draws nothing, but stays mapped so that its
    // accessible counts as showing.
    set_size_request(1, 1);
    set_opacity(0);
    set_halign(Gtk::ALIGN_START);
    set_valign(Gtk::ALIGN_START);
    set_can_focus(false);
    if (AtkObject* a = gtk_widget_get_accessible(Gtk::Widget::gobj())) {
        atk_object_set_role(a, ATK_ROLE_NOTIFICATION);
    }
}

void Announcer::announce(const std::string& text) {
    auto& list = recent();
    list.push_back(text);
    while (list.size() > 16)
        list.pop_front();
    set_text(text);
    if (AtkObject* a = gtk_widget_get_accessible(Gtk::Widget::gobj())) {
        atk_object_set_name(a, text.c_str());
        atk_object_notify_state_change(a, ATK_STATE_SHOWING, TRUE);
    }
}

void announceFrom(Gtk::Widget& widget, const std::string& text) {
    Gtk::Widget* top = widget.get_toplevel();
    auto* window = dynamic_cast<Gtk::Window*>(top);
    if (window == nullptr || !top->get_is_toplevel()) return;
    // The window's own overlay when it has one, else the nearest around
    // the widget; the announcer lives and dies with it.
    auto* overlay = dynamic_cast<Gtk::Overlay*>(window->get_child());
    for (Gtk::Widget* w = &widget; overlay == nullptr && w != nullptr; w = w->get_parent()) {
        overlay = dynamic_cast<Gtk::Overlay*>(w);
    }
    if (overlay == nullptr) return;
    auto* announcer = static_cast<Announcer*>(overlay->get_data(kAnnouncerKey));
    if (announcer == nullptr) {
        announcer = Gtk::manage(new Announcer());
        overlay->add_overlay(*announcer);
        overlay->set_overlay_pass_through(*announcer, true);
        announcer->show();
        overlay->set_data(kAnnouncerKey, announcer);
    }
    announcer->announce(text);
}

const std::deque<std::string>& recentAnnouncements() {
    return recent();
}

void clearRecentAnnouncements() {
    recent().clear();
}

}  // namespace velmarin::ui
