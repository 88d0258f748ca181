/*
 * Lays out a bar with the application's title above a centred note and the requested location, all
 * built once in the constructor.
 */
#include "app/features/placeholder/placeholder_page.h"

#include "toolkit/ui/style.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::features {

// The route name goes only into the widget's name, while the location is shown to the user as it
// was passed.
PlaceholderPage::PlaceholderPage(const l10n::AppLocalizations& texts, const std::string& routeName,
                                 const std::string& location)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
    set_name("placeholder-" + routeName);
    auto* bar = Gtk::manage(new ui::AppBar(texts.appTitle()));
    pack_start(*bar, false, false);
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
    column->set_halign(Gtk::ALIGN_CENTER);
    column->set_valign(Gtk::ALIGN_CENTER);
    Gtk::Label* note =
        ui::makeLabel(texts.placeholderBody(), ui::TextStyle::bodyMuted, "placeholder-note");
    note->set_xalign(0.5f);
    column->pack_start(*note, false, false);
    Gtk::Label* where = ui::makeLabel(location, ui::TextStyle::caption, "placeholder-location");
    where->set_xalign(0.5f);
    where->set_selectable(false);
    column->pack_start(*where, false, false);
    // The column takes all the space below the bar, which is what lets its centre alignment place
    // the text mid-page.
    pack_start(*column, true, true);
    show_all();
}

}  // namespace velmarin::features
