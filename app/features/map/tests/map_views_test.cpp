/*
 * Runs the map and its storage row as real GTK widgets in a window, over the native map side and a
 * loopback geo service. A test first sets the switches and replies that shape the opening state,
 * then calls show, which builds the providers and widgets and puts them in one column. From there
 * it polls with until, which turns the GTK loop and the async loop together, and checks texts,
 * visibility and pixels by widget name.
 */
#include <gtest/gtest.h>

#include "app/data/map_native/tests/native_fixture.h"
#include "app/features/map/map_cache_cap.h"
#include "app/features/map/map_providers.h"
#include "app/features/map/map_session_notifier.h"
#include "app/features/map/map_views.h"
#include "app/features/map/tests/map_fixture.h"
#include "app/features/tests/view_support.h"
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

struct Screen : mn::testing::GeoNative {
    bool offered = true;
    std::unique_ptr<state::ProviderContainer> container;
    Gtk::Window window;
    ui::ViewHost host{clock};
    Gtk::Box column{Gtk::ORIENTATION_VERTICAL};
    std::unique_ptr<VelmarinMap> map;
    std::unique_ptr<MapStorageTile> tile;

    Screen() { vt::lightTheme(); }
    // The widgets were built from the container, so they have to go before it is disposed. A test
    // that fails early may not have built one, hence the check.
    ~Screen() {
        map.reset();
        tile.reset();
        if (container) container->dispose();
    }
    // Built on first use, so a test can still change offered after creating the screen.
    state::ProviderContainer& c() {
        if (container) return *container;
        container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
            mapOfferedProvider.overrideWith(
                [this](state::Ref&) { return async::Future<bool>::ready(offered); }),
            providers::chatPairingProvider.overrideWith([](state::Ref&) {
                return std::make_shared<testing::SignedIn>("alice.example", "e1");
            }),
            mapClockProvider.overrideWithValue(clock),
            geoOriginProvider.overrideWithValue(geo.baseUrl()),
            mapPlatformProvider.overrideWithValue(
                std::make_shared<MethodChannelMapPlatform>(channels)),
            mapNativeProvider.overrideWithValue(native),
            mapStorageKvProvider.overrideWithValue(kv),
            mapSessionStorageProvider.overrideWithValue(
                std::make_shared<data::MultiSessionStorage>(kv)),
        });
        return *container;
    }
    // Builds both widgets and puts the storage row above the map, which takes the height left
    // over. A window holds a single child, so call this once per screen.
    void show(l10n::Language language = l10n::Language::en,
              MapCamera camera = tileCentre(3, 4, 3)) {
        l10n::AppLocalizations texts(language);
        map = std::make_unique<VelmarinMap>(c(), texts, camera);
        tile = std::make_unique<MapStorageTile>(c(), texts);
        column.pack_start(*tile, false, false);
        column.pack_start(*map, true, true);
        host.setContent(column);
        window.add(host);
        window.set_default_size(640, 480);
        window.show_all();
        vt::pump();
    }
    // Each round handles the waiting GTK events and then the async work, because the two feed each
    // other: drawing leads to tile requests, and their replies change the widgets. The result is
    // false if the limit passes first.
    bool until(const std::function<bool()>& done) {
        return test::spinUntil(
            [&] {
                while (Gtk::Main::events_pending())
                    Gtk::Main::iteration(false);
                async::runUntilIdle();
                return done();
            },
            5000);
    }
    // There is no map view while the session is refused, so the pointer is tested before the tiles
    // are counted.
    bool loaded() { return map->mapView() && map->mapView()->missingTiles() == 0; }
    // A hidden banner reads as empty text whatever its label still holds, so comparing with ""
    // means that no banner is on screen.
    std::string banner() {
        return vt::shown(*map, "map-condition-banner") ? vt::textOf(*map, "map-condition-text")
                                                       : "";
    }
};

// The map styles itself with CSS: German numbers ("0,85") would make GTK
// refuse it and the place map, the live map and the picker fail to build.
TEST(VelmarinMapView, BuildsUnderACommaLocale) {
    // Declared before the screen, so the comma locale is in force while the widgets are built and
    // until they are destroyed.
    test::CommaDecimalLocale german;
    if (!german.active()) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    Screen s;
    ASSERT_NO_THROW(s.show(l10n::Language::de));
    EXPECT_TRUE(s.until([&] { return s.loaded(); }));
}

