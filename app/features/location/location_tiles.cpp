/*
 * Makes the small GTK building blocks of the location pages, with tileRow at the centre: it puts
 * titleBlock between an optional icon and an optional trailing widget, and tileButton wraps such a
 * row in a flat button. The functions return managed widgets, which the container they are packed
 * into will own. Widget names derive from the key passed in, so keys should differ within a page.
 */
#include "app/features/location/location_tiles.h"

#include "toolkit/ui/accessible.h"
#include "toolkit/ui/style.h"

namespace velmarin::location {

Gtk::Box* titleBlock(const std::string& key, const std::string& title,
                     const std::optional<std::string>& subtitle, ui::TextStyle style) {
    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    texts->set_valign(Gtk::ALIGN_CENTER);
    auto* heading = ui::makeLabel(title, style, key + "-title");
    heading->set_xalign(0);
    heading->set_line_wrap(true);
    texts->pack_start(*heading, false, false);
    // Without a subtitle no second label is made, so the spacing of the box adds no gap under the
    // title.
    if (subtitle) {
        auto* under = ui::makeLabel(*subtitle, ui::TextStyle::bodyMuted, key + "-subtitle");
        under->set_xalign(0);
        under->set_line_wrap(true);
        // Limits the natural width to about 70 characters, so a long subtitle wraps instead of
        // asking for a very wide window.
        under->set_max_width_chars(70);
        texts->pack_start(*under, false, false);
    }
    return texts;
}

Gtk::Box* tileRow(const std::string& key, const std::string& icon, const std::string& title,
                  const std::optional<std::string>& subtitle, Gtk::Widget* trailing, bool dense) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    row->set_name(key);
    row->set_border_width(dense ? 4 : 8);
    if (!icon.empty()) {
        auto* image = Gtk::make_managed<Gtk::Image>();
        image->set_from_icon_name(icon, Gtk::ICON_SIZE_LARGE_TOOLBAR);
        image->set_name(key + "-icon");
        image->set_valign(Gtk::ALIGN_CENTER);
        row->pack_start(*image, false, false);
    }
    // The title block expands, which pushes the trailing widget to the far end and lines up the
    // ends of rows.
    row->pack_start(
        *titleBlock(key, title, subtitle, dense ? ui::TextStyle::body : ui::TextStyle::label), true,
        true);
    if (trailing != nullptr) {
        trailing->set_valign(Gtk::ALIGN_CENTER);
        // A switch or button at the end is named by the row's title.
        if (!title.empty()) ui::setAccessibleName(*trailing, title);
        // Lets a screen reader give the explanation together with the control, not just as
        // separate text.
        if (subtitle) ui::setAccessibleDescription(*trailing, *subtitle);
        row->pack_end(*trailing, false, false);
    }
    return row;
}

Gtk::Button* tileButton(const std::string& key, const std::string& icon, const std::string& title,
                        const std::optional<std::string>& subtitle) {
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_name(key);
    button->set_relief(Gtk::RELIEF_NONE);
    Gtk::Box* row = tileRow(key, icon, title, subtitle);
    // tileRow has named the row with the key itself. The button needs that name, so the row is
    // renamed to keep a lookup by name unambiguous.
    row->set_name(key + "-row");
    button->add(*row);
    return button;
}

Gtk::Separator* divider() {
    auto* line = Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL);
    line->set_margin_top(4);
    line->set_margin_bottom(4);
    return line;
}

Gtk::Label* sectionHeading(const std::string& text, const std::string& name) {
    auto* label = ui::makeLabel(text, ui::TextStyle::title, name);
    label->set_xalign(0);
    label->set_margin_top(8);
    label->set_margin_start(8);
    return label;
}

Gtk::Label* paragraph(const std::string& text, const std::string& name) {
    auto* label = ui::makeLabel(text, ui::TextStyle::body, name);
    label->set_xalign(0);
    label->set_line_wrap(true);
    // Breaks inside a word when it is longer than the line, such as a long name without spaces.
    label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    label->set_max_width_chars(70);
    return label;
}

}  // namespace velmarin::location
