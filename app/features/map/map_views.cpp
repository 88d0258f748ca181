/*
 * Draws the map and the widgets around it from provider state. VelmarinMap and MapStorageTile each
 * listen to a provider and funnel changes into a rebuild method that reads the current value
 * again, so what is shown follows from state and not from the order of events. VelmarinMap creates
 * the native view and its controller as a pair when the session becomes ready, takes both down
 * when it is not, and feeds view events back through the showingCacheOnly_ flag. Sheets open on
 * the nearest ViewHost above the widget that asks for them.
 */
#include "app/features/map/map_views.h"

#include <fmt/format.h>

#include "app/features/location/location_tiles.h"
#include "app/features/map/map_cache_cap.h"
#include "app/features/map/map_providers.h"
#include "app/features/map/map_session_notifier.h"
#include "app/theme/velmarin_tokens.h"
#include "toolkit/async/microtask.h"
#include "toolkit/ui/style.h"

namespace velmarin::map {

namespace {

// CSS wants a point whatever the locale (GTK refuses "0,50").
std::string css(theme::Color c, double alpha = 1.0) {
    // fmt ignores the locale here, so an alpha of 0.85 is written "0.85" even where the decimal
    // sign is a comma.
    return fmt::format("rgba({},{},{},{:.2f})", c.r, c.g, c.b, alpha);
}

// Styles one widget with its own rules, over the screen's theme.
void styleWith(Gtk::Widget& widget, const std::string& rules) {
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(rules);
    widget.get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// Begins with the widget itself and climbs the parents; null means the widget is not inside a
// ViewHost, and callers then open nothing.
ui::ViewHost* hostOf(Gtk::Widget& widget) {
    for (Gtk::Widget* w = &widget; w; w = w->get_parent())
        if (auto* host = dynamic_cast<ui::ViewHost*>(w)) return host;
    return nullptr;
}

const theme::VelmarinTokens& lightTokens() {
    return theme::VelmarinTokens::light();
}

}  // namespace

// The pointer may be null: VelmarinMap::rebuild tests it before it makes a view.
const state::Provider<std::shared_ptr<platform::map_native::MapNative>> mapNativeProvider(
    [](state::Ref&) { return platform::map_native::mapNative(); }, {"mapNative"});

MapConditionBanner::MapConditionBanner(l10n::AppLocalizations texts)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), texts_(texts) {
    set_name("map-condition-banner");
    // A parent's show_all skips this box, so it stays hidden until setCondition has a text. The
    // same call would skip the label too, hence its own show() below.
    set_no_show_all(true);
    label_.set_name("map-condition-text");
    label_.set_xalign(0);
    label_.set_line_wrap(true);
    label_.get_style_context()->add_class(ui::cssClass(ui::TextStyle::body));
    label_.show();
    pack_start(label_, true, true);
    const auto& t = lightTokens();
    styleWith(*this, "box { background-color: " + css(t.card) + "; border-top: 1px solid " +
                         css(t.divider) + "; padding: 10px 16px; }");
    styleWith(label_, "label { color: " + css(t.text) + "; }");
    get_accessible()->set_role(Atk::ROLE_NOTIFICATION);
}

// Compares with the old condition before storing the new one. VelmarinMap calls this on each
// rebuild that is not hidden, often with an unchanged condition; then the text is set again but
// not read out.
void MapConditionBanner::setCondition(std::optional<MapCondition> condition) {
    const bool changed = condition != condition_;
    condition_ = condition;
    const auto text = condition
                          ? mapConditionMessage(*condition, texts_.language() == l10n::Language::en)
                          : std::nullopt;
    if (!text) {
        hide();
        return;
    }
    label_.set_text(std::string(*text));
    show();
    // A live region: a change of condition is read out.
    if (changed) ui::announce(*this, std::string(*text));
}

// Returns a managed widget without a parent, so the caller has to put it into a container that
// takes ownership.
Gtk::Widget* CreditsSheet::content(const MapCredits& credits, const l10n::AppLocalizations& texts) {
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_name("map-credits-sheet");
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller->set_min_content_height(360);
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
    column->set_border_width(16);
    auto* title =
        ui::makeLabel(texts.mapCreditsTitle(), ui::TextStyle::headline, "map-credits-title");
    title->set_xalign(0);
    column->pack_start(*title, false, false);
    if (credits.builtIn) {
        auto* note = ui::makeLabel(texts.mapCreditsBuiltInNote(), ui::TextStyle::bodyMuted,
                                   "map-credits-note");
        note->set_xalign(0);
        note->set_line_wrap(true);
        column->pack_start(*note, false, false);
    }
    // Sections and lines are counted from zero for the widget names: the third line of the second
    // section is "map-credits-section-1-line-2".
    int index = 0;
    for (const MapCreditSection& section : credits.sections) {
        const std::string key = "map-credits-section-" + std::to_string(index++);
        auto* heading = ui::makeLabel(section.title, ui::TextStyle::title, key);
        heading->set_xalign(0);
        heading->set_margin_top(16);
        column->pack_start(*heading, false, false);
        int line = 0;
        for (const std::string& text : section.lines) {
            auto* label =
                ui::makeLabel(text, ui::TextStyle::body, key + "-line-" + std::to_string(line++));
            label->set_xalign(0);
            label->set_line_wrap(true);
            label->set_selectable(true);
            column->pack_start(*label, false, false);
        }
    }
    scroller->add(*column);
    scroller->show_all();
    return scroller;
}

void CreditsSheet::show(Gtk::Widget& anchor, state::ProviderContainer& container,
                        const l10n::AppLocalizations& texts) {
    ui::ViewHost* host = hostOf(anchor);
    // Returning before anything is created means no subscription is left behind without a sheet to
    // close it.
    if (!host) return;
    // The entry lives while the sheet is open.
    auto watching = std::make_shared<state::ProviderSubscription>();
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    auto fill = [content, texts](const state::AsyncValue<MapCredits>& value) {
        // get_children returns its own list, so taking children out does not disturb the loop.
        for (Gtk::Widget* child : content->get_children())
            content->remove(*child);
        // The error is tested first, so a failed read shows the built-in credits whatever value
        // might be held beside the error.
        const MapCredits* credits = value.hasError() ? nullptr : value.valueOrNull();
        content->pack_start(
            *CreditsSheet::content(credits ? *credits : MapCredits::builtInCredits(), texts), true,
            true);
        content->show_all();
    };
    *watching = container.listen(
        mapCreditsProvider,
        [fill](const state::AsyncValue<MapCredits>*, const state::AsyncValue<MapCredits>& next) {
            fill(next);
        },
        true);
    auto closing = host->showBottomSheet(*content, "map-credits");
    // The future and the subscription are passed as arguments, not captured: the lambda object is
    // gone after this statement, while a coroutine's parameters live in its frame. Closing the
    // subscription after the sheet matters because fill holds a bare pointer to the sheet's
    // content.
    async::detach(
        [](async::Future<std::optional<std::string>> closing,
           std::shared_ptr<state::ProviderSubscription> watching) -> async::Future<void> {
            co_await closing;
            watching->close();
        }(std::move(closing), watching),
        "map credits sheet");
}

MapAttribution::MapAttribution(state::ProviderContainer& container, l10n::AppLocalizations texts) {
    set_name("map-attribution");
    set_relief(Gtk::RELIEF_NONE);
    auto* label =
        ui::makeLabel(texts.mapAttribution(), ui::TextStyle::caption, "map-attribution-text");
    add(*label);
    const auto& t = lightTokens();
    // The background image is cleared because a theme's button image would be painted over the
    // colour. With an alpha of 0.85 the map shows through a little.
    styleWith(*this, "button { background-image: none; background-color: " + css(t.card, 0.85) +
                         "; padding: 2px 6px; min-height: 0; border: none; border-radius: 4px; }");
    styleWith(*label, "label { color: " + css(t.text) + "; }");
    // Read out as one button; the visible text is not.
    get_accessible()->set_name(texts.mapCreditsButton());
    label->get_accessible()->set_role(Atk::ROLE_REDUNDANT_OBJECT);
    // Start and end alignment place the button in the lower corner of the overlay at the text's
    // starting side, 8 pixels from both edges.
    set_halign(Gtk::ALIGN_START);
    set_valign(Gtk::ALIGN_END);
    set_margin_start(8);
    set_margin_bottom(8);
    // The container is captured by reference and must outlive the button; the texts are captured
    // by value.
    signal_clicked().connect([this, &container, texts] {
        async::DrainOnExit drain;
        CreditsSheet::show(*this, container, texts);
    });
}

VelmarinMap::VelmarinMap(state::ProviderContainer& container, l10n::AppLocalizations texts,
                         MapCamera initialCamera, OnCreated onCreated, OnCameraIdle onCameraIdle)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      container_(container),
      texts_(texts),
      initial_(initialCamera),
      onCreated_(std::move(onCreated)),
      onCameraIdle_(std::move(onCameraIdle)),
      banner_(texts) {
    set_name("velmarin-map");
    // Visibility belongs to rebuild, which hides the widget when there is no session. A parent's
    // show_all must not undo that, so the children are shown one by one below.
    set_no_show_all(true);
    styleWith(*this, "box { background-color: " + css(lightTokens().ground) + "; }");
    area_.set_name("map-area");
    area_.set_hexpand(true);
    area_.set_vexpand(true);
    attribution_ = Gtk::make_managed<MapAttribution>(container_, texts_);
    area_.add_overlay(*attribution_);
    pack_start(area_, true, true);
    pack_start(banner_, false, false);
    area_.show();
    attribution_->show_all();
    // Subscribes last, since rebuild uses the area and the banner set up above.
    session_ = container_.listen(
        mapSessionProvider, [this](const auto*, const auto&) { rebuild(); }, true);
}

// The session goes first so that no rebuild can start during the teardown. The view is then taken
// out of the overlay while both still exist; the view_ member is destroyed afterwards.
VelmarinMap::~VelmarinMap() {
    session_.close();
    events_ = async::Subscription();
    if (controller_) controller_->dispose();
    if (view_) area_.remove();
}

// Sorts the session into three cases. A first load has no state, so it is neither absent nor
// ready, and the ground colour and attribution show without a banner. An error counts as absent
// and hides the widget. A ready session gets a view, unless one exists already.
void VelmarinMap::rebuild() {
    const state::AsyncValue<MapSessionState> value = container_.read(mapSessionProvider);
    const MapSessionState* state = value.hasError() ? nullptr : value.valueOrNull();
    const bool loading = value.isLoading() && !value.hasError();
    const bool absent = !loading && (!state || std::holds_alternative<MapSessionAbsent>(*state));
    const auto* ready = state ? std::get_if<MapSessionReady>(state) : nullptr;
    // view_ and controller_ are set and cleared together, so testing one is enough. Events stop
    // before the controller is disposed, and the view leaves the overlay before it is destroyed.
    // The flag is cleared so that the next view does not start with the old view's offline notice.
    if (!ready && view_) {
        events_ = async::Subscription();
        controller_->dispose();
        controller_.reset();
        area_.remove();
        view_.reset();
        showingCacheOnly_ = false;
    }
    if (absent) {
        hide();
        return;
    }
    // Stays empty while loading, which hides the banner; live hides it as well, because it has no
    // text.
    std::optional<MapCondition> condition;
    if (ready) {
        condition = showingCacheOnly_ ? MapCondition::cachedOnly : MapCondition::live;
    } else if (const auto* off = state ? std::get_if<MapSessionUnavailable>(state) : nullptr) {
        condition = off->cause == MapUnavailableCause::unreachable ? MapCondition::cachedOnly
                                                                   : MapCondition::unavailable;
    }
    banner_.setCondition(condition);
    if (ready && !view_) {
        std::shared_ptr<platform::map_native::MapNative> native =
            container_.read(mapNativeProvider);
        // Without a native side view_ stays empty, so the next rebuild tries again.
        if (native) {
            // The camera begins at initial_ each time: a view made after a lost session does not
            // return to where the user had moved the map.
            view_ = std::make_unique<CairoMapView>(native->channels(), native,
                                                   container_.read(mapClockProvider), initial_);
            area_.add(*view_);
            view_->show();
            // Needs the view first, because the controller talks on the view's own channel.
            controller_ =
                std::make_unique<NativeMapController>(native->channels(), view_->channel());
            events_ = controller_->events().listen([this](const MapViewEvent& e) { onEvent(e); });
            // Runs after the event subscription, so events caused by the callback's own calls are
            // heard. It runs again for each new view, and the reference it gets is good until that
            // view is taken down.
            if (onCreated_) onCreated_(*controller_);
        }
    }
    show();
}

void VelmarinMap::onEvent(const MapViewEvent& event) {
    if (const auto* idle = std::get_if<MapCameraIdle>(&event)) {
        if (onCameraIdle_) onCameraIdle_(idle->camera);
    } else if (std::holds_alternative<MapOffline>(event)) {
        // Repeated offline events rebuild again, but the banner sees an unchanged condition and
        // announces it once.
        showingCacheOnly_ = true;
        rebuild();
    } else if (showingCacheOnly_) {
        // What is left here is MapLoaded after an offline spell. While the map is live, MapLoaded
        // changes nothing and needs no rebuild.
        showingCacheOnly_ = false;
        rebuild();
    }
}

MapStorageTile::MapStorageTile(state::ProviderContainer& container, l10n::AppLocalizations texts)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), container_(container), texts_(texts) {
    set_name("settings-map-storage");
    set_no_show_all(true);
    offered_ = container_.listen(
        mapOfferedProvider, [this](const auto*, const auto&) { rebuild(); }, true);
}