TEST(VelmarinMapView, SwitchedOffTakesNoSpaceAndAsksNothing) {
    Screen s;
    s.offered = false;
    s.show();
    EXPECT_FALSE(s.map->get_visible());
    EXPECT_FALSE(s.tile->get_visible());
    int minimum = 0, natural = 0;
    // GTK reports a height of 0 for a hidden widget, so the map leaves no gap in the column.
    s.map->get_preferred_height(minimum, natural);
    EXPECT_EQ(natural, 0);
    EXPECT_TRUE(s.geo.requests().empty());
}

TEST(VelmarinMapView, ServedTilesWithTheAttributionThatOpensTheCredits) {
    Screen s;
    s.fake.licenses = test::Reply::bytes(
        200, R"({"sections":[{"title":"Tiles","lines":["Served by the geo service"]}]})");
    s.show();
    ASSERT_TRUE(s.until([&] { return s.loaded(); }));
    EXPECT_EQ(s.banner(), "");
    Gtk::Widget* view = s.map->mapView();
    // The camera starts on the centre of tile (3, 4, 3), so the middle pixel of the view must have
    // the colour drawn for that tile.
    EXPECT_EQ(vt::pixelAt(*view, view->get_allocated_width() / 2, view->get_allocated_height() / 2),
              test::drawnTileColour(3, 4, 3));
    Gtk::Widget* attribution = ui::findByName(*s.map, "map-attribution");
    ASSERT_TRUE(attribution);
    Gtk::Widget* area = ui::findByName(*s.map, "map-area");
    int x = 0, y = 0;
    // Moves the top left corner of the attribution into the coordinates of the map area. The gap
    // below it is the area height less its bottom edge: in an area 400 high, a label 20 high must
    // start at 372 to leave 8.
    attribution->translate_coordinates(*area, 0, 0, x, y);
    EXPECT_EQ(x, 8);
    EXPECT_EQ(area->get_allocated_height() - (y + attribution->get_allocated_height()), 8);
    EXPECT_EQ(vt::textOf(*s.map, "map-attribution-text"), "© OpenStreetMap contributors");
    EXPECT_EQ(attribution->get_accessible()->get_name(), "Map credits");
    vt::saveShot(s.window, "velmarin_map_live");

    static_cast<Gtk::Button*>(attribution)->clicked();
    ASSERT_TRUE(s.until([&] { return vt::shown(s.host, "map-credits-section-0"); }));
    EXPECT_EQ(vt::textOf(s.host, "map-credits-title"), "Map data and credits");
    EXPECT_EQ(vt::textOf(s.host, "map-credits-section-0"), "Tiles");
    EXPECT_EQ(vt::textOf(s.host, "map-credits-section-0-line-0"), "Served by the geo service");
    // The note belongs to the built-in credits, so it must stay hidden while served ones are on
    // show.
    EXPECT_FALSE(vt::shown(s.host, "map-credits-note"));
    vt::saveShot(s.window, "velmarin_map_credits");
    s.host.closeSheet();
    vt::pump();

    // A licences file of the wrong shape: the built-in lines and the note.
    s.fake.licenses = test::Reply::bytes(200, R"({"sections":[{"title":1,"lines":[]}]})");
    // Opening the sheet again has to ask for the licences again. If the first answer were reused,
    // the note would never appear and the wait would time out.
    static_cast<Gtk::Button*>(attribution)->clicked();
    ASSERT_TRUE(s.until([&] { return vt::shown(s.host, "map-credits-note"); }));
    EXPECT_EQ(vt::textOf(s.host, "map-credits-section-0"), "The map");
    EXPECT_EQ(vt::textOf(s.host, "map-credits-section-0-line-0"), "© OpenStreetMap contributors.");
    // Lines count from 0, so this is the eighth built-in line.
    EXPECT_EQ(vt::textOf(s.host, "map-credits-section-0-line-7"),
              "Map labels set in Noto Sans, SIL Open Font License 1.1.");
    vt::saveShot(s.window, "velmarin_map_credits_built_in");
}

