/*
 * Runs a real CairoMapView in a GTK window against a loopback tile server and checks the pixels it
 * draws and the events it reports. MapWindow wires view, controller and event list together.
 * Animations follow the fixture's clock, which tests advance by hand, while fetching and drawing
 * need settle to keep the GTK loop turning.
 */
#include <gtest/gtest.h>

#include "app/data/map_native/tests/native_fixture.h"
#include "app/features/map/cairo_map_view.h"
#include "app/features/map/map_session.h"
#include "app/features/map/native_map_controller.h"
#include "app/features/tests/view_support.h"
#include "test_support/gtk_test_program.h"
#include "test_support/loopback_geo.h"
#include "test_support/loopback_host.h"
#include "test_support/test_support.h"

namespace velmarin::map {
namespace {

using async::waitFor;
using namespace std::chrono_literals;
namespace vt = features::viewtest;
namespace mn = platform::map_native;

using mn::testing::tileCentre;

// Members are destroyed in reverse order, so the subscription ends before the event list it fills,
// and the controller before the view.
struct MapWindow : mn::testing::GeoNative {
    MethodChannelMapPlatform platform{channels};
    Gtk::Window window;
    std::unique_ptr<CairoMapView> view;
    std::unique_ptr<NativeMapController> controller;
    std::vector<MapViewEvent> events;
    async::Subscription listening;

