/*
 * Shows the place of one chat message on a map, with a row below that opens it in another app. The
 * screen keeps just the ids and looks the place up in the conversation's chat state, again on each
 * change of that state. `update()` compares the result with what is shown and rebuilds the body
 * only when the place differs. If the message or its place is gone, the body is left empty under
 * the unnamed title.
 */
#include "app/features/location_sharing/place_map_screen.h"

#include "app/features/map/map_views.h"
#include "app/providers/chat_state.h"
#include "app/services/geo_handoff/geo_handoff.h"
#include "toolkit/log/logger.h"

namespace velmarin::sharing {
namespace {

constexpr double kPlaceZoom = 16;

}  // namespace

// Answers with a copy of the message's first place block, so the result outlives a change of the
// chat state. An unknown id and a message without a place both give none.
std::optional<models::PlaceBlock> placeOfMessage(state::ProviderContainer& container,
                                                 const std::string& conversationId,
                                                 const std::string& messageId) {
    const auto& chat = container.read(providers::chatStateProvider(conversationId));
    for (const auto& message : *chat.messages) {
        if (message.id != messageId) continue;
        for (const auto& block : message.blocks) {
            if (const auto* place = block.as<models::PlaceBlock>()) return *place;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// `host` is kept by reference in the click handler, so it must outlive this row.
PlaceHandoff::PlaceHandoff(const models::PlaceBlock& place, ui::ViewHost& host,
                           const l10n::AppLocalizations& texts, Open open)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12) {
    set_name("place-handoff");
    set_border_width(12);
    auto* texts_column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    if (place.address()) {
        auto* address = ui::makeLabel(*place.address(), ui::TextStyle::body, "place-address");
        address->set_line_wrap(true);
        address->set_xalign(0);
        texts_column->pack_start(*address, false, false);
    }
    auto* note =
        ui::makeLabel(texts.placeHandoffNote(), ui::TextStyle::caption, "place-handoff-note");
    note->set_line_wrap(true);
    note->set_xalign(0);
    texts_column->pack_start(*note, false, false);
    texts_column->set_valign(Gtk::ALIGN_CENTER);
    pack_start(*texts_column, true, true);

    auto* button = ui::makeButton(texts.placeOpenElsewhere(), ui::ButtonStyle::outlined,
                                  "place-open-elsewhere");
    button->set_valign(Gtk::ALIGN_CENTER);
    // Must come before the handler below, which copies `open`: an empty one would throw when
    // called.
    if (!open) open = services::openPlaceInAnotherApp;
    // Name, coordinates and text are captured as copies, since `place` need not live until the
    // click.
    button->signal_clicked().connect([&host, open, name = place.name(), lat = place.lat(),
                                      lon = place.lon(), noApp = texts.placeNoApp()] {
        // False means that no app took the place, which the user learns from a snack bar. The
        // handler can't wait for it, so the future is detached.
        if (!open(name, lat, lon)) {
            ui::SnackBarSpec spec;
            spec.text = noApp;
            async::detach(host.showSnackBar(std::move(spec)), "place handoff message");
        }
    });
    pack_end(*button, false, false);
}

PlaceMapScreen::PlaceMapScreen(std::shared_ptr<state::ProviderContainer> container,
                               ui::ViewHost& host, l10n::AppLocalizations texts,
                               std::string conversationId, std::string messageId,
                               PlaceHandoff::Open open)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      container_(std::move(container)),
      host_(host),
      texts_(texts),
      conversationId_(std::move(conversationId)),
      messageId_(std::move(messageId)),
      open_(std::move(open)) {
    set_name("place-map-screen");
    bar_ = Gtk::make_managed<ui::AppBar>(texts_.placeUnnamed());
    pack_start(*bar_, false, false);
    pack_start(body_, true, true);
    // The bar and the body are in place by now, as `update()` sets the title and fills the body.
    // The direct call after this fills the screen without waiting for the next chat change.
    messages_ = container_->listen(
        providers::chatStateProvider(conversationId_),
        [this](const providers::ChatScreenState*, const providers::ChatScreenState&) { update(); });
    update();
    show_all();
}

PlaceMapScreen::~PlaceMapScreen() = default;

void PlaceMapScreen::update() {
    auto place = placeOfMessage(*container_, conversationId_, messageId_);
    // Chat state also changes for other reasons, such as a new message, and rebuilding then would
    // throw away the map and the user's view of it. On the first call with no place both sides are
    // empty, and the title from the constructor stands.
    if (place.has_value() == shown_.has_value() &&
        (!place || (place->lat() == shown_->lat() && place->lon() == shown_->lon() &&
                    place->name() == shown_->name() && place->address() == shown_->address()))) {
        return;
    }
    shown_ = place;
    // Ends the old map's subscription before that map is removed, because its handler holds a
    // reference to the map's controller.
    mapEvents_ = {};
    // `get_children()` returns its own list, so removing while looping is sound.
    for (Gtk::Widget* child : body_.get_children())
        body_.remove(*child);
    bar_->setTitle(place && place->name() ? *place->name() : texts_.placeUnnamed());
    if (!place) return;

    // Plain copies for the callbacks below, which run after the local `place` has gone.
    const double lat = place->lat(), lon = place->lon();
    auto* map = Gtk::make_managed<map::VelmarinMap>(
        *container_, texts_, map::MapCamera{lat, lon, kPlaceZoom},
        [this, lat, lon](map::NativeMapController& controller) {
            // The marker waits for the first drawn map.
            auto shared = std::make_shared<bool>(false);
            mapEvents_ = controller.events().listen(
                [&controller, shared, lat, lon](const map::MapViewEvent& event) {
                    // The flag lets a further MapLoaded pass without setting the marker again. It
                    // sits behind a shared pointer because the handler's captures are const.
                    if (*shared || !std::holds_alternative<map::MapLoaded>(event)) return;
                    *shared = true;
                    async::detach(controller.setMarker(lat, lon), "place marker");
                });
        });
    map->set_name("place-map");
    body_.pack_start(*map, true, true);
    // At the bottom also while the map view shows nothing (maps off).
    body_.pack_end(*Gtk::make_managed<PlaceHandoff>(*place, host_, texts_, open_), false, false);
    // Needed after later rebuilds: the constructor's `show_all()` doesn't reach widgets added
    // afterwards.
    body_.show_all();
}

}  // namespace velmarin::sharing