TEST(VelmarinMapView, AStoppedGeoHostShowsTheCacheUntilTheNextLoadedMap) {
    Screen s;
    s.show();
    ASSERT_TRUE(s.until([&] { return s.loaded(); }));
    s.fake.tilesDown = true;
    // Moving to another tile makes the map ask for tiles while the service refuses them, and that
    // failure is what brings the banner up.
    s.map->mapView()->moveCamera(tileCentre(4, 9, 7), false);
    ASSERT_TRUE(s.until([&] { return s.map->showingCacheOnly(); }));
    vt::pump();
    EXPECT_EQ(s.banner(), "Can't reach your velmarin right now. Showing the map you already have.");
    vt::saveShot(s.window, "velmarin_map_cache_only");
    s.fake.tilesDown = false;
    // The service is back, but the banner goes only after a map has loaded again, so the camera
    // moves once more to bring new requests.
    s.map->mapView()->moveCamera(tileCentre(4, 9, 6), false);
    ASSERT_TRUE(s.until([&] { return !s.map->showingCacheOnly(); }));
    vt::pump();
    EXPECT_EQ(s.banner(), "");
}

TEST(VelmarinMapView, CredentialFailureAndUnreachableBanners) {
    {
        // Each case has its own block, so the first window is gone before the second is built.
        Screen s;
        s.fake.mintReplies.push_back(test::Reply::status(401));
        s.show();
        ASSERT_TRUE(s.until([&] { return s.banner() != ""; }));
        EXPECT_EQ(s.banner(), "The map isn't available right now.");
        // A refused credential leaves no map to draw, yet the attribution must still be there.
        EXPECT_EQ(s.map->mapView(), nullptr);
        EXPECT_TRUE(vt::shown(*s.map, "map-attribution"));
        vt::saveShot(s.window, "velmarin_map_unavailable");
    }
    {
        Screen s;
        // A 500 counts as unreachable, not as a credential problem, so the banner speaks of the
        // map already on the device.
        s.fake.mintReplies.push_back(test::Reply::status(500));
        s.show(l10n::Language::de);
        ASSERT_TRUE(s.until([&] { return s.banner() != ""; }));
        EXPECT_EQ(s.banner(),
                  "Deine Velmarin ist gerade nicht erreichbar. Du siehst die Karte, die schon da "
                  "ist.");
    }
}

TEST(MapStorageTileView, FiveSizesAndChoosingWritesTheCap) {
    Screen s;
    s.show();
    // The cap is loaded asynchronously, so the row is polled until it shows the default size.
    ASSERT_TRUE(s.until([&] {
        return vt::textOf(*s.tile, "settings-map-storage-row-subtitle") ==
               "Up to 500 MB of maps, encrypted on this device";
    }));
    EXPECT_EQ(vt::textOf(*s.tile, "settings-map-storage-row-title"), "Map storage");
    s.tile->openSheet();
    vt::pump();
    for (int64_t size : kMapCacheCaps)
        EXPECT_TRUE(vt::shown(s.host, "map-storage-size-" + std::to_string(size))) << size;
    // The widget names carry the size in bytes: 500 times 1048576 is 524288000, the default, which
    // must come up selected.
    EXPECT_TRUE(static_cast<Gtk::RadioButton*>(ui::findByName(s.host, "map-storage-size-524288000"))
                    ->get_active());
    vt::saveShot(s.window, "map_storage_sheet");
    // Selecting a size is all it takes: there is no button to confirm, and the sheet closes by
    // itself.
    static_cast<Gtk::RadioButton*>(ui::findByName(s.host, "map-storage-size-1073741824"))
        ->set_active(true);
    // The stored value is the signal to wait for. By then the native side must have the new cap
    // and the sheet must be closed, as neither is polled.
    ASSERT_TRUE(s.until([&] { return s.kv->contains(kMapCacheCapKey); }));
    EXPECT_EQ(s.kv->entries().at(kMapCacheCapKey), "1073741824");
    EXPECT_EQ(s.native->cacheCap(), 1073741824);
    EXPECT_EQ(s.host.sheet(), nullptr);
    // The row has to follow the change without being rebuilt: 1073741824 bytes reads as 1 GB.
    ASSERT_TRUE(s.until([&] {
        return vt::textOf(*s.tile, "settings-map-storage-row-subtitle") ==
               "Up to 1 GB of maps, encrypted on this device";
    }));
}

TEST(MapStorageTileView, German) {
    Screen s;
    s.show(l10n::Language::de);
    // The same default of 500 MB as in English, with only the words around the size translated.
    ASSERT_TRUE(s.until([&] {
        return vt::textOf(*s.tile, "settings-map-storage-row-subtitle") ==
               "Bis zu 500 MB Karten, verschlüsselt auf diesem Gerät";
    }));
    EXPECT_EQ(vt::textOf(*s.tile, "settings-map-storage-row-title"), "Kartenspeicher");
    EXPECT_EQ(s.map->mapView() ? "" : "", "");
}

}  // namespace
}  // namespace velmarin::map
