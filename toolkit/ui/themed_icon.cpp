#include "toolkit/ui/themed_icon.h"

#include <giomm/file.h>
#include <giomm/icon.h>
#include <gtkmm/icontheme.h>

namespace velmarin::ui {

void setThemedIcon(Gtk::Image& image, const std::string& name, int pixels) {
    image.set_pixel_size(pixels);
    auto theme = Gtk::IconTheme::get_for_screen(image.get_screen());
    const Gtk::IconInfo info =
        theme ? theme->lookup_icon(name, pixels, image.get_scale_factor(), Gtk::ICON_LOOKUP_NO_SVG)
              : Gtk::IconInfo();
    const std::string file = info ? info.get_filename().raw() : std::string();
    // Only a file GTK reads as the same icon: a symbolic name must find a
    // symbolic picture, which GTK colours as it would the SVG.
    const bool symbolic = name.ends_with("-symbolic");
    if (!file.empty() && (!symbolic || file.ends_with(".symbolic.png"))) {
        const Glib::RefPtr<const Gio::Icon> icon =
            Glib::wrap(g_file_icon_new(Gio::File::create_for_path(file)->gobj()));
        image.set(icon, Gtk::IconSize(Gtk::ICON_SIZE_BUTTON));
    } else
        image.set_from_icon_name(name, Gtk::ICON_SIZE_BUTTON);
}

}  // namespace velmarin::ui
