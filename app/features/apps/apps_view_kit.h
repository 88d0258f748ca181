// Small GTK pieces the apps views share: a coloured glyph, a section
// title, a centred spinner, a line of a given look.
#pragma once

#include <gtkmm.h>

#include <string>

#include "app/features/apps/apps_model.h"
#include "app/features/apps/apps_view_model.h"
#include "toolkit/ui/style.h"

namespace velmarin::apps::view {

inline const char* colorClass(CardColorRole role) {
    switch (role) {
        case CardColorRole::positive:
            return "vm-success";
        case CardColorRole::warning:
            return "vm-warning";
        case CardColorRole::muted:
            break;
    }
    return "vm-muted";
}

inline Gtk::Label* glyph(const std::string& text, CardColorRole role, const std::string& name) {
    auto* label = ui::makeLabel(text, ui::TextStyle::body, name);
    label->get_style_context()->add_class(colorClass(role));
    label->set_valign(Gtk::ALIGN_START);
    return label;
}

inline Gtk::Label* line(const std::string& text, LineLook look, const std::string& name = {},
                        int maxLines = -1) {
    ui::TextStyle style = ui::TextStyle::body;
    if (look == LineLook::muted) style = ui::TextStyle::caption;
    if (look == LineLook::mono) style = ui::TextStyle::mono;
    auto* label = ui::makeLabel(text, style, name);
    label->set_xalign(0);
    label->set_line_wrap(true);
    label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    label->set_selectable(look == LineLook::mono);
    if (look == LineLook::accent) label->get_style_context()->add_class("vm-accent");
    if (look == LineLook::semibold) label->get_style_context()->add_class("vm-semibold");
    if (maxLines > 0) {
        label->set_lines(maxLines);
        label->set_ellipsize(Pango::ELLIPSIZE_END);
    }
    return label;
}

inline Gtk::Label* sectionTitle(const std::string& text, const std::string& name) {
    auto* label = ui::makeLabel(Glib::ustring(text).uppercase(), ui::TextStyle::caption, name);
    label->get_style_context()->add_class("vm-section-title");
    label->set_xalign(0);
    return label;
}

inline Gtk::Widget* spinner(const std::string& name) {
    auto* s = Gtk::make_managed<Gtk::Spinner>();
    s->set_name(name);
    s->set_size_request(32, 32);
    s->set_halign(Gtk::ALIGN_CENTER);
    s->set_valign(Gtk::ALIGN_CENTER);
    s->set_vexpand(true);
    s->start();
    return s;
}

}  // namespace velmarin::apps::view
