/*
 * Builds the list of zones with its delete and add buttons, and the dialog that asks for a new
 * zone. The list reports clicks through the passed actions and holds no state of its own. The
 * dialog's handlers write into one shared answer, which a small coroutine hands out once a button
 * has been pressed.
 */
#include "app/features/location/location_zones_view.h"

#include <cmath>
#include <memory>

#include "app/features/location/location_tiles.h"
#include "toolkit/ui/style.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::location {

Gtk::Widget* zonesSection(const std::vector<LocationZone>& zones, const l10n::AppLocalizations& t,
                          ZoneSectionActions actions) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    box->set_name("location-zones");
    box->pack_start(*divider(), false, false);
    box->pack_start(*sectionHeading(t.locationZonesHeading(), "location-zones-heading"), false,
                    false);
    for (const LocationZone& zone : zones) {
        // The zone id makes the widget names unique: id "a" gives the row "location-zone-a" and
        // the button "location-zone-a-delete".
        const std::string key = "location-zone-" + zone.id;
        auto* remove = Gtk::make_managed<Gtk::Button>();
        remove->set_name(key + "-delete");
        remove->set_relief(Gtk::RELIEF_NONE);
        remove->set_image_from_icon_name("user-trash-symbolic", Gtk::ICON_SIZE_BUTTON);
        remove->set_tooltip_text(t.locationDeleteZone());
        // The id and the actions are copied into the handler, because a click comes after this
        // function and its reference parameters are gone.
        remove->signal_clicked().connect([actions, id = zone.id] { actions.remove(id); });
        box->pack_start(
            *tileRow(key, zone.inside == true ? "go-home-symbolic" : "mark-location-symbolic",
                     zone.label, zoneRadiusText(t, zone.radiusM), remove),
            false, false);
    }
    // With 19 zones the button still works; from 20 on it is insensitive and carries the limit
    // text instead.
    const bool full = zones.size() >= kZoneLimit;
    auto* add = tileButton("location-add-zone", "list-add-symbolic", t.locationAddZone(),
                           full ? std::optional(t.locationZoneLimit()) : std::nullopt);
    add->set_sensitive(!full);
    add->signal_clicked().connect([actions] { actions.add(); });
    box->pack_start(*add, false, false);
    return box;
}

namespace {

// Takes both parameters by value so that they live in the coroutine frame while the dialog is
// open. The answer is read only after the press, so it holds the last edits. Any result other than
// "save", an empty one included, gives no answer.
async::Future<std::optional<ZoneAnswer>> answerOf(async::Future<std::optional<std::string>> asking,
                                                  std::shared_ptr<ZoneAnswer> answer) {
    const std::optional<std::string> pressed = co_await asking;
    if (pressed != std::optional<std::string>("save")) co_return std::nullopt;
    co_return *answer;
}

}  // namespace

async::Future<std::optional<ZoneAnswer>> askZone(Gtk::Window& parent, l10n::AppLocalizations t) {
    // Shared by the signal handlers and answerOf, since this function returns while the dialog is
    // still open. An untouched slider leaves the default radius of 200 in place.
    auto answer = std::make_shared<ZoneAnswer>();
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
    content->set_border_width(16);
    auto* nameLabel = ui::makeLabel(t.locationZoneName(), ui::TextStyle::label);
    nameLabel->set_xalign(0);
    content->pack_start(*nameLabel, false, false);
    auto* entry = Gtk::make_managed<Gtk::Entry>();
    entry->set_name("location-zone-label");
    entry->set_max_length(kZoneLabelMax);
    entry->set_activates_default(true);
    entry->signal_changed().connect([answer, entry] { answer->label = entry->get_text(); });
    content->pack_start(*entry, false, false);
    auto* radius = ui::makeLabel(zoneRadiusText(t, kZoneRadiusStart), ui::TextStyle::body,
                                 "location-zone-radius");
    radius->set_xalign(0);
    content->pack_start(*radius, false, false);
    auto* scale = Gtk::make_managed<Gtk::Scale>(
        Gtk::Adjustment::create(kZoneRadiusStart, kZoneRadiusMin, kZoneRadiusMax, kZoneRadiusStep,
                                kZoneRadiusStep, 0),
        Gtk::ORIENTATION_HORIZONTAL);
    scale->set_name("location-zone-slider");
    scale->set_draw_value(false);
    scale->set_digits(0);
    scale->set_size_request(320, -1);
    scale->signal_value_changed().connect([answer, scale, radius, t] {
        // Snapped to whole steps of 50 m.
        const double snapped =
            kZoneRadiusMin +
            std::round((scale->get_value() - kZoneRadiusMin) / kZoneRadiusStep) * kZoneRadiusStep;
        // A value of 330 gives 180 / 50 = 3.6, rounded to 4 steps, so 350. Setting that emits the
        // signal again, and the nested call finds 350 equal and stores it; the return keeps the
        // outer call from doing the same work twice. The exact comparison ends the recursion
        // because these whole numbers are exact in a double.
        if (snapped != scale->get_value()) {
            scale->set_value(snapped);
            return;
        }
        answer->radiusM = snapped;
        radius->set_text(zoneRadiusText(t, snapped));
    });
    content->pack_start(*scale, false, false);
    auto asking = ui::showDialog(parent, {"location-zone-dialog",
                                          t.locationAddZone(),
                                          content,
                                          {{t.locationNotNow(), "no", "location-zone-cancel"},
                                           {t.locationContinue(), "save", "location-zone-save"}},
                                          420,
                                          -1});
    // Focus can only be taken inside a window, so this follows showDialog, which receives the
    // content.
    entry->grab_focus();
    return answerOf(asking, answer);
}

}  // namespace velmarin::location
