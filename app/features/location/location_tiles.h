// The list tiles of the location screens: an icon, a title with an optional
// subtitle, and something at the end.
#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>

#include "toolkit/ui/style.h"

namespace velmarin::location {

// A title over an optional muted subtitle, named `key`-title, -subtitle.
Gtk::Box* titleBlock(const std::string& key, const std::string& title,
                     const std::optional<std::string>& subtitle, ui::TextStyle style);
// The tile's widget is named `key`; its parts `key`-icon, -title, -subtitle.
Gtk::Box* tileRow(const std::string& key, const std::string& icon, const std::string& title,
                  const std::optional<std::string>& subtitle, Gtk::Widget* trailing = nullptr,
                  bool dense = false);
// A tappable tile: a flat button named `key` around the row.
Gtk::Button* tileButton(const std::string& key, const std::string& icon, const std::string& title,
                        const std::optional<std::string>& subtitle);
Gtk::Separator* divider();
Gtk::Label* sectionHeading(const std::string& text, const std::string& name = {});
Gtk::Label* paragraph(const std::string& text, const std::string& name = {});

}  // namespace velmarin::location
