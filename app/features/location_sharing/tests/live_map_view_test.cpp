// The live map screen in a real window: the default build, and maps on at
// level "live" over the geo loopback host, the real controller, its store
// and the chat state of the notes to self.
#include <gtest/gtest.h>

#include "app/data/map_native/tests/native_fixture.h"
#include "app/features/location_sharing/live/live_map_view.h"
#include "app/features/location_sharing/share_disclosure.h"
#include "app/features/location_sharing/sharing_consent.h"
#include "app/features/location_sharing/tests/fixed_conversations.h"
#include "app/features/map/map_cache_cap.h"
#include "app/features/map/map_providers.h"
#include "app/features/map/map_session_notifier.h"
#include "app/features/map/map_views.h"
#include "app/features/map/tests/map_fixture.h"
#include "app/features/tests/view_support.h"
#include "app/location/location_providers.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/mls_providers.h"
#include "app/providers/tests/chat_world.h"
#include "test_support/gtk_test_program.h"
#include "test_support/scripted_channel.h"

namespace velmarin::sharing {
namespace {

using features::viewtest::pump;
using features::viewtest::saveShot;
using features::viewtest::shown;
using features::viewtest::textOf;
using namespace std::chrono_literals;
namespace mn = platform::map_native;

// The id "c1" has to match the one open() gives the screen and controller() reads, or the tests
// would watch a different conversation. The address is the one SignedIn uses, and the English
// disclosure text is expected to name it.
models::Conversation notesToSelf() {
    models::Conversation c;
    c.id = "c1";
    c.counterpartyKind = "self";
    c.targetVelmarin = "ann.example";
    return c;
}

// Two fake clocks run side by side: the inherited one stamps fixes and received blocks, and
// mapClock drives the map parts and the geo host. Member order matters, because geo is built from
// mapClock and location from channels.
struct LiveMapTest : providers::testing::ChatWorld {
    std::shared_ptr<async::FakeClock> mapClock = std::make_shared<async::FakeClock>();
    test::LoopbackHost geo{{false, mapClock}};
    test::GeoFake& geoFake = test::installGeo(geo);
    test::TempDir cache;
    std::shared_ptr<keyring::MemoryKeyValueStore> kv =
        std::make_shared<keyring::MemoryKeyValueStore>();
    channels::Channels channels;
    std::optional<int64_t> battery = 80;
    std::shared_ptr<mn::MapNative> native;
    test::ScriptedChannel location{channels};
    std::shared_ptr<data::AccountRepository> account =
        std::make_shared<data::AccountRepository>(stores.environment());
    ui::ViewHost view{clock};
    Gtk::Window window;

