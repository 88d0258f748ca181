/*
 * Builds the switch row and the divider as managed widgets, so the container they are packed into
 * owns them, and passes each change of a switch on to the caller's callback.
 */
#include "app/features/settings/settings_rows.h"

#include "toolkit/async/microtask.h"
#include "toolkit/ui/accessible.h"
#include "toolkit/ui/style.h"

namespace velmarin::settings {

Gtk::Box* makeSwitchRow(const std::string& name, const std::string& title,
                        const std::string& subtitle, bool value,
                        std::function<void(Gtk::Switch&)> changed) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 16);
    row->set_name(name);
    row->set_border_width(12);
    auto* text = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    auto* t = ui::makeLabel(title, ui::TextStyle::body, name + "-title");
    t->set_xalign(0);
    text->pack_start(*t, false, false);
    auto* s = ui::makeLabel(subtitle, ui::TextStyle::bodyMuted, name + "-subtitle");
    s->set_xalign(0);
    s->set_line_wrap(true);
    text->pack_start(*s, false, false);
    row->pack_start(*text, true, true);
    auto* toggle = Gtk::make_managed<Gtk::Switch>();
    toggle->set_name(name + "-switch");
    toggle->set_active(value);
    toggle->set_valign(Gtk::ALIGN_CENTER);
    ui::labelWith(*toggle, *t);
    ui::setAccessibleDescription(*toggle, subtitle);
    // Connected after the first set_active(), so the starting value does not run changed. Every
    // later change does, including a set_active() made in code; a callback that sets the switch
    // itself is entered again and must be ready for that.
    toggle->property_active().signal_changed().connect([toggle, changed] {
        changed(*toggle);
        async::drainMicrotasks();
    });
    row->pack_end(*toggle, false, false);
    return row;
}

Gtk::Widget* makeDivider() {
    auto* line = Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL);
    line->set_margin_top(4);
    line->set_margin_bottom(4);
    return line;
}

}  // namespace velmarin::settings
