// Rules of one widget's own, above the screen's theme (a phase colour, a
// size the theme has no class for).
#pragma once

#include <gtkmm.h>

#include <string>

namespace velmarin::ui {

inline void styleOnly(Gtk::Widget& widget, const std::string& rules) {
    auto css = Gtk::CssProvider::create();
    css->load_from_data(rules);
    widget.get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

}  // namespace velmarin::ui
