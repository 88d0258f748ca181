#include "toolkit/ui/themed_icon.h"

#include <giomm/file.h>
#include <giomm/icon.h>
#include <gtkmm/icontheme.h>

namespace velmarin::ui {

namespace {

bool isPicture(const Gtk::IconInfo& info, const std::string& name) {
    if (!info) return false;
    const std::string file = info.get_filename().raw();
    // Only a file GTK reads as the same icon: a symbolic name must find a
    // symbolic picture, which GTK colours as it would the SVG.
    return !file.empty() && (!name.ends_with("-symbolic") || file.ends_with(".symbolic.png"));
}

}  // namespace

Gtk::IconInfo lookupThemedIcon(const Glib::RefPtr<Gtk::IconTheme>& theme, const std::string& name,
                               int pixels, int scale, Gtk::IconLookupFlags flags) {
    Gtk::IconInfo picture =
        theme->lookup_icon(name, pixels, scale, flags | Gtk::ICON_LOOKUP_NO_SVG);
    if (isPicture(picture, name)) return picture;
    return theme->lookup_icon(name, pixels, scale, flags);
}

void setThemedIcon(Gtk::Image& image, const std::string& name, int pixels) {
    image.set_pixel_size(pixels);
    auto theme = Gtk::IconTheme::get_for_screen(image.get_screen());
    const Gtk::IconInfo info =
        theme ? theme->lookup_icon(name, pixels, image.get_scale_factor(), Gtk::ICON_LOOKUP_NO_SVG)
              : Gtk::IconInfo();
    if (isPicture(info, name)) {
        const std::string file = info.get_filename().raw();
        // GTK reads a file icon afresh each time one is set: a view that
        // sets the same icon again on every refresh keeps the one it has.
        if (image.get_storage_type() == Gtk::IMAGE_GICON) {
            GIcon* shown = nullptr;
            gtk_image_get_gicon(image.gobj(), &shown, nullptr);
            if (G_IS_FILE_ICON(shown)) {
                char* path = g_file_get_path(g_file_icon_get_file(G_FILE_ICON(shown)));
                const bool same = path != nullptr && file == path;
                g_free(path);
                if (same) return;
            }
        }
        const Glib::RefPtr<const Gio::Icon> icon =
            Glib::wrap(g_file_icon_new(Gio::File::create_for_path(file)->gobj()));
        image.set(icon, Gtk::IconSize(Gtk::ICON_SIZE_BUTTON));
    } else {
        image.set_from_icon_name(name, Gtk::ICON_SIZE_BUTTON);
    }
}

}  // namespace velmarin::ui
