// Rows the settings screens share.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>

namespace velmarin::settings {

// A title, a subtitle and a switch at the end ("<name>-switch",
// "<name>-title", "<name>-subtitle"); `changed` runs after every change
// of the switch.
Gtk::Box* makeSwitchRow(const std::string& name, const std::string& title,
                        const std::string& subtitle, bool value,
                        std::function<void(Gtk::Switch&)> changed);

// A thin line between the sections of a list.
Gtk::Widget* makeDivider();

}  // namespace velmarin::settings
