/*
 * Drives the location settings page and the send-location button through real widgets, and checks
 * what the user sees against database rows, host requests and native calls. A test builds
 * LocationPage, sets the stage, the scripted answers and the stored consents, and then calls
 * open(), which fixes the provider overrides and shows the page. From there it acts through
 * click() and toggle(), which pump the main loop afterwards, and reads labels by widget name. The
 * GeoClue tests replace the scripted OS side with the desktop implementation on a private bus, and
 * skip when there is no such bus.
 */
#include <gtest/gtest.h>

#include <unicode/locid.h>

#include "app/features/location/location_time.h"
#include "app/features/location/send_location_view.h"
#include "app/features/root/velmarin_chat_app.h"
#include "app/features/tests/view_support.h"
#include "app/location/location_providers.h"
#include "app/location/tests/location_fixture.h"
#include "app/platform/geoclue_location.h"
#include "app/providers/app_phase.h"
#include "app/providers/clients_providers.h"
#include "app/providers/database_providers.h"
#include "app/providers/preferences.h"
#include "app/providers/profile_providers.h"
#include "app/providers/version_providers.h"
#include "app/push/tests/notification_fixture.h"
#include "test_support/fake_geoclue.h"
#include "test_support/gtk_test_program.h"
#include "toolkit/keyring/key_value_store.h"

namespace velmarin::location {
namespace {

using features::viewtest::pump;
using features::viewtest::shown;
using features::viewtest::textOf;
using testing::fixAnswer;
using testing::Value;
using testing::ValueMap;
using C = LocationCapability;

// The reply to the permission calls. Accuracy stays "full", so tests vary the level alone.
Value grantAnswer(const char* level) {
    return Value(ValueMap{{"level", Value(level)}, {"accuracy", Value("full")}});
}

// The cast gives null for a missing dialog as well as for a widget that is no window, so either
// one yields no picture instead of a crash.
void shotOf(Gtk::Widget* dialog, const std::string& name) {
    if (auto* window = dynamic_cast<Gtk::Window*>(dialog))
        features::viewtest::saveShot(*window, name);
}

// The app's router and view host on "/settings/location" over the real
// engine: the account database, the operator host on loopback and the OS
// side scripted.
struct LocationPage : testing::LocationFixture {
    // Read once, by open(), so a test has to set it before that call.
    LocationStage stage = LocationStage::zones;
    // Null until open() has run, which the destructor allows for.
    std::shared_ptr<state::ProviderContainer> providers;
    Gtk::Window window;
    Gtk::Box box;
    std::unique_ptr<features::VelmarinChatApp> app;

    // Scripts the case where everything is allowed: feature enabled by the operator, owner role,
    // permission granted. A test that needs another answer calls native.on() again with the same
    // method name before open().
    LocationPage() {
        host.on(
            "GET", "/v1/chat/clients/config",
            test::Reply::json(200, *jsonkit::parse(R"({"features":{"location_enabled":true}})")));
        host.on("GET", "/v1/me",
                test::Reply::json(200, *jsonkit::parse(R"({"id":"u1","role":"owner"})")));
        native.on("getAuthorization", grantAnswer("whenInUse"));
        native.on("requestWhenInUse", grantAnswer("whenInUse"));
        native.on("requestBackground", grantAnswer("always"));
        native.on("getStatus", grantAnswer("whenInUse"));
        native.on("setZones", Value(int64_t{0}));
        native.on("clearZones", Value());
        // The zone test expects exactly this latitude in the store, so a change here has to be
        // made there too.
        native.on("currentFix", fixAnswer(52.520006, 13.404994, 30.0, nowMs()));
        // ICU's default locale is shared by the whole process. Setting it for each page keeps
        // formatted text independent of the machine's own locale.
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_GB"), status);
        features::viewtest::lightTheme();
        window.set_default_size(560, 900);
        window.add(box);
    }
    // The app goes first because it was built on the container and on box; only then is the
    // container disposed. A page that was never opened has neither.
    ~LocationPage() {
        app.reset();
        if (providers) providers->dispose();
    }

    // Writes the decision straight to the repository, so no disclosure appears and no permission
    // is asked. Without a capability the row is about the feature as a whole; with granted = false
    // it is a stored refusal, which is not the same as having no row.
    void consent(std::optional<C> cap, bool granted = true) {
        async::waitFor(
            repository->saveLocationConsent(1, DateTime::fromUnixMicros(0), granted,
                                            cap ? std::string(capabilityName(*cap)) : "feature"));
    }

