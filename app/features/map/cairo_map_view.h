// The map view on the desktop: a drawing area that paints the native map
// side's raster tiles with Cairo, pans by dragging, zooms with the wheel,
// animates camera changes on the Clock and draws shapes and one marker. It
// answers its own channel "co.velmarin.chat/map/view/<n>" and sends its
// events on "<channel>/events".
#pragma once

#include <gtkmm.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/data/map_native/map_native.h"
#include "app/features/map/map_platform.h"
#include "toolkit/async/clock.h"

namespace velmarin::map {

inline constexpr double kMinZoom = 0;
inline constexpr double kMaxZoom = 19;
inline constexpr auto kCameraAnimation = std::chrono::milliseconds(300);

class CairoMapView : public Gtk::DrawingArea {
public:
    CairoMapView(channels::Channels& channels,
                 std::shared_ptr<platform::map_native::MapNative> native,
                 std::shared_ptr<async::Clock> clock, MapCamera initial);
    ~CairoMapView() override;

    const std::string& channel() const { return channel_; }
    const MapCamera& camera() const { return camera_; }
    // Moves the camera, over kCameraAnimation when `animate`.
    void moveCamera(MapCamera target, bool animate);
    void setShapes(std::vector<MapShape> shapes);
    void setMarker(double lat, double lon);
    // Pans by a screen offset (as a drag does) and zooms by steps around a
    // point of the view (as the wheel does).
    void panBy(double dx, double dy);
    // A drag with the first button, as the pointer events drive it; its end
    // reports the camera idle.
    void beginDrag(double x, double y);
    void dragTo(double x, double y);
    void endDrag();
    void zoomAround(double steps, double x, double y);
    // Visible tiles not drawn at their own zoom yet (0: the map is loaded).
    int missingTiles() const { return missing_; }

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    bool on_button_press_event(GdkEventButton* event) override;
    bool on_button_release_event(GdkEventButton* event) override;
    bool on_motion_notify_event(GdkEventMotion* event) override;
    bool on_scroll_event(GdkEventScroll* event) override;

private:
    struct Tile {
        platform::map_native::Surface surface;
        uint64_t used = 0;
    };
    channels::Value handle(const std::string& method, const channels::Value& args);
    void send(const channels::Value& event);
    void fetch(const platform::map_native::TileId& id);
    const Tile* find(const platform::map_native::TileId& id);
    void paintTiles(cairo_t* cr, int width, int height);
    void paintShapes(cairo_t* cr, int width, int height);
    void cameraIdle();

    channels::Channels& channels_;
    std::shared_ptr<platform::map_native::MapNative> native_;
    std::shared_ptr<async::Clock> clock_;
    std::string channel_;
    MapCamera camera_;
    std::vector<MapShape> shapes_;
    std::optional<std::pair<double, double>> marker_;
    std::map<platform::map_native::TileId, Tile> tiles_;
    std::set<platform::map_native::TileId> pending_;
    uint64_t useClock_ = 0;
    int missing_ = -1;
    bool loadedSent_ = false;
    bool offlineSent_ = false;
    std::optional<std::pair<double, double>> dragFrom_;
    bool dragged_ = false;
    async::Timer animation_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmarin::map
