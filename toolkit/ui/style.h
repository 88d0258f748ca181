#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>

namespace velmarin::ui {

// The kit's text styles. Each is a CSS class that the generated theme styles,
// so screens never pick fonts or colours themselves.
enum class TextStyle { display, title, headline, body, bodyMuted, label, caption, mono, danger };

const char* cssClass(TextStyle style);
void applyTextStyle(Gtk::Widget& widget, TextStyle style);

// A wrapped, themed label; `name` becomes its widget name when given.
Gtk::Label* makeLabel(const std::string& text, TextStyle style, const std::string& name = {});

// Centred lines in a block that is itself centred: a label narrower than its
// place (max width chars) keeps its lines apart from its place otherwise.
void centerText(Gtk::Label& label);

// Installs `css` for the whole screen, replacing what this call installed
// before. Throws Glib::Error when the CSS does not parse.
void installScreenCss(const std::string& css);

// Widget lookup by name for views and tests: the widget itself or a
// descendant (through every container, including internal children).
Gtk::Widget* findByName(Gtk::Widget& root, const std::string& name);
void forEachDescendant(Gtk::Widget& root, const std::function<void(Gtk::Widget&)>& fn);

}  // namespace velmarin::ui