    LiveMapTest() {
        features::viewtest::lightTheme();
        geoFake.host = "geo.ann.example";
        window.set_default_size(480, 720);
        window.add(view);
        mn::MapNativeOptions o;
        o.clock = mapClock;
        o.keyring = kv;
        o.cacheDir = cache.path();
        o.origin = geo.baseUrl();
        // The lambda reads the member at each call, so a test can change the battery level after
        // construction.
        o.battery = [this] { return async::Future<std::optional<int64_t>>::ready(battery); };
        native = std::make_shared<mn::MapNative>(channels, std::move(o));
        native->install();
        location.on("requestWhenInUse",
                    channels::Value(channels::ValueMap{{"level", channels::Value("whenInUse")}}));
        fix(48.137, 11.575);
    }
    // The order here is needed. The view leaves the window while both still exist, then dropping
    // the container starts the disposal of its providers, and running the loop lets that work
    // finish before the account they use is closed.
    ~LiveMapTest() override {
        window.remove();
        pump();
        container.reset();
        async::runUntilIdle();
        async::waitFor(account->close());
    }
    // The position the system answers from now on, taken at each call.
    void fix(double lat, double lon) {
        // The coordinates are captured by value, but the time is read from the fake clock when the
        // call comes in, so a later fix carries a later time. Calling fix() again replaces the
        // answer, which is how a test moves the device.
        location.on("currentFix", [this, lat, lon](const channels::Value&) {
            const int64_t atMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     clock->now().time_since_epoch())
                                     .count();
            return async::Future<channels::Value>::ready(
                channels::Value(channels::ValueMap{{"lat", channels::Value(lat)},
                                                   {"lon", channels::Value(lon)},
                                                   {"accuracyM", channels::Value(8.0)},
                                                   {"at", channels::Value(atMs)}}));
        });
    }
    // Builds the container that open() and controller() use, so it has to run first. With mapsOn
    // false only the conversation list and the location platform are replaced on top of the
    // inherited overrides, and the map providers keep their defaults.
    void wire(bool mapsOn) {
        auto o = overrides();
        o.push_back(providers::conversationsProvider.overrideWith([](state::Ref& ref) {
            return std::make_shared<testing::FixedConversations>(
                ref, providers::ConversationRows{notesToSelf()});
        }));
        o.push_back(location::locationPlatformProvider.overrideWithValue(
            std::static_pointer_cast<location::LocationPlatform>(
                std::make_shared<location::ChannelLocationPlatform>(channels))));
        if (mapsOn) {
            o.push_back(providers::accountRepositoryProvider.overrideWithValue(account));
            // The signed-in session points at the chat loopback host, whose recorded requests
            // sentLiveBlocks() reads back.
            o.push_back(providers::chatPairingProvider.overrideWith([this](state::Ref&) {
                return std::make_shared<map::testing::SignedIn>("ann.example", "e1",
                                                                host.baseUrl());
            }));
            o.push_back(map::locationSharingLevelProvider.overrideWith([](state::Ref&) {
                return async::Future<map::LocationSharingLevel>::ready(
                    map::LocationSharingLevel::live);
            }));
            o.push_back(providers::mlsV2CutoverProvider.overrideWith(
                [](state::Ref&) { return async::Future<bool>::ready(true); }));
            o.push_back(map::mapOfferedProvider.overrideWith(
                [](state::Ref&) { return async::Future<bool>::ready(true); }));
            o.push_back(map::mapClockProvider.overrideWithValue(
                std::static_pointer_cast<async::Clock>(mapClock)));
            o.push_back(map::geoOriginProvider.overrideWithValue(geo.baseUrl()));
            o.push_back(map::mapPlatformProvider.overrideWithValue(
                std::static_pointer_cast<map::MapPlatform>(
                    std::make_shared<map::MethodChannelMapPlatform>(channels))));
            o.push_back(map::mapNativeProvider.overrideWithValue(native));
            o.push_back(map::mapStorageKvProvider.overrideWithValue(kv));
            o.push_back(map::mapSessionStorageProvider.overrideWithValue(
                std::make_shared<data::MultiSessionStorage>(kv)));
        }
        container = std::make_unique<state::ProviderContainer>(std::move(o));
    }
    std::unique_ptr<LiveMapScreen> open(l10n::Language language) {
        // The shared pointer has a deleter that does nothing, because the fixture's unique_ptr
        // keeps ownership of the container. A screen must therefore be gone before the container
        // is reset; in these tests it is a local of the test body.
        auto screen = std::make_unique<LiveMapScreen>(
            std::shared_ptr<state::ProviderContainer>(container.get(), [](auto*) {}), view,
            l10n::AppLocalizations(language), theme::VelmarinTokens::light(), "c1");
        view.setContent(*screen);
        window.show_all();
        settle();
        return screen;
    }
    void settle() {
        // Loop work can queue GTK work and the other way round, so one pass of each may not be
        // enough. No clock moves here, so nothing waiting for a fake timer gets its turn.
        for (int i = 0; i < 5; ++i) {
            async::runUntilIdle();
            pump();
        }
    }
    // A failed ASSERT leaves only this helper and the test body runs on. The click is emitted on
    // the button directly, without a pointer event, which is why visibility is checked first.
    void press(const std::string& name) {
        auto* b = dynamic_cast<Gtk::Button*>(ui::findByName(view, name));
        ASSERT_TRUE(b) << name;
        ASSERT_TRUE(b->get_visible()) << name;
        b->clicked();
        settle();
    }
    // Runs the loop and GTK until `done`.
    bool reached(const std::function<bool()>& done) {
        // Spins until the condition holds or the limit runs out, and returns false in the latter
        // case. Neither fake clock advances, so a condition that depends on a timer needs
        // advanceBy() beforehand.
        return test::spinUntil(
            [&] {
                pump();
                async::runUntilIdle();
                return done();
            },
            5000);
    }
    void untilShown(const std::string& name) {
        // Both checks are made because a widget can be found by name while it is hidden.
        ASSERT_TRUE(reached([&] { return ui::findByName(view, name) && shown(view, name); }))
            << name;
    }
    // Builds the list anew from the recorded requests at each call, in the order they were
    // recorded. It can be empty, so tests wait for a first block before they use front or back
    // elements.
    std::vector<jsonkit::Value> sentLiveBlocks() {
        std::vector<jsonkit::Value> out;
        for (const auto& post : host.requests("POST", "/v1/chat/conversations/:id/messages")) {
            auto body = jsonkit::parse(post.body);
            // Posts without a readable list of blocks are passed over, so other traffic on the
            // same route does not disturb the result.
            if (!body || !(*body)["blocks"].is_array()) continue;
            for (const auto& b : (*body)["blocks"])
                if (b["type"] == "live_share") out.push_back(b);
        }
        return out;
    }
    std::shared_ptr<LiveShareController> controller() {
        return container->read(liveShareControllerProvider("c1").notifier());
    }
    map::CairoMapView* mapView(LiveMapScreen& screen) {
        // Gives null until the screen has created its map, so tests wait with reached() before
        // they use the pointer.
        return screen.mapView() ? screen.mapView()->mapView() : nullptr;
    }
    // Steps the app clock by `by`, letting the loop and the timers run.
    void advanceBy(async::Duration by, async::Duration step = 1s) {
        // The last step is cut to what remains: 3601 s in steps of 15 s makes 240 full steps and
        // one of 1 s. Both clocks move by the same amount, and work started by one step gets to
        // run before the next.
        for (async::Duration done{0}; done < by; done += step) {
            clock->advance(std::min(step, by - done));
            mapClock->advance(std::min(step, by - done));
            async::runUntilIdle();
            pump();
        }
    }
};

// With maps off the screen still opens and shows its start button, but a press must leave no
// trace: no sheet, no snack bar and no block sent. Both languages share one container.
TEST_F(LiveMapTest, DefaultBuildOffersTheButtonButNeverStarts) {
    wire(false);
    for (auto language : {l10n::Language::en, l10n::Language::de}) {
        const bool en = language == l10n::Language::en;
        auto screen = open(language);
        EXPECT_EQ(static_cast<ui::AppBar*>(ui::findByName(view, "app-bar"))->title(),
                  en ? "Live location" : "Live-Standort");
        EXPECT_FALSE(shown(view, "live-map")) << "maps are off";
        EXPECT_EQ(textOf(view, "live-share-nobody"),
                  en ? "Nobody is sharing here right now." : "Gerade teilt hier niemand.");
        EXPECT_FALSE(shown(view, "live-stop"));
        saveShot(window, std::string("live-map-default-") + (en ? "en" : "de"));
        press("live-start");
        settle();
        EXPECT_FALSE(view.sheet()) << "the gate answers noMap: silently nothing";
        EXPECT_FALSE(view.snackBar());
        EXPECT_TRUE(sentLiveBlocks().empty());
        // Takes the screen out of the view before the local unique_ptr destroys it at the end of
        // the round.
        view.remove();
    }
}

// Walks one container through four shares that end in different ways: window hidden, button, time
// run out and screen left. The stages depend on their order, since the consent given in the first
// lets the later ones go straight to the precision sheet.
TEST_F(LiveMapTest, StartsThroughDisclosureGrantAndPrecisionThenStopsWhenHidden) {
    wire(true);
    auto screen = open(l10n::Language::en);
    ASSERT_TRUE(reached([&] { return mapView(*screen) != nullptr; })) << "map view";
    // No position is known yet, so the map must still stand at its initial camera.
    EXPECT_EQ(mapView(*screen)->camera(), kLiveMapInitialCamera);

    press("live-start");
    untilShown("live-disclosure-agree");
    EXPECT_EQ(textOf(view, "live-disclosure-people"),
              "The people in ann.example, on all of their devices, see where you are while you "
              "share.");
    saveShot(window, "live-map-disclosure-en");
    press("live-disclosure-agree");
    untilShown("live-precise");
    const auto consents = container->read(sharingConsentsProvider);
    ASSERT_TRUE(consents.valueOrNull());
    EXPECT_TRUE(consents.valueOrNull()->allows(ShareTier::live));
    // The system permission is asked for once, and by now the answer to the disclosure has already
    // been stored as consent for the live tier.
    EXPECT_EQ(location.count("requestWhenInUse"), 1u);
    EXPECT_EQ(textOf(view, "live-precision-title"), "How exactly?");
    saveShot(window, "live-map-precision-en");
    press("live-precise");
    untilShown("live-stop");
    ASSERT_TRUE(reached([&] { return !sentLiveBlocks().empty(); })) << "start block sent";
    EXPECT_EQ(sentLiveBlocks()[0]["phase"], "start");
    EXPECT_EQ(textOf(view, "live-share-you-title"), "You");
    EXPECT_FALSE(ui::findByName(view, "live-share-you-subtitle")) << "precise";

    // The first fix moves the camera to it at zoom 15, later ones do not.
    ASSERT_TRUE(reached([&] { return controller()->state().lastFix.has_value(); })) << "fix";
    settle();
    // One second in tenths on both clocks, so a camera move spread over several ticks has ended
    // before its position is compared.
    advanceBy(1s, 100ms);
    EXPECT_TRUE(screen->camera().framed());
    const map::MapCamera framed = mapView(*screen)->camera();
    EXPECT_NEAR(framed.lat, 48.137, 1e-9);
    EXPECT_DOUBLE_EQ(framed.zoom, 15);
    // The new position lies 0.063 degrees further north, about 7 km, so a camera that followed
    // this device's later fixes would clearly differ from the framed one.
    fix(48.2, 11.7);
    // With a tick every 15 s, 31 s cover two ticks, enough for the new position to be picked up.
    advanceBy(31s);
    EXPECT_NEAR(controller()->state().lastFix->latitude, 48.2, 1e-9);
    EXPECT_EQ(mapView(*screen)->camera(), framed);
    saveShot(window, "live-map-sharing-en");

    // Hiding the window stops the share with "closed", with no notice.
    container->read(startup::appLifecycleControllerProvider)
        ->handleLifecycleState(startup::AppLifecycleState::hidden);
    untilShown("live-start");
    // The stop message can leave after the button has changed, so it is waited for separately.
    ASSERT_TRUE(reached([&] { return sentLiveBlocks().back()["phase"] == "stop"; })) << "stop";
    EXPECT_EQ(sentLiveBlocks().back()["reason"], "closed");
    EXPECT_FALSE(ui::findByName(view, "live-map-ended"));
    EXPECT_FALSE(ui::findByName(view, "live-share-you"));
    container->read(startup::appLifecycleControllerProvider)
        ->handleLifecycleState(startup::AppLifecycleState::resumed);

    // A second start skips the disclosure; "Stop sharing" ends it.
    press("live-start");
    untilShown("live-approximate");
    EXPECT_FALSE(ui::findByName(view, "live-disclosure-agree"));
    press("live-approximate");
    untilShown("live-stop");
    EXPECT_EQ(textOf(view, "live-share-you-subtitle"), "approximate");
    press("live-stop");
    untilShown("live-map-ended");
    EXPECT_EQ(textOf(view, "live-map-ended"), "Sharing stopped.");
    // The previous stop said "closed", so "stopped" as the newest reason can only come from this
    // press.
    ASSERT_TRUE(reached([&] { return sentLiveBlocks().back()["reason"] == "stopped"; }));
    EXPECT_TRUE(shown(view, "live-start"));

    // The share runs out after an hour.
    press("live-start");
    untilShown("live-precise");
    press("live-precise");
    untilShown("live-stop");
    EXPECT_FALSE(ui::findByName(view, "live-map-ended")) << "a new share clears the notice";
    // The share lasts 3600 s, which the 240th step of 15 s reaches; the last second takes the
    // clock just past the end.
    advanceBy(3601s, 15s);
    untilShown("live-start");
    EXPECT_EQ(textOf(view, "live-map-ended"), "Sharing stopped after 60 minutes.");
    saveShot(window, "live-map-expired-en");

    // Leaving the map while sharing stops the share with "closed"; opened
    // again, a new controller shows no notice and "Start sharing".
    press("live-start");
    untilShown("live-precise");
    press("live-precise");
    untilShown("live-stop");
    // The screen is detached first and destroyed second, so the view does not hold a widget that
    // is gone. Letting go of the screen is what ends the controller and with it the share.
    view.remove();
    screen.reset();
    ASSERT_TRUE(reached([&] {
        // The list is fetched once, so phase and reason are read from the same block.
        const auto blocks = sentLiveBlocks();
        return blocks.back()["phase"] == "stop" && blocks.back()["reason"] == "closed";
    })) << "closed on leaving";
    screen = open(l10n::Language::en);
    EXPECT_TRUE(shown(view, "live-start"));
    EXPECT_FALSE(ui::findByName(view, "live-map-ended"));
    EXPECT_TRUE(shown(view, "live-share-nobody"));
    view.remove();
}

// Feeds blocks straight into the controller as if a sibling device had sent them, then checks when
// the camera follows and how the row's text ages. Positions are cell centres, so the distance in
// tiles is exact.
TEST_F(LiveMapTest, FollowsAnotherDeviceBeyondOneTileAndAgesItsPin) {
    wire(true);
    for (auto language : {l10n::Language::en, l10n::Language::de}) {
        const bool en = language == l10n::Language::en;
        auto screen = open(language);
        ASSERT_TRUE(reached([&] { return mapView(*screen) != nullptr; })) << "map view";
        auto own = controller();
        // A lambda and not a value, because advanceBy() moves the clock between blocks and each
        // block needs the current time.
        const auto now = [&] { return jsonkit::DateTime::fromSystemTime(clock->now()); };
        const auto after = [&](int64_t s) {
            // Seconds become microseconds, so after(45) lies 45,000,000 µs ahead.
            return jsonkit::DateTime::fromUnixMicros(now().unixMicros() + s * 1'000'000);
        };
        // Both rounds use the same container, so each language gets its own share id and the
        // second does not meet the share stopped in the first.
        const std::string id = en ? "sib-en" : "sib-de";
        auto receive = [&](models::LiveShareBlock block) {
            // The sender is the account's own address while the id is not a share of this device,
            // which is why the row is titled "Your other device".
            own->onReceived({"c1", std::move(block), std::string("ann.example"), now()});
            settle();
        };
        receive(models::LiveShareBlock::start(id, models::LiveMode::whileOpen, after(3600),
                                              models::PlacePrecision::precise, 15));
        const auto [lat, lon] = AnchorCell{4400, 2860}.centre();
        receive(models::LiveShareBlock::update(id, 1, lat, lon, 10, now(), after(45)));
        advanceBy(1s, 100ms);
        const map::MapCamera first = mapView(*screen)->camera();
        EXPECT_NEAR(first.lat, lat, 1e-9);
        EXPECT_EQ(textOf(view, "live-share-0-title"),
                  en ? "Your other device" : "Dein anderes Gerät");
        EXPECT_EQ(textOf(view, "live-share-0-subtitle"), en ? "now" : "jetzt");
        // One tile off keeps the camera; two tiles move it.
        const auto [lat1, lon1] = AnchorCell{4401, 2861}.centre();
        receive(models::LiveShareBlock::update(id, 2, lat1, lon1, 10, now(), after(45)));
        EXPECT_EQ(mapView(*screen)->camera(), first);
        // Seen from the last position, 4401, this is a single step in the first index. The camera
        // moves all the same, so the distance counts from the cell the camera was anchored to,
        // 4400, and small steps add up.
        const auto [lat2, lon2] = AnchorCell{4402, 2860}.centre();
        receive(models::LiveShareBlock::update(id, 3, lat2, lon2, 10, now(), after(45)));
        advanceBy(1s, 100ms);
        EXPECT_NEAR(mapView(*screen)->camera().lon, lon2, 1e-9);
        saveShot(window, std::string("live-map-following-") + (en ? "en" : "de"));
        // Without new states the row ages on the clock and turns stale.
        advanceBy(125s, 5s);
        EXPECT_EQ(textOf(view, "live-share-0-subtitle"),
                  en ? "last seen 2 min ago" : "zuletzt vor 2 Min.");
        saveShot(window, std::string("live-map-stale-") + (en ? "en" : "de"));
        receive(models::LiveShareBlock::stop(id, models::LiveStopReason::stopped));
        EXPECT_FALSE(ui::findByName(view, "live-share-0"));
        EXPECT_TRUE(shown(view, "live-share-nobody"));
        // Screen and controller go before the next language opens, and settle() gives their
        // disposal time to run.
        view.remove();
        screen.reset();
        settle();
    }
}

// Needs no container: the sheets work from the view and the texts alone, and hand their answer
// back through a future that completes when the sheet closes.
TEST_F(LiveMapTest, SheetsInGermanAnswerNothingWhenDismissed) {
    Gtk::Box page;
    view.setContent(page);
    window.show_all();
    const l10n::AppLocalizations de(l10n::Language::de);

    auto disclosing = showLiveDisclosure(view, de, "Notizen");
    settle();
    EXPECT_EQ(textOf(view, "live-disclosure-title"), "Deinen Live-Standort teilen");
    EXPECT_EQ(textOf(view, "live-disclosure-people"),
              "Die Personen in Notizen sehen auf allen ihren Geräten, wo du bist, solange du "
              "teilst.");
    EXPECT_EQ(textOf(view, "live-disclosure-agree"), "Weiter");
    EXPECT_TRUE(ui::findByName(view, "live-disclosure-handle")) << "a drag handle";
    saveShot(window, "live-map-disclosure-de");
    press("live-disclosure-cancel");
    EXPECT_FALSE(async::waitFor(disclosing));
    auto dismissed = showLiveDisclosure(view, de, "Notizen");
    settle();
    // Closing the sheet without pressing a button has to complete the future too, with the same
    // refusal as the cancel button. Otherwise a caller would wait for ever.
    view.closeSheet();
    settle();
    EXPECT_FALSE(async::waitFor(dismissed));

    auto choosing = choosePrecision(view, de);
    settle();
    EXPECT_EQ(textOf(view, "live-precision-title"), "Wie genau?");
    EXPECT_TRUE(ui::findByName(view, "live-precision-handle"));
    saveShot(window, "live-map-precision-de");
    view.closeSheet();
    settle();
    // A dismissed sheet yields no precision at all and not some default, so a caller can tell it
    // from a choice.
    EXPECT_FALSE(async::waitFor(choosing));
    // The page is a local while the view belongs to the fixture, so it is taken out before it goes
    // out of scope.
    view.remove();
}

}  // namespace
}  // namespace velmarin::sharing
