/*
 * Builds the small widget groups that the transfer screens put together, and keeps no state
 * between calls. The boxes, icons and spinners are managed widgets, so the container they are
 * packed into owns them and callers must not delete them. The helpers build on each other: a
 * wrapped label goes into an outcome, and an outcome with a button becomes the view for a key that
 * arrived. The names passed in are set as widget names, by which a widget can be found later.
 */
#include "app/features/binding/transfer_views.h"

namespace velmarin::features::transferviews {

Gtk::Label* wrapped(const std::string& text, ui::TextStyle style, const std::string& name) {
    auto* label = ui::makeLabel(text, style, name);
    label->set_line_wrap(true);
    label->set_xalign(0);
    // Wrapping alone still lets a long text ask for a very wide line; this caps the natural width
    // at about 60 characters.
    label->set_max_width_chars(60);
    return label;
}

Gtk::Box* progress(const std::string& text, const std::string& name) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
    auto* spinner = Gtk::make_managed<Gtk::Spinner>();
    // A Gtk::Spinner does not turn until it is started.
    spinner->start();
    box->pack_start(*spinner, false, false);
    auto* label = ui::makeLabel(text, ui::TextStyle::body, name);
    label->set_line_wrap(true);
    ui::centerText(*label);
    box->pack_start(*label, false, false);
    return box;
}

Gtk::Box* outcome(const char* iconName, const std::string& text, const std::string& name) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(iconName, Gtk::ICON_SIZE_DIALOG);
    image->set_halign(Gtk::ALIGN_CENTER);
    box->pack_start(*image, false, false);
    auto* label = wrapped(text, ui::TextStyle::body, name);
    // Has to come after wrapped(), which aligns the text to the start.
    ui::centerText(*label);
    box->pack_start(*label, false, false);
    return box;
}

Gtk::Box* keyArrived(const std::string& text, const std::optional<std::string>& message,
                     const std::string& connectLabel, const std::string& prefix,
                     std::function<void()> connect) {
    // The label gets no name of its own; the name goes on the whole box. With the prefix
    // "root-transfer" the box is "root-transfer-key-arrived".
    auto* box = outcome("dialog-password-symbolic", text, {});
    box->set_name(prefix + "-key-arrived");
    // Without a message nothing is packed, so no empty row or extra spacing appears above the
    // button.
    if (message) box->pack_start(*wrapped(*message, ui::TextStyle::bodyMuted), false, false);
    auto* button =
        ui::makeButton(connectLabel, ui::ButtonStyle::filled, prefix + "-connect-with-account");
    button->set_halign(Gtk::ALIGN_CENTER);
    // The button's signal keeps the callback, so whatever it captures must live as long as the
    // button.
    button->signal_clicked().connect(std::move(connect));
    box->pack_start(*button, false, false);
    return box;
}

void plainField(Gtk::Entry& entry, const std::string& name) {
    entry.set_name(name);
    entry.set_input_purpose(Gtk::INPUT_PURPOSE_FREE_FORM);
    entry.set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK | Gtk::INPUT_HINT_NO_EMOJI);
    // Enter in this field does not press the window's default button.
    entry.set_activates_default(false);
}

// The name goes on the inner label and not on the frame, so a lookup by name gives the widget that
// holds the key text.
Gtk::Widget* responseKeyBox(const std::string& key, const std::string& name) {
    auto* frame = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    frame->get_style_context()->add_class("vm-card");
    auto* label = ui::makeLabel(key, ui::TextStyle::mono, name);
    Pango::AttrList attributes;
    // Pango counts sizes in 1/1024 of a point, so 16 points become 16 * 1024 = 16384.
    auto size = Pango::Attribute::create_attr_size(16 * PANGO_SCALE);
    attributes.insert(size);
    label->set_attributes(attributes);
    label->set_selectable(false);
    label->set_line_wrap(true);
    // A key without spaces offers no word breaks, so the line may break between any two
    // characters.
    label->set_line_wrap_mode(Pango::WRAP_CHAR);
    ui::centerText(*label);
    label->set_margin_top(12);
    label->set_margin_bottom(12);
    label->set_margin_start(12);
    label->set_margin_end(12);
    frame->pack_start(*label, false, false);
    return frame;
}

}  // namespace velmarin::features::transferviews