    // Builds the container and the app and goes to the settings route. Consents that the page
    // should show from the start must be stored before this.
    void open(const std::string& language = "en") {
        profiles::ProfileEntry profile;
        profile.id = "p1";
        profile.role = "owner";
        // The order of this list matters: the entry at index 1 is removed by position below, so it
        // has to be the account repository that `mine` supplies again.
        std::vector<state::Override> o = push::testing::quietNotificationStartup();
        std::vector<state::Override> mine = {
            startup::appClockProvider.overrideWithValue(clock),
            providers::accountRepositoryProvider.overrideWithValue(repository),
            providers::activeProfileProvider.overrideWithValue(profile),
            providers::secureStorageProvider.overrideWithValue(
                std::make_shared<keyring::MemoryKeyValueStore>()),
            providers::appPhaseProvider.overrideWithValue(
                providers::AppPhase(providers::PhaseReady{})),
            locationPlatformProvider.overrideWithValue(platform),
            providers::chatPairingProvider.overrideWith([url = host.baseUrl()](state::Ref&) {
                return std::make_shared<testing::SignedIn>(url);
            }),
            locationInBuildProvider.overrideWithValue(true),
            locationStageProvider.overrideWithValue(stage),
        };
        // Ours win over the quiet start-up's account repository.
        o.erase(o.begin() + 1);
        o.insert(o.end(), mine.begin(), mine.end());
        providers = std::make_shared<state::ProviderContainer>(std::move(o));
        // The pairing is resolved before the app is built, so the app starts with a signed-in host
        // and not with a pending one.
        async::waitFor(providers->read(providers::chatPairingProvider.future()));
        app = std::make_unique<features::VelmarinChatApp>(box, providers, language,
                                                          providers::ThemeMode::light);
        window.show_all();
        app->router().go("/settings/location");
        settle();
    }