    explicit MapWindow(MapCamera initial, bool signedIn = true) {
        vt::lightTheme();
        if (signedIn) {
            // The cache key is set under the same profile id, "e1", that the session carries, and
            // both are in place before the view exists and starts to fetch.
            waitFor(platform.setCacheKey("e1"));
            waitFor(platform.setSession(
                MapSession("geo.alice.example", "map-token", clock->now() + 900s, "e1")));
        }
        view = std::make_unique<CairoMapView>(channels, native, clock, initial);
        controller = std::make_unique<NativeMapController>(channels, view->channel());
        listening =
            controller->events().listen([this](const MapViewEvent& e) { events.push_back(e); });
        window.set_default_size(640, 400);
        window.add(*view);
        window.show_all();
        vt::pump();
    }
    ~MapWindow() {
        // Takes the view out of the window while both are alive, since the view is owned by the
        // unique_ptr and not by the window.
        window.remove();
        controller->dispose();
    }
    // Works through the pending GTK events before each check; without that neither drawing nor
    // event delivery would move on.
    bool settle(const std::function<bool()>& done) {
        return test::spinUntil(
            [&] {
                while (Gtk::Main::events_pending())
                    Gtk::Main::iteration(false);
                return done();
            },
            5000);
    }
    // Just the argument's type matters: count(MapLoaded{}) counts the loaded events.
    int count(auto kind) {
        int n = 0;
        for (const auto& e : events)
            n += std::holds_alternative<decltype(kind)>(e);
        return n;
    }
    // The camera's position lies in the middle of the view, so with the camera on a tile's centre
    // this is that tile's colour.
    uint32_t centre() {
        return vt::pixelAt(*view, view->get_allocated_width() / 2,
                           view->get_allocated_height() / 2);
    }
};

TEST(CairoMapView, DrawsTheServedTilesAtTheCameraAndReportsLoaded) {
    MapWindow w(tileCentre(3, 4, 3));
    ASSERT_TRUE(w.settle([&] { return w.count(MapLoaded{}) == 1; }));
    EXPECT_EQ(w.view->missingTiles(), 0);
    EXPECT_EQ(w.centre(), test::drawnTileColour(3, 4, 3));
    EXPECT_EQ(w.count(MapOffline{}), 0);
    vt::saveShot(w.window, "map_tiles");
    for (const auto& bearer : w.fake.tileBearers)
        EXPECT_EQ(bearer, "Bearer map-token");
}

TEST(CairoMapView, SetCameraAnimatesOnTheClockThenReportsIdle) {
    MapWindow w(tileCentre(3, 4, 3));
    const MapCamera target = tileCentre(5, 10, 12);
    waitFor(w.controller->setCamera(target));
    // After 150 ms the zoom lies strictly between 3 and 5 and no idle event has come. A further
    // 200 ms completes the move, so idle marks the end of an animation and not its start.
    w.clock->advance(150ms);
    const MapCamera half = w.view->camera();
    EXPECT_GT(half.zoom, 3.0);
    EXPECT_LT(half.zoom, 5.0);
    EXPECT_EQ(w.count(MapCameraIdle{}), 0);
    w.clock->advance(200ms);
    ASSERT_TRUE(w.settle([&] { return w.count(MapCameraIdle{}) == 1; }));
    for (const auto& e : w.events)
        if (const auto* idle = std::get_if<MapCameraIdle>(&e)) {
            EXPECT_EQ(idle->camera.zoom, 5.0);
        }
    const auto cam = waitFor(w.controller->camera());
    ASSERT_TRUE(cam);
    EXPECT_NEAR(cam->lat, target.lat, 1e-9);
    EXPECT_NEAR(cam->lon, target.lon, 1e-9);
    EXPECT_EQ(cam->zoom, 5.0);
    ASSERT_TRUE(w.settle([&] { return w.view->missingTiles() == 0; }));
    EXPECT_EQ(w.centre(), test::drawnTileColour(5, 10, 12));
}

TEST(CairoMapView, DragPansWheelZoomsWithinZeroToNineteen) {
    MapWindow w(tileCentre(3, 4, 3));
    // Dragging by one tile to the left shows the tile to the east.
    w.view->beginDrag(400, 200);
    w.view->dragTo(300, 200);
    // From 400 to 144 is 256 pixels, one tile's width, so the centre goes from column 4 to column
    // 5. The two steps add up, and idle is reported when the drag ends, not at each step.
    w.view->dragTo(144, 200);
    EXPECT_EQ(w.count(MapCameraIdle{}), 0);
    w.view->endDrag();
    ASSERT_TRUE(
        w.settle([&] { return w.count(MapCameraIdle{}) == 1 && w.view->missingTiles() == 0; }));
    EXPECT_EQ(w.centre(), test::drawnTileColour(3, 5, 3));

    // The point is the middle of the 640 by 400 window, and one step takes zoom 3 to 4 once the
    // clock has passed the animation.
    w.view->zoomAround(1, 320, 200);
    w.clock->advance(400ms);
    EXPECT_EQ(w.view->camera().zoom, 4.0);
    // Without animation the camera can be read at once: 30 is held to 19 and -2 to 0.
    w.view->moveCamera({0, 0, 30}, false);
    EXPECT_EQ(w.view->camera().zoom, 19.0);
    w.view->moveCamera({0, 0, -2}, false);
    EXPECT_EQ(w.view->camera().zoom, 0.0);
}

TEST(CairoMapView, AFailedFetchReportsOfflineAndDrawsTheLowerZoomScaled) {
    MapWindow w(tileCentre(3, 4, 3));
    ASSERT_TRUE(w.settle([&] { return w.count(MapLoaded{}) == 1; }));
    w.fake.tilesDown = true;
    // Zoom 4 is not cached: its tiles come from zoom 3, scaled.
    w.view->moveCamera(tileCentre(4, 9, 7), false);
    ASSERT_TRUE(w.settle([&] { return w.count(MapOffline{}) == 1; }));
    EXPECT_EQ(w.centre(), test::drawnTileColour(3, 4, 3));
    vt::saveShot(w.window, "map_offline_scaled");
    w.fake.tilesDown = false;
    // A neighbouring tile is fetched once the server answers again; the second loaded event is
    // what lets VelmarinMap drop its notice.
    w.view->moveCamera(tileCentre(4, 9, 6), false);
    ASSERT_TRUE(w.settle([&] { return w.count(MapLoaded{}) == 2; }));
    EXPECT_EQ(w.count(MapOffline{}), 1);
}

TEST(CairoMapView, ShapesAndTheMarkerAreDrawn) {
    const MapCamera c = tileCentre(12, 2200, 1343);
    MapWindow w(c);
    ASSERT_TRUE(w.settle([&] { return w.count(MapLoaded{}) == 1; }));
    const uint32_t tile = w.centre();
    // The first shape is centred on the camera, so the middle pixel must differ from the bare tile
    // read before. The second lies off to the side.
    waitFor(w.controller->setShapes(
        {{c.lat, c.lon, 900, false, true}, {c.lat + 0.01, c.lon + 0.02, 50, true, false}}));
    vt::pump();
    EXPECT_NE(w.centre(), tile);
    waitFor(w.controller->setMarker(c.lat - 0.01, c.lon - 0.02));
    vt::saveShot(w.window, "map_shapes_marker");
    // A latitude that is not a number is refused by the native side, and the refusal reaches the
    // caller through the controller's future.
    EXPECT_THROW(waitFor(w.controller->setMarker(std::nan(""), 1)), channels::PlatformException);
}

}  // namespace
}  // namespace velmarin::map
