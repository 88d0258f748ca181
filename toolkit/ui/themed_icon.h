// A theme's icon at a pixel size the theme may have no picture of.
//
// GTK answers such a size from the theme's scalable SVG, and the first SVG a
// process draws loads gdk-pixbuf's SVG loader with librsvg and libxml2:
// about 7.5 MB resident for an icon of 22 pixels. Adwaita (and most themes)
// also ship every symbolic icon as pictures of 16, 24, 32, 48, 64 and 96
// pixels; this takes the theme's picture nearest the size and lets GTK scale
// and colour it as it does any symbolic icon (it still follows the style's
// colour and state). An icon the theme has only as an SVG is drawn from it.
#pragma once

#include <gtkmm/icontheme.h>
#include <gtkmm/image.h>

#include <string>

namespace velmarin::ui {

void setThemedIcon(Gtk::Image& image, const std::string& name, int pixels);

// The theme's picture of `name` nearest `pixels` (a symbolic one for a
// symbolic name), else what the theme's own lookup with `flags` finds.
Gtk::IconInfo lookupThemedIcon(const Glib::RefPtr<Gtk::IconTheme>& theme, const std::string& name,
                               int pixels, int scale, Gtk::IconLookupFlags flags);

}  // namespace velmarin::ui
