// Announcements to assistive technology. ATK 2.46 has no announcement call,
// so an invisible accessible of role notification carries the text: its
// name is set and it is shown, which screen readers speak.
#pragma once

#include <gtkmm.h>

#include <deque>
#include <string>

namespace velmarin::ui {

class Announcer : public Gtk::Label {
public:
    Announcer();
    void announce(const std::string& text);
};

// Announces `text` from the announcer inside `widget`'s toplevel window,
// adding one to the window the first time. Nothing happens while `widget`
// is not in a window.
void announceFrom(Gtk::Widget& widget, const std::string& text);

// The latest announcements, oldest first (at most 16), for tests.
const std::deque<std::string>& recentAnnouncements();
void clearRecentAnnouncements();

}  // namespace velmarin::ui
