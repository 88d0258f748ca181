// The map's views: VelmarinMap (the Cairo map while the session is ready,
// its attribution and its condition banner), the credits sheet and the map
// storage row of the settings.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>

#include "app/features/map/cairo_map_view.h"
#include "app/features/map/map_credits.h"
#include "app/features/map/native_map_controller.h"
#include "app/features/map/sharing_level.h"
#include "app/l10n/app_localizations.h"
#include "toolkit/state/providers.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::map {

// The native map side the views draw from (the one installed at start-up).
extern const state::Provider<std::shared_ptr<platform::map_native::MapNative>> mapNativeProvider;

// Nothing for `live` or none; else the condition's text on the surface
// colour with a top border, announced when it changes.
class MapConditionBanner : public Gtk::Box {
public:
    explicit MapConditionBanner(l10n::AppLocalizations texts);
    void setCondition(std::optional<MapCondition> condition);
    std::optional<MapCondition> condition() const { return condition_; }

private:
    l10n::AppLocalizations texts_;
    Gtk::Label label_;
    std::optional<MapCondition> condition_;
};

struct CreditsSheet {
    // The sheet over the nearest ViewHost of `anchor` (nothing without one):
    // the credits the entry holds, the built-in ones while it loads or failed.
    static void show(Gtk::Widget& anchor, state::ProviderContainer& container,
                     const l10n::AppLocalizations& texts);
    // The sheet's content for these credits.
    static Gtk::Widget* content(const MapCredits& credits, const l10n::AppLocalizations& texts);
};

// "© OpenStreetMap contributors", one button "Map credits" for assistive
// technology; it opens the credits sheet.
class MapAttribution : public Gtk::Button {
public:
    MapAttribution(state::ProviderContainer& container, l10n::AppLocalizations texts);
};

class VelmarinMap : public Gtk::Box {
public:
    using OnCreated = std::function<void(NativeMapController&)>;
    using OnCameraIdle = std::function<void(const MapCamera&)>;
    VelmarinMap(state::ProviderContainer& container, l10n::AppLocalizations texts,
                MapCamera initialCamera, OnCreated onCreated = {}, OnCameraIdle onCameraIdle = {});
    ~VelmarinMap() override;

    bool showingCacheOnly() const { return showingCacheOnly_; }
    CairoMapView* mapView() const { return view_.get(); }
    NativeMapController* controller() const { return controller_.get(); }

private:
    void rebuild();
    void onEvent(const MapViewEvent& event);

    state::ProviderContainer& container_;
    l10n::AppLocalizations texts_;
    MapCamera initial_;
    OnCreated onCreated_;
    OnCameraIdle onCameraIdle_;
    Gtk::Overlay area_;
    MapConditionBanner banner_;
    Gtk::Button* attribution_ = nullptr;
    std::unique_ptr<CairoMapView> view_;
    std::unique_ptr<NativeMapController> controller_;
    async::Subscription events_;
    state::ProviderSubscription session_;
    bool showingCacheOnly_ = false;
};

// The settings row "settings-map-storage": nothing unless maps are offered;
// its sheet chooses one of the five cache caps.
class MapStorageTile : public Gtk::Box {
public:
    MapStorageTile(state::ProviderContainer& container, l10n::AppLocalizations texts);
    // Opens the sheet over the nearest ViewHost.
    void openSheet();

private:
    void rebuild();

    state::ProviderContainer& container_;
    l10n::AppLocalizations texts_;
    state::ProviderSubscription offered_, cap_;
    bool capWatched_ = false;
};

}  // namespace velmarin::map