// Builds the row anew each time. An error, or no value yet, counts as not offered.
void MapStorageTile::rebuild() {
    const auto offered = container_.read(mapOfferedProvider);
    const bool on = !offered.hasError() && offered.valueOrNull() && *offered.valueOrNull();
    for (Gtk::Widget* child : get_children())
        remove(*child);
    if (!on) {
        // Dropping the cap subscription together with its flag lets a later offer subscribe again.
        cap_.close();
        capWatched_ = false;
        hide();
        return;
    }
    // rebuild is also the cap listener's callback, so the flag keeps it from subscribing once more
    // on each run. It is set before listen for the same reason.
    if (!capWatched_) {
        capWatched_ = true;
        cap_ = container_.listen(
            mapCacheCapProvider, [this](const auto*, const auto&) { rebuild(); }, false);
    }
    const auto cap = container_.read(mapCacheCapProvider);
    // Until the stored cap has been read, the row shows the default.
    const int64_t bytes = cap.valueOrNull() ? *cap.valueOrNull() : kDefaultMapCacheCap;
    Gtk::Button* row = location::tileButton("settings-map-storage-row", "mark-location-symbolic",
                                            texts_.mapStorageTitle(),
                                            texts_.mapStorageSubtitle(formatMapCacheCap(bytes)));
    row->signal_clicked().connect([this] {
        async::DrainOnExit drain;
        openSheet();
    });
    pack_start(*row, false, false);
    row->show_all();
    show();
}

