/*
 * Lets the user point at a place by search, from the saved places or by moving the map, and sends
 * it into one conversation. runSearch fills found_ and unavailable_, from which showResults
 * rebuilds the list; a tapped row goes to pick, which sets selected_ and moves the map. cameraIdle
 * follows the map and drops the selection once the centre has left it. choose turns the selection,
 * or else the map centre, into a prepared block and hands it to the preview. The coroutines share
 * alive_ with the screen and test it after waiting, before they use self again.
 */
#include "app/features/location_sharing/place_picker_screen.h"

#include "app/features/location_sharing/maps_saved_places.h"
#include "app/features/location_sharing/place_preview_sheet.h"
#include "app/features/map/map_session_notifier.h"
#include "app/features/map/map_views.h"
#include "toolkit/ui/style.h"

namespace velmarin::sharing {
namespace {

// Above kFocusZoom, so once the map has come to rest on a picked place the next search carries a
// focus near it.
constexpr double kResultZoom = 16;
// From this zoom on a search carries the camera as its focus. The starting camera has zoom 3, so a
// search made before zooming in has none.
constexpr double kFocusZoom = 8;

Gtk::Label* note(const std::string& text, const std::string& name) {
    auto* label = ui::makeLabel(text, ui::TextStyle::bodyMuted, name);
    label->set_xalign(0);
    label->set_margin_start(16);
    label->set_margin_top(8);
    label->set_margin_bottom(8);
    return label;
}

// An icon, a title and the lines under it, as one tappable row.
Gtk::Button* row(const char* iconName, const std::string& title,
                 const std::vector<std::string>& lines, const std::string& name) {
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_name(name);
    button->set_relief(Gtk::RELIEF_NONE);
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name(iconName, Gtk::ICON_SIZE_BUTTON);
    icon->set_valign(Gtk::ALIGN_START);
    box->pack_start(*icon, false, false);
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    // The title label is named after its row: "place-result-0" holds "place-result-0-title".
    auto* head = ui::makeLabel(title, ui::TextStyle::body, name + "-title");
    head->set_xalign(0);
    head->set_ellipsize(Pango::ELLIPSIZE_END);
    column->pack_start(*head, false, false);
    for (const std::string& text : lines) {
        auto* sub = ui::makeLabel(text, ui::TextStyle::caption);
        sub->set_xalign(0);
        sub->set_ellipsize(Pango::ELLIPSIZE_END);
        column->pack_start(*sub, false, false);
    }
    box->pack_start(*column, true, true);
    button->add(*box);
    return button;
}

}  // namespace

// The body works on the members, since container, conversationId and close have been moved from by
// then.
PlacePickerScreen::PlacePickerScreen(std::shared_ptr<state::ProviderContainer> container,
                                     ui::ViewHost& host, l10n::AppLocalizations texts,
                                     theme::VelmarinTokens tokens, std::string conversationId,
                                     std::function<void()> close)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      container_(std::move(container)),
      host_(host),
      texts_(texts),
      tokens_(tokens),
      conversationId_(std::move(conversationId)),
      close_(std::move(close)) {
    set_name("place-picker-screen");
    pack_start(*Gtk::make_managed<ui::AppBar>(texts_.placePickerTitle()), false, false);

    search_.set_name("place-search");
    search_.set_placeholder_text(texts_.placeSearchHint());
    search_.set_icon_from_icon_name("system-search-symbolic");
    search_.set_margin_start(12);
    search_.set_margin_end(12);
    search_.set_margin_top(8);
    search_.set_input_purpose(Gtk::INPUT_PURPOSE_FREE_FORM);
    // A search starts on Enter, not while the text is being typed.
    search_.signal_activate().connect([this] { search(); });
    pack_start(search_, false, false);
    results_.set_name("place-results");
    pack_start(results_, false, false);

    // camera_ gives the map its starting position; from then on the idle callback brings it up to
    // date.
    map_ = Gtk::make_managed<map::VelmarinMap>(
        *container_, texts_, camera_, [](map::NativeMapController&) {},
        [this](const map::MapCamera& camera) { cameraIdle(camera); });
    map_->set_name("place-picker-map");
    pack_start(*map_, true, true);

    auto* bottom = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    bottom->set_name("place-picker-bottom");
    bottom->set_border_width(12);
    selection_.set_name("place-picker-selection");
    selection_.set_xalign(0);
    selection_.set_line_wrap(true);
    bottom->pack_start(selection_, true, true);
    choose_ = ui::makeButton(texts_.placeChoose(), ui::ButtonStyle::filled, "place-choose");
    // The coroutine takes its own share of alive_, so it can still read the flag when the screen
    // is gone.
    choose_->signal_clicked().connect(
        [this] { async::detach(choose(this, alive_), "choose place"); });
    bottom->pack_end(*choose_, false, false);
    pack_end(*bottom, false, false);

    // The saved places may arrive or change after the screen is built, and the list is then
    // rebuilt. The direct call below covers what is already there.
    saved_ = container_->listen(mapsSavedPlacesProvider,
                                [this](const auto*, const auto&) { showResults(); });
    showResults();
    showSelection();
    show_all();
}

// Tells coroutines that are still waiting not to touch self; their share of the pointer keeps the
// flag itself in memory.
PlacePickerScreen::~PlacePickerScreen() {
    *alive_ = false;
}

// Clears the last outcome before asking, so an old result list or failure note does not stand
// beside the new text; the saved places show while the answer is awaited.
void PlacePickerScreen::search() {
    unavailable_ = false;
    found_.reset();
    showResults();
    std::optional<map::MapCamera> focus;
    if (camera_.zoom >= kFocusZoom) focus = camera_;
    async::detach(runSearch(this, alive_, search_.get_text(), focus), "place search");
}

async::Future<void> PlacePickerScreen::runSearch(PlacePickerScreen* self,
                                                 std::shared_ptr<bool> alive, std::string text,
                                                 std::optional<map::MapCamera> camera) {
    // Every app language except English searches as German.
    const std::string lang = self->texts_.language() == l10n::Language::en ? "en" : "de";
    std::optional<std::vector<PlaceResult>> results;
    // A failed search leaves results without a value, which alone would read as "no search made",
    // so the failure is kept separately.
    bool failed = false;
    try {
        auto searching =
            searchPlaces(self->container_->read(map::mapPlatformProvider), text, lang, camera);
        results = co_await searching;
    } catch (const PlaceSearchFailed&) {
        failed = true;
    }
    // The answer can come after the screen was closed. Both outcome fields are set only past this
    // test, and together, so that showResults sees a matching pair.
    if (!*alive) co_return;
    self->found_ = std::move(results);
    self->unavailable_ = failed;
    self->showResults();
}

// Draws one of four states. unavailable_ must be tested first: after a failure found_ has no value
// either, and the saved places would appear in place of the note.
void PlacePickerScreen::showResults() {
    // get_children returns a vector of its own, so removing a child does not disturb the loop.
    for (Gtk::Widget* child : results_.get_children())
        results_.remove(*child);
    if (unavailable_) {
        results_.pack_start(*note(texts_.placeSearchUnavailable(), "place-search-unavailable"),
                            false, false);
    } else if (!found_) {
        const auto& saved = container_->read(mapsSavedPlacesProvider);
        if (saved.hasValue() && !saved.value().empty()) {
            auto* heading = ui::makeLabel(texts_.placeSavedHeading(), ui::TextStyle::caption,
                                          "place-saved-heading");
            heading->set_xalign(0);
            heading->set_margin_start(16);
            heading->set_margin_top(8);
            results_.pack_start(*heading, false, false);
            auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
            scroller->set_name("maps-saved-places");
            scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
            // Up to this height the list is as tall as its rows; beyond it the rows scroll, which
            // leaves room for the map below.
            scroller->set_max_content_height(180);
            scroller->set_propagate_natural_height(true);
            auto* list = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
            int i = 0;
            for (const MapsSavedPlace& place : saved.value()) {
                auto* r = row("user-bookmarks-symbolic", place.name, {},
                              "maps-saved-place-" + std::to_string(i++));
                // The handler holds its own copy of the place, as the provider's list can change
                // later.
                r->signal_clicked().connect([this, place] {
                    // Address and credit stay empty for a saved place, so choose will fall back to
                    // kOsmCredit.
                    pick({place.name, std::nullopt, place.lat, place.lon, {}});
                });
                list->pack_start(*r, false, false);
            }
            scroller->add(*list);
            results_.pack_start(*scroller, false, false);
        }
    } else if (found_->empty()) {
        results_.pack_start(*note(texts_.placeNothingFound(), "place-nothing-found"), false, false);
    } else {
        int i = 0;
        for (const PlaceResult& result : *found_) {
            std::vector<std::string> lines;
            if (result.address) lines.push_back(*result.address);
            if (result.credit) lines.push_back(*result.credit);
            auto* r = row("mark-location-symbolic", result.name, lines,
                          "place-result-" + std::to_string(i++));
            r->signal_clicked().connect([this, result] { pick(result); });
            results_.pack_start(*r, false, false);
        }
    }
    results_.show_all();
}

// Makes the result the selection and empties found_, which brings the saved places back. The
// camera is sent to the result's own point, so when it rests there cameraIdle measures less than
// kKeepSelectionMetres and the selection stays.
void PlacePickerScreen::pick(const PlaceResult& result) {
    if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) window->unset_focus();
    selected_ = result;
    found_.reset();
    showResults();
    showSelection();
    // Without a controller the selection is still made, but the map stays where it is.
    if (map_ && map_->controller()) {
        async::detach(
            map_->controller()->setCamera({result.latitude, result.longitude, kResultZoom}),
            "place camera");
    }
}