    // Dereferences the router's top page, so it is usable only after open(). Widgets in separate
    // dialog windows are not below it; use find() for those.
    Gtk::Widget& top() { return *app->pages().top(); }
    Gtk::Widget& whole() { return window; }
    // Lets the engine, the loopback host and the page finish their work.
    void settle() {
        // One round can leave work for the next, as when a tap stores a row, the engine then calls
        // the host, and the reply changes the page.
        for (int i = 0; i < 3; ++i)
            pump();
    }
    // In the window or in a dialog over it.
    Gtk::Widget* find(const std::string& name) {
        // GTK lists toplevels whether visible or not, so a hit proves that the widget exists, not
        // that it can be seen. The first match wins, which makes names count across all windows.
        for (Gtk::Window* w : Gtk::Window::list_toplevels())
            if (Gtk::Widget* found = ui::findByName(*w, name)) return found;
        return nullptr;
    }
    // A missing widget, or one that is not a label, gives a marker with its name. The comparison
    // in the test then fails with a readable message instead of dereferencing null.
    std::string text(const std::string& name) {
        Gtk::Widget* w = find(name);
        if (auto* label = dynamic_cast<Gtk::Label*>(w)) return label->get_text();
        return "<missing " + name + ">";
    }
    // Emits the signal directly, so an insensitive button reacts as well; tests check
    // get_sensitive() themselves. The ASSERT leaves only this helper, and the calling test carries
    // on after the failure.
    void click(const std::string& name) {
        auto* b = dynamic_cast<Gtk::Button*>(find(name));
        ASSERT_NE(b, nullptr) << name;
        b->clicked();
        settle();
    }
    // Acts only on a change: setting a switch to the state it already has triggers no handler. As
    // in click(), the ASSERT ends the helper, not the test.
    void toggle(const std::string& name, bool on) {
        auto* s = dynamic_cast<Gtk::Switch*>(find(name));
        ASSERT_NE(s, nullptr) << name;
        s->set_active(on);
        settle();
    }
    // False for a missing switch too, so a false result alone does not prove that the switch is
    // there.
    bool switchOn(const std::string& name) {
        auto* s = dynamic_cast<Gtk::Switch*>(find(name));
        return s != nullptr && s->get_active();
    }
    std::string snack() { return textOf(whole(), "snack-bar-text"); }
    // Counts rows, not grants: those written by consent() and stored refusals are included.
    int64_t consentRows() { return count("SELECT COUNT(*) FROM location_consents"); }
    void shot(const std::string& name) { features::viewtest::saveShot(window, name); }
};

// Walks through first use in order: everything off, disclosure declined, disclosure accepted, one
// capability switched on, a fix sent, and a fix queued. Each step builds on the state left by the
// one before.
TEST(LocationSettingsViewTest, ZonesStageDisclosesBeforeTheFeatureAndSendsAFix) {
    LocationPage p;
    p.open();
    EXPECT_EQ(p.app->routeName(), "LocationSettingsRoute");
    EXPECT_EQ(textOf(p.top(), "app-bar-title"), "Location");
    EXPECT_EQ(textOf(p.top(), "location-state-title"), "Off");
    EXPECT_FALSE(shown(p.top(), "location-state-subtitle"));
    EXPECT_TRUE(shown(p.top(), "location-feature-switch"));
    EXPECT_FALSE(shown(p.top(), "location-cap-oneShotApproximate"));
    EXPECT_EQ(textOf(p.top(), "location-sent-heading-subtitle"), "Nothing has been sent.");
    p.shot("location-settings-off-en");

    // Flipping the switch only opens the disclosure. Nothing is recorded until "Continue", so "Not
    // now" must leave zero rows and the switch off again.
    p.toggle("location-feature-switch", true);
    ASSERT_TRUE(shown(p.whole(), "location-disclosure"));
    EXPECT_EQ(textOf(p.whole(), "location-disclosure-heading"), "Location for alice.example");
    EXPECT_EQ(textOf(p.whole(), "location-disclosure-when"),
              "When: only when you tap, or while the app is open for zones.");
    p.shot("location-disclosure-en");
    p.click("location-disclosure-not-now");
    EXPECT_FALSE(shown(p.whole(), "location-disclosure"));
    EXPECT_EQ(p.consentRows(), 0);
    EXPECT_FALSE(p.switchOn("location-feature-switch"));

    p.toggle("location-feature-switch", true);
    p.click("location-disclosure-continue");
    EXPECT_EQ(p.consentRows(), 1);
    EXPECT_TRUE(p.switchOn("location-feature-switch"));
    for (const char* key : {"location-cap-oneShotApproximate", "location-cap-oneShotPrecise",
                            "location-cap-zonesForeground"})
        EXPECT_TRUE(shown(p.top(), key)) << key;
    // These two belong to later stages, so the widgets must not be built at all; being hidden
    // would not be enough.
    EXPECT_EQ(ui::findByName(p.top(), "location-cap-zonesBackground"), nullptr);
    EXPECT_EQ(ui::findByName(p.top(), "location-cap-continuousTrack"), nullptr);
    // Consent to the feature alone offers nothing to send; a one-shot capability has to be on as
    // well.
    EXPECT_FALSE(shown(p.top(), "location-send-now"));

    // No disclosure for the one-shot; the permission is asked after recording.
    p.toggle("location-cap-oneShotApproximate", true);
    EXPECT_FALSE(shown(p.whole(), "location-disclosure"));
    EXPECT_EQ(p.consentRows(), 2);
    EXPECT_GE(p.native.count("requestWhenInUse"), 1u);
    ASSERT_TRUE(shown(p.top(), "location-send-now"));
    // Approximate consent does not imply precise: that button depends on its own capability.
    EXPECT_FALSE(shown(p.top(), "location-send-precise"));

    // Drops whatever the host received while the page was being set up, so the single fix counted
    // below comes from this tap.
    p.operatorHost.events.clear();
    p.click("location-send-now");
    const auto fixes = p.operatorHost.ofKind("fix");
    ASSERT_EQ(fixes.size(), 1u);
    EXPECT_EQ(p.snack(), "Sent to your velmarin");
    EXPECT_TRUE(shown(p.top(), "location-sent-log"));
    EXPECT_NE(textOf(p.top(), "location-sent-heading-title"), "");
    p.shot("location-settings-zones-en");

    // Used up by the next post. A 503 must keep the fix in the queue, and the message has to say
    // so instead of reporting a failure.
    p.operatorHost.postReplies.push_back(test::Reply::status(503));
    p.click("location-send-now");
    EXPECT_EQ(p.snack(), "Queued — it will be sent when your velmarin is reachable");
}

// Both rounds have the same OS refusal and the same one-shot consent; only the feature consent
// differs. With the feature refused, the permission is of no interest to the user, so neither the
// hint nor the settings button may appear.
TEST(LocationSettingsViewTest, StateTileShowsTheOsRefusalOnlyWithTheFeature) {
    for (bool feature : {true, false}) {
        SCOPED_TRACE(feature);
        LocationPage p;
        // Both calls have to agree: one is the permission query and the other the status, and each
        // was scripted as granted by the constructor.
        p.native.on("getAuthorization", grantAnswer("none"));
        p.native.on("getStatus", grantAnswer("none"));
        p.consent(std::nullopt, feature);
        p.consent(C::oneShotApproximate);
        p.open();
        if (feature) {
            EXPECT_EQ(textOf(p.top(), "location-state-subtitle"),
                      "Location is off for this app in the phone's settings.");
            EXPECT_EQ(textOf(p.top(), "location-open-settings"), "Open phone settings");
            // The constructor scripts no answer for this call, so it is set before the tap that
            // makes it.
            p.native.on("openSettings", Value());
            p.click("location-open-settings");
            EXPECT_EQ(p.native.count("openSettings"), 1u);
        } else {
            EXPECT_FALSE(shown(p.top(), "location-state-subtitle"));
            EXPECT_EQ(ui::findByName(p.top(), "location-open-settings"), nullptr);
        }
    }
}

// Covers both ways out of the background disclosure. Leaving it must ask the OS for nothing, and
// accepting it must ask for both permission levels.
TEST(LocationSettingsViewTest, BackgroundZonesDiscloseTheirVariantAndAskForBackground) {
    LocationPage p;
    p.stage = LocationStage::background;
    p.consent(std::nullopt);
    p.open("de");
    EXPECT_EQ(textOf(p.top(), "app-bar-title"), "Standort");
    p.toggle("location-cap-zonesBackground", true);
    ASSERT_TRUE(shown(p.whole(), "location-disclosure"));
    // The expected text is 40 characters long and plain ASCII, so cutting at 40 bytes compares
    // just the opening words and cannot split an umlaut.
    EXPECT_EQ(textOf(p.whole(), "location-disclosure-when").substr(0, 40),
              "Wann: wenn du eine benannte Zone betritt");
    p.shot("location-disclosure-background-de");
    // Esc is a way out that is not "Continue".
    features::viewtest::pump();
    GdkEvent* e = gdk_event_new(GDK_KEY_PRESS);
    // gdk_event_free() releases the window stored in the event, so the event needs a reference of
    // its own. Without it the page's window would lose one that is still in use.
    e->key.window = GDK_WINDOW(g_object_ref(p.window.get_window()->gobj()));
    e->key.keyval = GDK_KEY_Escape;
    // An event made by hand carries no device, and GTK expects one when it dispatches a key, so
    // the seat's keyboard is filled in.
    gdk_event_set_device(
        e, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    // Delivers the key at once, without waiting for the main loop; settle() below then lets the
    // page react.
    gtk_main_do_event(e);
    gdk_event_free(e);
    p.settle();
    EXPECT_FALSE(shown(p.whole(), "location-disclosure"));
    EXPECT_FALSE(p.switchOn("location-cap-zonesBackground"));
    EXPECT_EQ(p.native.count("requestBackground"), 0u);

    p.toggle("location-cap-zonesBackground", true);
    p.click("location-disclosure-continue");
    EXPECT_TRUE(p.switchOn("location-cap-zonesBackground"));
    // One request for each level: permission while in use, and background permission as well.
    EXPECT_EQ(p.native.count("requestWhenInUse"), 1u);
    EXPECT_EQ(p.native.count("requestBackground"), 1u);
}

// Follows zones from an empty label to the limit of 20 and back to 19. The zone "Home" made on the
// way is the one deleted at the end, so its widget key is kept throughout.
TEST(LocationSettingsViewTest, ZonesAreAddedAtTheFixListedAndDeleted) {
    LocationPage p;
    p.consent(std::nullopt);
    p.consent(C::zonesForeground);
    p.open();
    ASSERT_TRUE(shown(p.top(), "location-add-zone"));
    EXPECT_EQ(textOf(p.top(), "location-zones-heading"), "Zones");

    // Opens the dialog, checks that it starts afresh with the focus in the label and the slider at
    // 200, fills it in and closes it with the chosen button.
    const auto addZone = [&p](const std::string& label, double radius, bool save = true) {
        p.click("location-add-zone");
        auto* entry = dynamic_cast<Gtk::Entry*>(p.find("location-zone-label"));
        auto* scale = dynamic_cast<Gtk::Scale*>(p.find("location-zone-slider"));
        if (entry == nullptr || scale == nullptr) {
            ADD_FAILURE() << "no zone dialog";
            return;
        }
        EXPECT_TRUE(entry->is_focus());
        EXPECT_EQ(scale->get_value(), 200);
        entry->set_text(label);
        scale->set_value(radius);
        // Lets the dialog take in the new label and radius before the button is pressed.
        features::viewtest::pump();
        p.click(save ? "location-zone-save" : "location-zone-cancel");
    };

    // Blanks only: no fix, nothing stored.
    p.native.clearCalls();
    addZone("   ", 300);
    EXPECT_EQ(p.native.count("currentFix"), 0u);
    EXPECT_EQ(p.count("SELECT COUNT(*) FROM location_zones"), 0);

    p.click("location-add-zone");
    auto* entry = dynamic_cast<Gtk::Entry*>(p.find("location-zone-label"));
    ASSERT_NE(entry, nullptr);
    // One character more than the entry holds: 65 go in and 64 stay.
    entry->set_text(std::string(65, 'x'));
    EXPECT_EQ(entry->get_text().size(), 64u);
    auto* scale = dynamic_cast<Gtk::Scale*>(p.find("location-zone-slider"));
    scale->set_value(1000);
    features::viewtest::pump();
    EXPECT_EQ(p.text("location-zone-radius"), "Radius: 1000 m");
    // The radius moves in steps of 50 m: 333 / 50 is 6.66, which rounds to 7 steps and so to 350
    // m.
    scale->set_value(333);
    features::viewtest::pump();
    EXPECT_EQ(p.text("location-zone-radius"), "Radius: 350 m");
    entry->set_text("Home");
    scale->set_value(300);
    shotOf(p.find("location-zone-dialog"), "location-zone-dialog-en");
    // Forgets earlier calls, so the two fixes counted below come from saving this zone.
    p.native.clearCalls();
    p.click("location-zone-save");
    const auto fixCalls = p.native.calls("currentFix");
    // The zone's own fix, then the foreground evaluation's.
    ASSERT_EQ(fixCalls.size(), 2u);
    // The order matters here: the first call is the one that places the zone, and it must ask for
    // a precise position with a limit of 20 seconds.
    EXPECT_EQ(fixCalls[0].args.get<ValueMap>()->at("precise"), Value(true));
    EXPECT_EQ(fixCalls[0].args.get<ValueMap>()->at("timeoutMs"), Value(int64_t{20000}));
    // Registered again: in the foreground stage that clears the OS's zones.
    EXPECT_GE(p.native.count("clearZones"), 1u);
    auto zones = async::waitFor(p.store->zones());
    ASSERT_EQ(zones.size(), 1u);
    EXPECT_EQ(zones[0].label, "Home");
    EXPECT_EQ(zones[0].radiusM, 300);
    // The latitude is stored exactly as the OS gave it, without coarsening.
    EXPECT_EQ(zones[0].lat, 52.520006);
    // Widget names are built from the zone's id, which is generated, so it has to be read back
    // from the store first.
    const std::string key = "location-zone-" + zones[0].id;
    EXPECT_EQ(textOf(p.top(), key + "-title"), "Home");
    EXPECT_EQ(textOf(p.top(), key + "-subtitle"), "Radius: 300 m");

    // A fix that times out.
    p.native.fail("currentFix", "timeout");
    // The dialog input is valid, so the failed fix is the only reason for the zone count to stay
    // at one.
    addZone("Work", 200);
    EXPECT_EQ(p.snack(), "Could not get a position");
    EXPECT_EQ(async::waitFor(p.store->zones()).size(), 1u);
    // Puts a working answer back in place of the failure, since the twentieth zone below needs a
    // fix again.
    p.native.on("currentFix", fixAnswer(52.5, 13.4, 30.0, p.nowMs()));

    // Up to 20 zones; a stored 212.5 m shows as 213 m.
    for (int i = 1; i < 19; ++i) {
        // 212.5 is a tie: rounding half up shows 213, while rounding half to even would show 212.
        // Every zone from this loop has that radius.
        LocationZone z{LocationZone::newId(), "z" + std::to_string(i), 52.0, 13.0, 212.5, {}};
        async::waitFor(p.store->putZone(z));
    }
    // The loop wrote to the store behind the page's back, so the list provider must be told to
    // read again. With "Home" and the 18 new ones there are 19 zones.
    p.providers->invalidate(locationZonesProvider);
    p.settle();
    // At 19 one place is left, so the button still works; the next zone makes 20 and has to
    // disable it and explain why.
    EXPECT_TRUE(p.find("location-add-zone")->get_sensitive());
    addZone("Twentieth", 150);
    EXPECT_EQ(async::waitFor(p.store->zones()).size(), 20u);
    EXPECT_FALSE(p.find("location-add-zone")->get_sensitive());
    EXPECT_EQ(textOf(p.top(), "location-add-zone-subtitle"), "You can have up to 20 zones.");
    // The loop also meets "Home" and "Twentieth" with other radii, so a single matching row is
    // enough.
    bool rounded = false;
    for (const auto& z : async::waitFor(p.store->zones()))
        rounded =
            rounded || textOf(p.top(), "location-zone-" + z.id + "-subtitle") == "Radius: 213 m";
    EXPECT_TRUE(rounded);
    p.shot("location-zones-full-en");

    // Without this, the clearZones calls from the earlier saves would satisfy the check after the
    // deletion.
    p.native.clearCalls();
    p.click(key + "-delete");
    EXPECT_EQ(async::waitFor(p.store->zones()).size(), 19u);
    EXPECT_EQ(ui::findByName(p.top(), key), nullptr);
    // Registered again: in the foreground stage that clears the OS's zones.
    EXPECT_GE(p.native.count("clearZones"), 1u);
    EXPECT_TRUE(p.find("location-add-zone")->get_sensitive());
}

// Takes one track from start to erasure. The delete tile may appear only after the track has
// stopped, and has to stay until the host has really erased the track.
TEST(LocationSettingsViewTest, TracksStartStopAndTheLastOneIsErased) {
    LocationPage p;
    p.stage = LocationStage::track;
    p.consent(std::nullopt);
    p.consent(C::continuousTrack);
    // The constructor has no answers for the track calls. With empty ones the page opens with no
    // track running and offers to start one.
    p.native.on("startTrack", Value());
    p.native.on("stopTrack", Value());
    p.native.on("trackStatus", Value());
    p.native.on("takeTrackEnded", Value());
    p.native.on("takeTrackFixes", Value(testing::ValueList{}));
    p.open();
    ASSERT_TRUE(shown(p.top(), "location-track-start"));
    EXPECT_EQ(ui::findByName(p.top(), "location-track-delete-last"), nullptr);

    p.click("location-track-start");
    auto* go = p.find("location-track-continue");
    ASSERT_NE(go, nullptr);
    // Continue waits for a choice of precision. The German dialog test shows that the span needs
    // no choice, as picking a precision alone enables the button there.
    EXPECT_FALSE(go->get_sensitive());
    // Only the track consent was stored, not the one for precise location, so this option is
    // locked and a note below it says why.
    auto* precise = p.find("location-track-precise");
    EXPECT_FALSE(precise->get_sensitive());
    EXPECT_EQ(p.text("location-track-precise-subtitle"),
              "Turn on precise location above to choose this.");
    EXPECT_EQ(p.text("location-track-text"),
              "Your position goes only to alice.example, about once a minute while you move, and "
              "the track stops by itself.");
    dynamic_cast<Gtk::RadioButton*>(p.find("location-track-span-h4"))->set_active(true);
    dynamic_cast<Gtk::RadioButton*>(p.find("location-track-approximate"))->set_active(true);
    features::viewtest::pump();
    EXPECT_TRUE(go->get_sensitive());
    shotOf(p.find("location-track-dialog"), "location-track-dialog-en");
    p.click("location-track-continue");

    const auto starts = p.native.calls("startTrack");
    ASSERT_EQ(starts.size(), 1u);
    const auto& args = *starts[0].args.get<ValueMap>();
    EXPECT_EQ(args.at("precise"), Value(false));
    // The native side gets milliseconds and DateTime takes microseconds, hence the factor of 1000.
    const DateTime ends = DateTime::fromUnixMicros((*args.at("endsAtMs").get<int64_t>()) * 1000);
    // Four hours are 14400 s, or 14,400,000,000 µs, which does not fit in 32 bits, hence the
    // int64_t. The comparison is exact, so it relies on the injected clock standing still since
    // the tap.
    EXPECT_EQ(ends.unixMicros(),
              DateTime::fromSystemTime(p.clock->now()).unixMicros() + int64_t{14400} * 1000000);
    EXPECT_EQ(p.snack(), "Track started");
    ASSERT_TRUE(shown(p.top(), "location-track-running"));
    EXPECT_EQ(textOf(p.top(), "location-track-running-title"),
              "Track running until " + clockText(ends));
    EXPECT_EQ(textOf(p.top(), "location-track-running-subtitle"),
              "Approximate: an area of about 5 km², sent only when you leave it");
    // The track that is still running must not be offered for deletion as the last one.
    EXPECT_EQ(ui::findByName(p.top(), "location-track-delete-last"), nullptr);
    p.shot("location-track-running-en");

    p.click("location-track-stop");
    EXPECT_EQ(p.native.count("stopTrack"), 1u);
    ASSERT_TRUE(shown(p.top(), "location-track-start"));
    ASSERT_TRUE(shown(p.top(), "location-track-delete-last"));
    // Read before the deletion, because the request's query is compared with it afterwards.
    const auto lastId = async::waitFor(p.store->readState("track_last_id"));
    ASSERT_TRUE(lastId);

    // A refusal keeps the id and the tile.
    p.operatorHost.eraseReplies.push_back(test::Reply::status(403));
    p.click("location-track-delete-last");
    EXPECT_EQ(p.snack(), "Your velmarin has location turned off.");
    EXPECT_TRUE(shown(p.top(), "location-track-delete-last"));

    // The number the host reports as erased; the message below repeats it.
    p.operatorHost.erasable = 3;
    p.click("location-track-delete-last");
    const auto erased = p.host.requests("DELETE", "/v1/location/events");
    // The refused attempt reached the host as well, so the successful request is the second one.
    ASSERT_EQ(erased.size(), 2u);
    EXPECT_EQ(erased[1].rawQuery, "track_id=" + *lastId);
    EXPECT_EQ(p.snack(), "3 deleted from your velmarin");
    EXPECT_EQ(ui::findByName(p.top(), "location-track-delete-last"), nullptr);
}

// Runs once per language over 60 stored rows, to check the cap of 50, the icon for each status,
// and that the local log is emptied only after the host has confirmed.
TEST(LocationSettingsViewTest, SentLogShowsFiftyAndErasesWhatWasReceived) {
    for (const std::string language : {"en", "de"}) {
        SCOPED_TRACE(language);
        LocationPage p;
        p.consent(std::nullopt);
        for (int i = 0; i < 60; ++i) {
            // Rows are a minute apart, with r0 as the newest. r0 also gets 4,000,000,000,000 ms on
            // top, over 126 years ahead, so the page has to cope with a far-off date. r1 to r3
            // carry the special statuses, "weird" being one the page does not know.
            p.db()
                .prepare(
                    "INSERT INTO location_sent (id, kind, summary, at, status) "
                    "VALUES (?, 'fix', ?, ?, ?)")
                .bind(1, "r" + std::to_string(i))
                .bind(2, "Approximate position " + std::to_string(i))
                .bind(3, p.nowMs() - i * 60000 + (i == 0 ? int64_t{4'000'000'000'000} : 0))
                .bind(4, i == 1   ? "queued"
                         : i == 2 ? "weird"
                         : i == 3 ? "dropped"
                                  : "sent")
                .run();
        }
        p.open(language);
        int rows = 0;
        // "location-sent-r" is 15 characters long, so a further dash is looked for from index 15
        // on. "location-sent-r12" counts as a row, while its child "location-sent-r12-icon" does
        // not.
        ui::forEachDescendant(p.top(), [&rows](Gtk::Widget& w) {
            const std::string name = w.get_name();
            if (name.rfind("location-sent-r", 0) == 0 && name.find("-", 15) == std::string::npos)
                ++rows;
        });
        EXPECT_EQ(rows, 50);
        // Gives an empty string when the row or its icon is missing, which matches none of the
        // names expected below.
        const auto iconOf = [&p](const std::string& id) {
            auto* image =
                dynamic_cast<Gtk::Image*>(ui::findByName(p.top(), "location-sent-" + id + "-icon"));
            return image ? std::string(image->property_icon_name().get_value()) : std::string();
        };
        EXPECT_EQ(iconOf("r1"), "document-open-recent-symbolic");
        // An unknown status falls back to the queued icon, and the subtitle shows the raw word, in
        // German too.
        EXPECT_EQ(iconOf("r2"), "document-open-recent-symbolic");
        EXPECT_EQ(iconOf("r3"), "action-unavailable-symbolic");
        EXPECT_EQ(iconOf("r4"), "object-select-symbolic");
        const std::string sub = textOf(p.top(), "location-sent-r2-subtitle");
        EXPECT_NE(sub.find(" · weird"), std::string::npos) << sub;
        if (language == "en") p.shot("location-settings-sent-log-en");
        if (language == "de") p.shot("location-settings-sent-log-de");

        // A server error gets the same message as a refusal, and the 60 local rows must survive
        // it.
        p.operatorHost.eraseReplies.push_back(test::Reply::status(500));
        p.click("location-delete-received");
        EXPECT_EQ(p.snack(), language == "en" ? "Your velmarin has location turned off."
                                              : "Deine Velmarin hat Standort ausgeschaltet.");
        EXPECT_EQ(p.count("SELECT COUNT(*) FROM location_sent"), 60);

        // Differs from the 60 local rows on purpose: the message must give the host's count, while
        // the local log is cleared completely.
        p.operatorHost.erasable = 12;
        p.click("location-delete-received");
        const auto erased = p.host.requests("DELETE", "/v1/location/events");
        ASSERT_EQ(erased.size(), 2u);
        EXPECT_EQ(erased[1].rawQuery, "scope=all");
        EXPECT_EQ(p.snack(), language == "en" ? "12 deleted from your velmarin"
                                              : "12 in deiner Velmarin gelöscht");
        EXPECT_EQ(p.count("SELECT COUNT(*) FROM location_sent"), 0);
        EXPECT_EQ(textOf(p.top(), "location-sent-heading-subtitle"),
                  language == "en" ? "Nothing has been sent." : "Es wurde nichts gesendet.");
    }
}

// A request without any reply has to end by itself, with the message for a refusal and with the
// log kept.
TEST(LocationSettingsViewTest, EraseThatNeverAnswersEndsAtTheLimit) {
    LocationPage p;
    p.consent(std::nullopt);
    p.db().exec("INSERT INTO location_sent VALUES ('r1', 'fix', 'x', " + std::to_string(p.nowMs()) +
                ", 'sent')");
    p.open();
    // Set after open(), so it takes effect for the tap below.
    p.host.on("DELETE", "/v1/location/events", test::Reply::hang());
    p.click("location-delete-received");
    // Nothing may be reported while the request is still open; the marker text means that there is
    // no snack bar.
    EXPECT_EQ(textOf(p.whole(), "snack-bar-text"), "<missing snack-bar-text>");
    // The limit follows the injected clock, so 31 seconds pass at once and the test need not wait
    // for them.
    p.clock->advance(std::chrono::seconds(31));
    p.settle();
    EXPECT_EQ(p.snack(), "Your velmarin has location turned off.");
    EXPECT_EQ(p.count("SELECT COUNT(*) FROM location_sent"), 1);
}

// Checks the German texts of the zone and track dialogs and cancels both, after which the store
// and the native side must be untouched.
TEST(LocationSettingsViewTest, DialogsSpeakGermanAndNotNowChangesNothing) {
    LocationPage p;
    p.stage = LocationStage::track;
    p.consent(std::nullopt);
    // This consent unlocks both the precise send button and the precise option in the track
    // dialog.
    p.consent(C::oneShotPrecise);
    p.consent(C::zonesForeground);
    p.consent(C::continuousTrack);
    p.open("de");
    EXPECT_EQ(p.text("location-zones-heading"), "Zonen");
    EXPECT_EQ(p.text("location-add-zone-title"), "Zone hier anlegen");
    EXPECT_EQ(textOf(p.top(), "location-send-precise"), "Genauen Standort senden");
    p.shot("location-settings-track-de");

    p.click("location-add-zone");
    EXPECT_EQ(textOf(*p.find("location-zone-dialog"), "location-zone-save"), "Weiter");
    EXPECT_EQ(p.text("location-zone-radius"), "Radius: 200 m");
    shotOf(p.find("location-zone-dialog"), "location-zone-dialog-de");
    p.click("location-zone-cancel");
    // Searches all toplevels, so the dialog has to be gone, not just hidden.
    EXPECT_EQ(p.find("location-zone-dialog"), nullptr);
    EXPECT_EQ(p.count("SELECT COUNT(*) FROM location_zones"), 0);

    p.click("location-track-start");
    EXPECT_EQ(p.text("location-track-span-midnight-title"), "Bis Mitternacht");
    // Precise is allowed: no note under it, and choosing it enables "Weiter".
    EXPECT_TRUE(p.find("location-track-precise")->get_sensitive());
    EXPECT_EQ(p.find("location-track-precise-subtitle"), nullptr);
    dynamic_cast<Gtk::RadioButton*>(p.find("location-track-precise"))->set_active(true);
    features::viewtest::pump();
    EXPECT_TRUE(p.find("location-track-continue")->get_sensitive());
    shotOf(p.find("location-track-dialog"), "location-track-dialog-de");
    p.click("location-track-cancel");
    // Cancelling after precise was chosen must neither start a track nor ask for temporary precise
    // access.
    EXPECT_EQ(p.native.count("startTrack"), 0u);
    EXPECT_EQ(p.native.count("requestTemporaryPrecise"), 0u);
    EXPECT_TRUE(shown(p.top(), "location-track-start"));
}

// The desktop's own OS side: fixes and the grant from GeoClue on the bus.
struct GeoCluePage : LocationPage {
    channels::Channels bus;
    // Runs after the base constructor and replaces its scripted platform with one that talks to
    // the bus. It has to happen before open(), which hands `platform` to the providers.
    GeoCluePage() {
        velmarin::platform::installGeoclueLocation(bus, clock);
        platform_ = std::make_shared<ChannelLocationPlatform>(bus);
        LocationFixture::platform = platform_;
    }
    std::shared_ptr<ChannelLocationPlatform> platform_;
};

TEST(LocationSettingsGeoClueTest, SendNowTakesItsFixFromGeoClue) {
    if (!test::FakeGeoClue::privateBus()) GTEST_SKIP() << "needs scripts/test-env --system-bus";
    // Declared before the page, so the service is up when the page first asks and outlives it.
    test::FakeGeoClue geoclue;
    ASSERT_TRUE(geoclue.ready());
    geoclue.position = {52.520006, 13.404994, 12.5, 1767225600, 0};
    GeoCluePage p;
    p.consent(std::nullopt);
    p.consent(C::oneShotApproximate);
    p.open();
    // Replies over the real bus arrive in their own time, so the fixed rounds of settle() may not
    // be enough. The loop pumps until the title appears, and the check after it gives the verdict.
    test::spinUntil([&p] {
        pump();
        return textOf(p.top(), "location-state-title") == "On tap only";
    });
    EXPECT_EQ(textOf(p.top(), "location-state-title"), "On tap only");
    EXPECT_FALSE(shown(p.top(), "location-state-subtitle"));
    p.click("location-send-now");
    test::spinUntil([&p] {
        pump();
        return p.snack() == "Sent to your velmarin";
    });
    EXPECT_EQ(p.snack(), "Sent to your velmarin");
    ASSERT_EQ(p.operatorHost.ofKind("fix").size(), 1u);
    // Only the approximate capability was granted, so the fix must be sent as approximate although
    // GeoClue supplied a position.
    EXPECT_EQ(p.operatorHost.ofKind("fix")[0]["fix"]["precision"], "approximate");

    // From here the service refuses to start. The wait ends as soon as the earlier success message
    // is gone, and the exact text is checked after that.
    geoclue.onStart = test::FakeGeoClue::OnStart::deny;
    p.click("location-send-now");
    test::spinUntil([&p] {
        pump();
        return p.snack() != "Sent to your velmarin";
    });
    EXPECT_EQ(p.snack(), "Could not get a position");
}

// A service offering no accuracy must look to the user just like a denied permission, with the
// same hint and the settings button.
TEST(LocationSettingsGeoClueTest, NoAccuracyAtAllIsAnOsRefusal) {
    if (!test::FakeGeoClue::privateBus()) GTEST_SKIP() << "needs scripts/test-env --system-bus";
    test::FakeGeoClue geoclue(0);
    ASSERT_TRUE(geoclue.ready());
    GeoCluePage p;
    p.consent(std::nullopt);
    p.consent(C::oneShotApproximate);
    p.open();
    const std::string denied = "Location is off for this app in the phone's settings.";
    test::spinUntil([&p, &denied] {
        pump();
        return textOf(p.top(), "location-state-subtitle") == denied;
    });
    EXPECT_EQ(textOf(p.top(), "location-state-subtitle"), denied);
    EXPECT_TRUE(shown(p.top(), "location-open-settings"));
}

// Visibility depends on the two consents alone. An OS refusal leaves the button in place, because
// the tap is what tells the user about it.
TEST(SendLocationButtonTest, FollowsTheConsentsAndTheGate) {
    struct Case {
        const char* what;
        bool approximate;
        const char* grant;
        bool feature;
        bool shown;
    };
    for (const Case& c : {Case{"no approximate consent", false, "whenInUse", true, false},
                          Case{"no feature consent", true, "whenInUse", false, false},
                          Case{"os denied", true, "none", true, true},
                          Case{"open", true, "whenInUse", true, true}}) {
        SCOPED_TRACE(c.what);
        LocationPage p;
        p.native.on("getAuthorization", grantAnswer(c.grant));
        p.consent(std::nullopt, c.feature);
        // A false value stores a refusal; it does not leave the row out.
        p.consent(C::oneShotApproximate, c.approximate);
        p.open();
        std::vector<std::string> said;
        // The button reports through this callback and not through a snack bar, so the messages
        // are collected here.
        SendLocationButton button(p.providers, l10n::AppLocalizations(l10n::Language::en),
                                  [&said](std::string s) { said.push_back(s); });
        p.box.pack_end(button, false, false);
        p.window.show_all();
        p.settle();
        EXPECT_EQ(shown(p.window, "agent-send-location"), c.shown);
        if (!c.shown) continue;
        EXPECT_EQ(button.button().get_tooltip_text(), "Send my location now");
        button.button().clicked();
        p.settle();
        ASSERT_EQ(said.size(), 1u);
        // Just the two visible cases get this far and both have the feature on, so the grant
        // decides which text is expected.
        EXPECT_EQ(said[0], c.feature && std::string(c.grant) == "none"
                               ? "Location is off for this app in the phone's settings."
                               : "Sent to your velmarin");
        // Takes the button out of the box before it is destroyed at the end of the round.
        p.box.remove(button);
    }
}

// While the permission query is pending, the stored consents are enough to show the button, so it
// does not appear late.
TEST(SendLocationButtonTest, ShownWhileTheGateStillLoads) {
    LocationPage p;
    auto never = std::make_shared<async::Completer<Value>>();
    // The handler holds the completer, which is never completed, so the permission query stays
    // pending for the whole test.
    p.native.on("getAuthorization", [never](const Value&) { return never->future(); });
    p.consent(std::nullopt);
    p.consent(C::oneShotApproximate);
    p.open();
    SendLocationButton button(p.providers, l10n::AppLocalizations(l10n::Language::de),
                              [](std::string) {});
    p.box.pack_end(button, false, false);
    p.window.show_all();
    p.settle();
    EXPECT_TRUE(shown(p.window, "agent-send-location"));
    EXPECT_EQ(button.button().get_tooltip_text(), "Meinen Standort jetzt senden");
    p.box.remove(button);
}

}  // namespace
}  // namespace velmarin::location
