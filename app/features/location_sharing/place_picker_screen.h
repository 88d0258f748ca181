// "Send a place": a point picked on the map, by search or from the saved
// places, sent into one conversation.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/features/location_sharing/place_search.h"
#include "app/features/map/map_platform.h"
#include "app/l10n/app_localizations.h"
#include "app/theme/velmarin_tokens.h"
#include "toolkit/state/providers.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::map {
// Declares a screen that keeps one map camera and at most one selected place, and sends a place
// built from them. Its entry, list and map report into cameraIdle, pick and the private methods,
// which change the state fields and then redraw the part that depends on them.
class VelmarinMap;
}

namespace velmarin::sharing {

// A picked result stays selected while the map centre is within this.
inline constexpr double kKeepSelectionMetres = 25;

class PlacePickerScreen : public Gtk::Box {
public:
    PlacePickerScreen(std::shared_ptr<state::ProviderContainer> container, ui::ViewHost& host,
                      l10n::AppLocalizations texts, theme::VelmarinTokens tokens,
                      std::string conversationId, std::function<void()> close);
    ~PlacePickerScreen() override;

    // The map's camera came to rest.
    void cameraIdle(const map::MapCamera& camera);
    void pick(const PlaceResult& result);
    const std::optional<PlaceResult>& selected() const { return selected_; }
    const map::MapCamera& lastCamera() const { return camera_; }

private:
    void search();
    void showResults();
    void showSelection();
    void setBusy(bool busy);
    // Static, with self passed in, because the coroutine can outlive the screen; self may be used
    // after a wait only while *alive is true.
    static async::Future<void> runSearch(PlacePickerScreen* self, std::shared_ptr<bool> alive,
                                         std::string text, std::optional<map::MapCamera> camera);
    static async::Future<void> choose(PlacePickerScreen* self, std::shared_ptr<bool> alive);

    std::shared_ptr<state::ProviderContainer> container_;
    ui::ViewHost& host_;
    l10n::AppLocalizations texts_;
    theme::VelmarinTokens tokens_;
    std::string conversationId_;
    std::function<void()> close_;
    Gtk::Entry search_;
    Gtk::Box results_{Gtk::ORIENTATION_VERTICAL, 2};
    Gtk::Label selection_;
    Gtk::Button* choose_ = nullptr;
    map::VelmarinMap* map_ = nullptr;
    // Latitude, longitude and zoom, in that order.
    map::MapCamera camera_{50.0, 10.0, 3.0};
    // No value means there is no search result to show; an empty list means the search found
    // nothing.
    std::optional<std::vector<PlaceResult>> found_;
    bool unavailable_ = false;
    bool busy_ = false;
    std::optional<PlaceResult> selected_;
    // Declared after the widgets and found_, so it is destroyed before them.
    state::ProviderSubscription saved_;
    // Set to false by the destructor and shared with the running coroutines.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmarin::sharing