void PlacePickerScreen::cameraIdle(const map::MapCamera& camera) {
    camera_ = camera;
    if (selected_ && metresBetween(camera.lat, camera.lon, selected_->latitude,
                                   selected_->longitude) > kKeepSelectionMetres) {
        selected_.reset();
        showSelection();
    }
}

void PlacePickerScreen::showSelection() {
    if (selected_) {
        selection_.set_text(selected_->name);
        ui::applyTextStyle(selection_, ui::TextStyle::body);
    } else {
        selection_.set_text(texts_.placePickerHint());
        ui::applyTextStyle(selection_, ui::TextStyle::bodyMuted);
    }
}

void PlacePickerScreen::setBusy(bool busy) {
    busy_ = busy;
    choose_->set_sensitive(!busy);
}

async::Future<void> PlacePickerScreen::choose(PlacePickerScreen* self,
                                              std::shared_ptr<bool> alive) {
    // camera_ is only as fresh as the last rest, so the map is asked for its present camera;
    // camera_ serves when there is no controller or no answer.
    map::MapCamera camera = self->camera_;
    if (self->map_ && self->map_->controller()) {
        auto asking = self->map_->controller()->camera();
        if (auto current = co_await asking) camera = *current;
        if (!*alive) co_return;
    }
    self->setBusy(true);
    // Read after the wait above, so a selection dropped meanwhile no longer counts. Name, address,
    // credit and point all come from this one copy: with a selection, its exact point is sent even
    // if the centre lies 20 m beside it.
    const std::optional<PlaceResult> selected = self->selected_;
    models::PlaceBlock::Extras extras;
    extras.name = selected ? selected->name : self->texts_.placeDroppedPin();
    if (selected) extras.address = selected->address;
    extras.credit = selected && selected->credit ? *selected->credit : std::string(kOsmCredit);
    auto preparing = preparePlace(
        self->container_->read(map::mapPlatformProvider),
        selected ? selected->latitude : camera.lat, selected ? selected->longitude : camera.lon,
        selected ? models::PlaceOrigin::search : models::PlaceOrigin::pin, extras);
    const PreparedPlace prepared = co_await preparing;
    if (!*alive) co_return;
    // The button works again before the preview opens, so a dismissed preview leaves the screen
    // ready for another choice.
    self->setBusy(false);

    auto sending = previewAndSend(self->host_, self->texts_, self->tokens_, self->container_,
                                  self->conversationId_, prepared, alive);
    const bool sent = co_await sending;
    // *alive is tested before self->close_ because the sheet and the send can outlast the screen.
    // A dismissed or failed send keeps the screen open.
    if (sent && *alive && self->close_) self->close_();
}

}  // namespace velmarin::sharing
