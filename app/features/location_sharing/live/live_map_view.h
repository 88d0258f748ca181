// The live map screen: the map of who shares, the notices, the list and
// the one button that starts or stops this device's share; and its two
// start sheets.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>

#include "app/features/location_sharing/live/live_map_screen.h"
#include "app/l10n/app_localizations.h"
#include "app/providers/app_lifecycle.h"
#include "app/theme/velmarin_tokens.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::map {
class NativeMapController;
class VelmarinMap;
}  // namespace velmarin::map

namespace velmarin::sharing {

// "How exactly?": "live-precise" or "live-approximate"; dismissed is none.
async::Future<std::optional<models::PlacePrecision>> choosePrecision(ui::ViewHost& host,
                                                                     l10n::AppLocalizations texts);

// Dense rows of who shares, or the muted line that nobody does.
class LiveShareList : public Gtk::Box {
public:
    LiveShareList(const LiveShareViewState& state, jsonkit::DateTime now,
                  const l10n::AppLocalizations& texts, const theme::VelmarinTokens& tokens);
};

// Widget names: "live-map-screen", "live-map", "live-map-notices",
// "live-map-battery", "live-map-ended", "live-share-list", "live-stop",
// "live-start".
class LiveMapScreen : public Gtk::Box {
public:
    LiveMapScreen(std::shared_ptr<state::ProviderContainer> container, ui::ViewHost& host,
                  l10n::AppLocalizations texts, theme::VelmarinTokens tokens,
                  std::string conversationId);
    ~LiveMapScreen() override;

    map::VelmarinMap* mapView() const { return map_; }
    const LiveCamera& camera() const { return camera_; }

private:
    LiveShareViewState current() const;
    std::shared_ptr<LiveShareController> controller() const;
    jsonkit::DateTime now() const;
    void update();
    void drawOn(map::NativeMapController* controller);
    void scheduleRefresh(const LiveShareViewState& state);
    void hidden();
    static async::Future<void> startFlow(LiveMapScreen* self, std::shared_ptr<bool> alive);

    std::shared_ptr<state::ProviderContainer> container_;
    ui::ViewHost& host_;
    l10n::AppLocalizations texts_;
    theme::VelmarinTokens tokens_;
    std::string conversationId_;
    std::shared_ptr<async::Clock> clock_;
    map::VelmarinMap* map_ = nullptr;
    Gtk::Box notices_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Box list_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Box action_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Button* start_ = nullptr;
    Gtk::Button* stop_ = nullptr;
    LiveCamera camera_;
    state::ProviderSubscription watching_;
    state::ProviderSubscription conversations_;
    std::shared_ptr<startup::AppLifecycleController> lifecycle_;
    std::uint64_t lifecycleListener_ = 0;
    async::Timer refresh_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmarin::sharing