void MapStorageTile::openSheet() {
    ui::ViewHost* host = hostOf(*this);
    if (!host) return;
    const auto cap = container_.read(mapCacheCapProvider);
    const int64_t current = cap.valueOrNull() ? *cap.valueOrNull() : kDefaultMapCacheCap;
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
    content->set_name("map-storage-sheet");
    content->set_border_width(16);
    auto* text = ui::makeLabel(texts_.mapStorageExplanation(), ui::TextStyle::body,
                               "map-storage-explanation");
    text->set_xalign(0);
    text->set_line_wrap(true);
    text->set_max_width_chars(60);
    content->pack_start(*text, false, false);
    // The radios share this group, so activating one deactivates the others.
    Gtk::RadioButton::Group group;
    std::vector<Gtk::RadioButton*> radios;
    for (int64_t size : kMapCacheCaps) {
        auto* radio = Gtk::make_managed<Gtk::RadioButton>(group, formatMapCacheCap(size));
        radio->set_name("map-storage-size-" + std::to_string(size));
        radio->set_active(size == current);
        content->pack_start(*radio, false, false);
        radios.push_back(radio);
    }
    // Handlers are connected in a second loop because set_active above already emits toggled;
    // connected earlier, they would choose a cap and close the sheet while it is being built. The
    // index pairs each radio with its size, since both loops follow kMapCacheCaps.
    for (std::size_t i = 0; i < radios.size(); ++i) {
        Gtk::RadioButton* radio = radios[i];
        const int64_t size = kMapCacheCaps[i];
        radio->signal_toggled().connect([this, radio, size, host] {
            // One pick toggles two radios. Going from 100 MB to 250 MB fires for both, and the one
            // switched off stops here. Clicking the size already active toggles nothing, so the
            // sheet stays open.
            if (!radio->get_active()) return;
            async::DrainOnExit drain;
            // Not awaited: the sheet closes without waiting for the choice to be stored, and the
            // row is redrawn through the cap listener.
            async::detach(container_.read(mapCacheCapProvider.notifier())->choose(size),
                          "map cache cap");
            host->closeSheet(std::to_string(size));
        });
    }
    content->show_all();
    async::detach(host->showBottomSheet(*content, "map-storage"), "map storage sheet");
}

}  // namespace velmarin::map
