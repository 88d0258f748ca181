/*
 * Turns text styles into CSS classes, builds labels that carry them, installs the screen's CSS and
 * walks widget trees. A label gets only a class for its style, so its fonts and colours follow
 * whatever stylesheet is installed. Lookup by name and the public walk share one recursive helper,
 * which visits a parent before its children.
 */
#include "toolkit/ui/style.h"

namespace velmarin::ui {

const char* cssClass(TextStyle style) {
    switch (style) {
        case TextStyle::display:
            return "vm-display";
        case TextStyle::title:
            return "vm-title";
        case TextStyle::headline:
            return "vm-headline";
        case TextStyle::body:
            return "vm-body";
        case TextStyle::bodyMuted:
            return "vm-body-muted";
        case TextStyle::label:
            return "vm-label";
        case TextStyle::caption:
            return "vm-caption";
        case TextStyle::mono:
            return "vm-mono";
        case TextStyle::danger:
            return "vm-danger";
    }
    // Reached only by a value cast from outside the enum.
    return "vm-body";
}

void applyTextStyle(Gtk::Widget& widget, TextStyle style) {
    widget.get_style_context()->add_class(cssClass(style));
}

Gtk::Label* makeLabel(const std::string& text, TextStyle style, const std::string& name) {
    // Managed, so the container it is added to deletes it.
    auto* label = Gtk::manage(new Gtk::Label(text));
    label->set_line_wrap(true);
    label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    label->set_xalign(0.0f);
    applyTextStyle(*label, style);
    if (!name.empty()) label->set_name(name);
    return label;
}

void centerText(Gtk::Label& label) {
    label.set_justify(Gtk::JUSTIFY_CENTER);
    label.set_xalign(0.5f);
}

void installScreenCss(const std::string& css) {
    static Glib::RefPtr<Gtk::CssProvider> installed;
    // Parsed before the old provider is removed: CSS that throws leaves the previous stylesheet in
    // place.
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(css);
    auto screen = Gdk::Screen::get_default();
    if (installed) Gtk::StyleContext::remove_provider_for_screen(screen, installed);
    Gtk::StyleContext::add_provider_for_screen(screen, provider,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    installed = provider;
}

namespace {

void walk(GtkWidget* widget, const std::function<void(Gtk::Widget&)>& fn) {
    // Glib::wrap answers the existing C++ object where there is one, so callers can dynamic_cast
    // to their own classes.
    fn(*Glib::wrap(widget));
    if (GTK_IS_CONTAINER(widget)) {
        gtk_container_forall(
            GTK_CONTAINER(widget),
            [](GtkWidget* child, gpointer data) {
                walk(child, *static_cast<const std::function<void(Gtk::Widget&)>*>(data));
            },
            const_cast<std::function<void(Gtk::Widget&)>*>(&fn));
    }
}

}  // namespace

void forEachDescendant(Gtk::Widget& root, const std::function<void(Gtk::Widget&)>& fn) {
    walk(root.gobj(), fn);
}

Gtk::Widget* findByName(Gtk::Widget& root, const std::string& name) {
    Gtk::Widget* found = nullptr;
    forEachDescendant(root, [&](Gtk::Widget& w) {
        // The walk cannot stop early, so the null check keeps the first match, parents before
        // children.
        if (found == nullptr && w.get_name() == name) found = &w;
    });
    return found;
}

}  // namespace velmarin::ui
