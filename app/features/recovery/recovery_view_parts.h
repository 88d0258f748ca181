// Small pieces the recovery and key-review views share.
#pragma once

#include <gtkmm.h>

#include <string>

#include "toolkit/ui/style.h"

namespace velmarin::recovery {

// Removes and destroys every child of `box`.
inline void clearChildren(Gtk::Box& box) {
    for (Gtk::Widget* child : box.get_children()) {
        box.remove(*child);
        delete child;
    }
}

// A wrapped, left-aligned text line appended to `box`.
inline Gtk::Label* addLine(Gtk::Box& box, const std::string& text, ui::TextStyle style,
                           const std::string& name = {}) {
    auto* label = ui::makeLabel(text, style, name);
    label->set_xalign(0);
    label->set_line_wrap(true);
    label->set_max_width_chars(70);
    box.pack_start(*label, false, false);
    return label;
}

}  // namespace velmarin::recovery
