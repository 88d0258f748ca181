// The place bubble and the place map screen in a real window.
#include <gtest/gtest.h>

#include "app/features/chat/block_views.h"
#include "app/features/location_sharing/maps_saved_places.h"
#include "app/features/location_sharing/place_bubble.h"
#include "app/features/location_sharing/place_map_screen.h"
#include "app/features/location_sharing/place_picker_screen.h"
#include "app/features/location_sharing/send_place_button.h"
#include "app/features/location_sharing/share_place_screen.h"
#include "app/features/location_sharing/sharing_consent.h"
#include "app/features/location_sharing/tests/fixed_conversations.h"
#include "app/features/map/map_session_notifier.h"
#include "app/features/tests/view_support.h"
#include "app/location/location_gate.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/mls_providers.h"
#include "app/providers/tests/chat_world.h"
#include "app/providers/tests/signed_in_pairing.h"
#include "test_support/gtk_test_program.h"
#include "toolkit/ui/rich_text.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::sharing {
namespace {

using features::viewtest::pump;
using features::viewtest::saveShot;
using features::viewtest::shown;
using features::viewtest::textOf;
using models::PlaceBlock;

// 2026-01-01 13:00 UTC, 65 minutes before the end time used in the live share test.
const jsonkit::DateTime kAt = jsonkit::DateTime::fromUnixMicros(1'767'272'400'000'000);

// Encodes a one-colour picture at run time, so the tests need no image file. GdkPixbuf allocates
// the buffer, so the bytes are copied into the vector before g_free releases it.
std::vector<uint8_t> jpeg(int w, int h) {
    auto pix = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, w, h);
    pix->fill(0x4A90D9FF);
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pix->gobj(), &buffer, &size, "jpeg", nullptr, nullptr);
    std::vector<uint8_t> out(buffer, buffer + size);
    g_free(buffer);
    return out;
}

// The same small file with a frame header that declares 16000 × 16000.
std::vector<uint8_t> declaringHuge(std::vector<uint8_t> bytes) {
    // FF C0 starts a baseline JPEG frame header: two marker bytes, two length bytes, one precision
    // byte, then height and width as two bytes each, high byte first. Offsets 5 and 6 are
    // therefore the height and 7 and 8 the width, and 0x3E80 is 16000. Only the first such header
    // is changed, and the loop bound keeps offset 8 inside the vector.
    for (std::size_t i = 0; i + 8 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
            bytes[i + 5] = bytes[i + 7] = 0x3E;
            bytes[i + 6] = bytes[i + 8] = 0x80;
            break;
        }
    }
    return bytes;
}

// With texts false the name, address and credit stay unset, which is the barest block the bubble
// has to draw.
PlaceBlock place(std::optional<models::PlaceThumb> thumb, bool texts = true) {
    PlaceBlock::Extras e;
    if (texts) {
        e.name = "Marienplatz";
        e.address = "Marienplatz 1, 80331 München";
        e.credit = "© OpenStreetMap contributors";
    }
    e.thumb = std::move(thumb);
    return PlaceBlock(48.1374, 11.5755, models::PlacePrecision::precise, models::PlaceOrigin::pin,
                      kAt, e);
}

// The declared 600 × 320 does not depend on the bytes, so a test can pair an ordinary declaration
// with a file that says otherwise or is no picture at all.
models::PlaceThumb thumbOf(std::vector<uint8_t> bytes) {
    return {"image/jpeg", 600, 320, std::move(bytes)};
}

struct Window {
    Gtk::Window window;
    Gtk::Box box{Gtk::ORIENTATION_VERTICAL, 12};
    Window(int w, int h) {
        features::viewtest::lightTheme();
        window.set_default_size(w, h);
        box.set_border_width(12);
        window.add(box);
    }
    // Members are destroyed in reverse order, the box before the window, so the bubbles are taken
    // out while both still exist. get_children returns its own list, which makes removing during
    // the loop valid.
    ~Window() {
        for (auto* child : box.get_children())
            box.remove(*child);
    }
    // Widgets have no real size until they are shown and the main loop has run, so the checks on
    // allocated width and height must come after this call.
    void show() {
        window.show_all();
        pump();
    }
};

PlacePicture* pictureIn(Gtk::Widget& bubble) {
    // Gives null both when no widget has the name and when the one found is of another type.
    return dynamic_cast<PlacePicture*>(ui::findByName(bubble, "place-picture"));
}

// Four bubbles share one window: a good thumbnail, no thumbnail and no texts, a file with a huge
// declared size, and bytes that are no picture. The second one is also the only one built without
// an open action.
TEST(PlaceViews, BubbleShowsThumbnailOrBoxAndOpensOnlyWithAnAction) {
    for (auto language : {l10n::Language::en, l10n::Language::de}) {
        Window w(420, 900);
        chat::ThreadContext c;
        c.l10n = l10n::AppLocalizations(language);
        int opened = 0;
        chat::BlockArgs args;
        args.onOpenPlace = [&](const PlaceBlock&) { ++opened; };

        Gtk::Widget* good = chat::buildBlockWidget(place(thumbOf(jpeg(600, 320))), c, args);
        Gtk::Widget* none = chat::buildBlockWidget(place(std::nullopt, false), c);
        Gtk::Widget* huge =
            chat::buildBlockWidget(place(thumbOf(declaringHuge(jpeg(600, 320)))), c, args);
        Gtk::Widget* broken = chat::buildBlockWidget(place(thumbOf({1, 2, 3})), c, args);
        for (auto* b : {good, none, huge, broken})
            w.box.pack_start(*b, false, false);
        w.show();

        EXPECT_FALSE(pictureIn(*good)->plainBox());
        // The shape follows the declared thumbnail size, 600 / 320 = 1.875, which is also the
        // shape used below when there is no thumbnail.
        EXPECT_DOUBLE_EQ(pictureIn(*good)->aspect(), 600.0 / 320);
        EXPECT_TRUE(pictureIn(*none)->iconBox());
        EXPECT_DOUBLE_EQ(pictureIn(*none)->aspect(), 1.875);
        // The height is the width divided by 1.875 and rounded to the nearest pixel: a width of
        // 280 gives 149.33, so 149.
        EXPECT_EQ(pictureIn(*none)->get_allocated_height(),
                  static_cast<int>(pictureIn(*none)->get_allocated_width() / 1.875 + 0.5));
        EXPECT_LE(good->get_allocated_width(), 280);
        // A file that declares a huge picture is never decoded.
        EXPECT_TRUE(pictureIn(*huge)->plainBox());
        // An unreadable thumbnail falls back to the plain box, while a block with no thumbnail
        // gets the icon box. The two states are told apart.
        EXPECT_TRUE(pictureIn(*broken)->plainBox());

        // With an open action the bubble is one button named for the map;
        // without, it is no button at all.
        auto* button = dynamic_cast<Gtk::Button*>(good);
        // The button is the root of the built widget, so the whole bubble can be clicked. ASSERT
        // stops here because the lines below use the pointer.
        ASSERT_TRUE(button);
        EXPECT_EQ(button->get_accessible()->get_name(),
                  language == l10n::Language::en ? "Open the map" : "Karte öffnen");
        button->clicked();
        // Exactly one call for one click. The counter is captured by reference and starts at zero
        // for each language.
        EXPECT_EQ(opened, 1);
        EXPECT_FALSE(dynamic_cast<Gtk::Button*>(none));
        saveShot(w.window,
                 std::string("place-bubbles-") + (language == l10n::Language::en ? "en" : "de"));
    }
}

// A missing view comes back as a text with its name in it, so a failed comparison says which view
// was not there and no null pointer is used.
std::string richText(Gtk::Widget& root, const std::string& name) {
    auto* view = dynamic_cast<ui::RichText*>(ui::findByName(root, name));
    return view ? view->text() : "<missing " + name + ">";
}

TEST(PlaceViews, LiveShareBubbleOpensFromItsStartAndTellsWhenItEnded) {
    // The bubble shows a local time of day, so the zone is fixed to make 14:05 hold on any
    // machine. tzset makes the C library take up the new value, and the setting stays for the rest
    // of the process.
    setenv("TZ", "UTC", 1);
    tzset();
    // 2026-01-01 14:05 UTC.
    const auto ended = jsonkit::DateTime::fromUnixMicros(1'767'276'300'000'000);
    for (auto language : {l10n::Language::en, l10n::Language::de}) {
        const bool en = language == l10n::Language::en;
        Window w(420, 300);
        chat::ThreadContext c;
        c.l10n = l10n::AppLocalizations(language);
        int opened = 0;
        chat::BlockArgs args;
        args.onOpenLive = [&] { ++opened; };
        args.messageTime = ended;
        auto start = models::LiveShareBlock::start("s1", models::LiveMode::whileOpen, kAt,
                                                   models::PlacePrecision::precise, 15);
        auto stop = models::LiveShareBlock::stop("s1", models::LiveStopReason::closed);
        Gtk::Widget* started = chat::buildBlockWidget(start, c, args);
        Gtk::Widget* stopped = chat::buildBlockWidget(stop, c, args);
        // Has the same open action but no message time, so the only difference from the bubble
        // before it is the missing time.
        chat::BlockArgs untimed;
        untimed.onOpenLive = args.onOpenLive;
        Gtk::Widget* stoppedUntimed = chat::buildBlockWidget(stop, c, untimed);
        for (auto* b : {started, stopped, stoppedUntimed})
            w.box.pack_start(*b, false, false);
        w.show();

        // The start block shows only the label, although it was given the same message time as the
        // stop block.
        EXPECT_EQ(richText(*started, "live-share-text"), en ? "Live location" : "Live-Standort");
        ASSERT_TRUE(dynamic_cast<Gtk::Button*>(started));
        dynamic_cast<Gtk::Button*>(started)->clicked();
        EXPECT_EQ(opened, 1);
        EXPECT_EQ(richText(*stopped, "live-share-text"),
                  en ? "Live location ended 14:05" : "Live-Standort beendet 14:05");
        // Without a message time the place for it stays empty, so the expected text keeps its
        // trailing space.
        EXPECT_EQ(richText(*stoppedUntimed, "live-share-text"),
                  en ? "Live location ended " : "Live-Standort beendet ");
        // The stop block was given an open action as well and still is no button: only the start
        // of a share can be opened.
        EXPECT_FALSE(dynamic_cast<Gtk::Button*>(stopped));
        saveShot(w.window, std::string("live-share-bubbles-") + (en ? "en" : "de"));
    }
}

// Puts the map screen over the fake chat host. The handoff to another app is replaced by a
// callback that records its arguments in `handed` and returns `handoffAnswer`, so a test decides
// whether another app took the place.
struct MapScreenTest : providers::testing::ChatWorld {
    ui::ViewHost view;
    Gtk::Window window;
    std::vector<std::tuple<std::optional<std::string>, double, double>> handed;
    bool handoffAnswer = false;

    MapScreenTest() {
        features::viewtest::lightTheme();
        window.set_default_size(560, 640);
        window.add(view);
        // m1 gets a place block and m2 stays plain text. Both are in the fake before a screen
        // opens, because the screen finds its place through the loaded thread.
        jsonkit::Value m = test::HostApiFake::message("m1", "c1", 1, "");
        m["blocks"] = jsonkit::Value::array({place(std::nullopt).toJson()});
        fake.messages["c1"] = {m, test::HostApiFake::message("m2", "c1", 2, "hi")};
    }
    // Takes the view out of the window before the members are destroyed, then lets GTK finish what
    // the removal queued.
    ~MapScreenTest() override {
        window.remove();
        pump();
    }
    std::unique_ptr<PlaceMapScreen> open(const std::string& message, l10n::Language language) {
        // The shared pointer has an empty deleter: the fixture keeps ownership of the container,
        // and the screen must be gone before the fixture is. The callback captures the fixture,
        // which sets the same limit.
        auto screen = std::make_unique<PlaceMapScreen>(
            std::shared_ptr<state::ProviderContainer>(container.get(), [](auto*) {}), view,
            l10n::AppLocalizations(language), "c1", message,
            [this](const std::optional<std::string>& name, double lat, double lon) {
                handed.emplace_back(name, lat, lon);
                return handoffAnswer;
            });
        view.setContent(*screen);
        window.show_all();
        // The thread loads asynchronously. Once its state says loaded, one more pump lets the
        // widgets take up the result before the caller looks at them.
        until([&] { return stateOf().load == providers::ThreadLoad::loaded; }, "loaded");
        pump();
        return screen;
    }
    // The cast is unchecked, so call this only while a screen with an app bar is shown.
    std::string title() {
        return static_cast<ui::AppBar*>(ui::findByName(view, "app-bar"))->title();
    }
};

TEST_F(MapScreenTest, ShowsThePlaceWithItsHandoff) {
    for (auto language : {l10n::Language::en, l10n::Language::de}) {
        auto screen = open("m1", language);
        EXPECT_EQ(title(), "Marienplatz");
        // Maps are off in this build: the map view is there and shows nothing.
        EXPECT_TRUE(ui::findByName(view, "place-map"));
        EXPECT_TRUE(shown(view, "place-handoff"));
        EXPECT_EQ(textOf(view, "place-address"), "Marienplatz 1, 80331 München");
        auto* elsewhere = dynamic_cast<Gtk::Button*>(ui::findByName(view, "place-open-elsewhere"));
        ASSERT_TRUE(elsewhere);
        saveShot(window,
                 std::string("place-map-") + (language == l10n::Language::en ? "en" : "de"));
        // The callback answers false first, which has to bring up the message that no app can show
        // a place.
        handoffAnswer = false;
        elsewhere->clicked();
        pump();
        ASSERT_EQ(handed.size(), 1u);
        // The block's name and its full, unrounded coordinates are handed over, latitude first.
        EXPECT_EQ(handed[0],
                  std::make_tuple(std::optional<std::string>("Marienplatz"), 48.1374, 11.5755));
        EXPECT_EQ(textOf(view, "snack-bar-text"),
                  language == l10n::Language::en
                      ? "No app on this device can show a place."
                      : "Keine App auf diesem Gerät kann einen Ort anzeigen.");
        saveShot(window,
                 std::string("place-map-no-app-") + (language == l10n::Language::en ? "en" : "de"));
        // The old message must be gone before the second click. Otherwise the check for no snack
        // bar would see the first answer's message and not the result of the accepted handoff.
        view.dismissSnackBar();
        handoffAnswer = true;
        elsewhere->clicked();
        pump();
        EXPECT_FALSE(view.snackBar());
        EXPECT_TRUE(ui::findByName(view, "place-open-elsewhere"));
        // Both languages run in one fixture, so the record is emptied to keep the expected size of
        // 1 true in the next round.
        handed.clear();
        // The view lets go of the screen before the unique pointer destroys it at the end of the
        // round.
        view.remove();
    }
}

TEST_F(MapScreenTest, AMessageWithoutPlaceShowsAnEmptyPage) {
    // m2 exists but holds no place, and "missing" matches no message. Both give the same page with
    // the general title and neither a map nor a handoff button.
    for (const char* id : {"m2", "missing"}) {
        auto screen = open(id, l10n::Language::de);
        EXPECT_EQ(title(), "Ort");
        EXPECT_FALSE(ui::findByName(view, "place-map"));
        EXPECT_FALSE(ui::findByName(view, "place-open-elsewhere"));
        view.remove();
    }
}

// A signed-in profile whose keys are held by the client, one of the conditions `wire` sets up to
// get past the gate.
std::shared_ptr<providers::ChatPairingNotifier> signedIn() {
    models::Session s = providers::testing::signedInSession("ann.example", "http://127.0.0.1:1");
    s.keyCustody = "client_held";
    return std::make_shared<providers::testing::SignedInPairing>(std::move(s));
}

using testing::FixedConversations;

models::Conversation conversation(std::string id, std::string kind, std::string target) {
    models::Conversation c;
    c.id = std::move(id);
    c.counterpartyKind = std::move(kind);
    c.targetVelmarin = std::move(target);
    return c;
}

class FixedSavedPlaces : public MapsSavedPlacesSource {
public:
    // Answers each read at once with a copy of the same list, so the saved places are there
    // without any waiting for a real source.
    explicit FixedSavedPlaces(std::vector<MapsSavedPlace> places) : places_(std::move(places)) {}
    async::Future<std::vector<MapsSavedPlace>> read() override {
        return async::Future<std::vector<MapsSavedPlace>>::ready(places_);
    }

private:
    std::vector<MapsSavedPlace> places_;
};

// The share-place screen over the real chat state; `mapsOn` switches maps on
// at level "live" for a client-held signed-in profile, so the gate asks for
// the consent first.
struct SharePlaceTest : providers::testing::ChatWorld {
    ui::ViewHost view;
    Gtk::Window window;
    // Made from the base class's stores, which exist before this member is initialised. The
    // fixture closes it itself at teardown.
    std::shared_ptr<data::AccountRepository> account =
        std::make_shared<data::AccountRepository>(stores.environment());
    std::vector<std::string> closed;

    SharePlaceTest() {
        features::viewtest::lightTheme();
        window.set_default_size(560, 640);
        window.add(view);
    }
    // The order matters. The screen leaves the window first, then the container goes with its
    // providers, which may hold the repository. Work still queued is then run to its end, and only
    // after that is the repository closed.
    ~SharePlaceTest() override {
        window.remove();
        pump();
        container.reset();
        async::runUntilIdle();
        async::waitFor(account->close());
    }
    // Copied when the saved places provider is first created, so fill it before a screen is
    // opened.
    std::vector<MapsSavedPlace> saved;

    // Replaces the fixture's container, so call it once and before any screen is opened: screens
    // hold an unowned pointer to the container and would be left with a destroyed one. With
    // `mapsOn` false only the saved places and the conversations are fixed here.
    void wire(bool mapsOn) {
        auto o = overrides();
        o.push_back(mapsSavedPlacesSourceProvider.overrideWith([this](state::Ref&) {
            return std::static_pointer_cast<MapsSavedPlacesSource>(
                std::make_shared<FixedSavedPlaces>(saved));
        }));
        // One conversation of each kind the tests need: a person, a group and the notes to self.
        // The ids c1 to c3 return in widget names such as "share-place-c1" and in pushed routes.
        o.push_back(providers::conversationsProvider.overrideWith([](state::Ref& ref) {
            return std::make_shared<FixedConversations>(
                ref, providers::ConversationRows{conversation("c1", "velmarin", "bob.example"),
                                                 conversation("c2", "group", "g.ann.example"),
                                                 conversation("c3", "self", "ann.example")});
        }));
        // Each condition of the gate is answered with a ready value, except the consent, which is
        // left to the real provider and can be recorded by the tests.
        if (mapsOn) {
            o.push_back(providers::accountRepositoryProvider.overrideWithValue(account));
            o.push_back(providers::chatPairingProvider.overrideWith(
                [](state::Ref&) { return signedIn(); }));
            o.push_back(map::locationSharingLevelProvider.overrideWith([](state::Ref&) {
                return async::Future<map::LocationSharingLevel>::ready(
                    map::LocationSharingLevel::live);
            }));
            o.push_back(providers::mlsV2CutoverProvider.overrideWith(
                [](state::Ref&) { return async::Future<bool>::ready(true); }));
            o.push_back(map::mapOfferedProvider.overrideWith(
                [](state::Ref&) { return async::Future<bool>::ready(true); }));
            o.push_back(location::locationOsGrantProvider.overrideWith([](state::Ref&) {
                return async::Future<location::OsLocationGrant>::ready(
                    {location::OsLocationLevel::whenInUse});
            }));
        }
        container = std::make_unique<state::ProviderContainer>(std::move(o));
    }
    // Shares the container without owning it. The empty deleter keeps a screen's last reference
    // from destroying what the fixture still holds.
    std::shared_ptr<state::ProviderContainer> shared() {
        return std::shared_ptr<state::ProviderContainer>(container.get(), [](auto*) {});
    }
    // Ownership stays with the caller, while the view only displays the screen. Callers must keep
    // the returned pointer and call view.remove() before it goes.
    template <class Screen>
    std::unique_ptr<Screen> shownScreen(std::unique_ptr<Screen> screen) {
        view.setContent(*screen);
        window.show_all();
        settle();
        return screen;
    }
    // Finished async work can change widgets, and changed widgets can start more async work, so
    // the two loops take turns. The number of rounds is fixed, so this always ends. Work that
    // takes longer is waited for with `until`.
    void settle() {
        for (int i = 0; i < 5; ++i) {
            async::runUntilIdle();
            pump();
        }
    }
    // The pending share is set before the screen is built, because the screen takes it from the
    // provider. Passing no share clears whatever was pending.
    std::unique_ptr<SharePlaceScreen> open(std::optional<routing::IncomingShare> share,
                                           l10n::Language language) {
        container->read(routing::pendingIncomingShareProvider.notifier())->setState(share);
        return shownScreen(std::make_unique<SharePlaceScreen>(
            shared(), view, l10n::AppLocalizations(language), theme::VelmarinTokens::light(),
            [this] { closed.push_back("closed"); }));
    }
    // While the provider has no value, from loading or an error, this gives default consents
    // instead of failing.
    SharingConsents consents() {
        const auto& value = container->read(sharingConsentsProvider);
        return value.valueOrNull() ? *value.valueOrNull() : SharingConsents();
    }
    std::unique_ptr<PlacePickerScreen> openPicker(l10n::Language language) {
        return shownScreen(std::make_unique<PlacePickerScreen>(
            shared(), view, l10n::AppLocalizations(language), theme::VelmarinTokens::light(), "c1",
            [this] { closed.push_back("closed"); }));
    }
    // Waits only for the two answers these tests bring about, nothing found or search unavailable.
    // A search with results would not end the wait.
    void submit(const std::string& text) {
        auto* field = dynamic_cast<Gtk::Entry*>(ui::findByName(view, "place-search"));
        ASSERT_TRUE(field);
        field->set_text(text);
        field->activate();
        until(
            [&] {
                return ui::findByName(view, "place-nothing-found") ||
                       ui::findByName(view, "place-search-unavailable");
            },
            "search answered");
        pump();
    }
    // Reads the first block of the newest posted message. With no post, an unreadable body or no
    // blocks it gives an empty value, so the caller's comparison fails instead of the helper
    // crashing.
    jsonkit::Value lastSentBlock() {
        const auto posts = ChatWorld::host.requests("POST", "/v1/chat/conversations/:id/messages");
        if (posts.empty()) return {};
        auto body = jsonkit::parse(posts.back().body);
        if (!body) return {};
        const auto& blocks = (*body)["blocks"];
        return blocks.is_array() && !blocks.empty() ? blocks[0] : jsonkit::Value();
    }
    // Settles after the click, so sheets and pushed routes are in place when it returns. A failed
    // ASSERT leaves only this helper, and the test itself goes on. The name is printed to show
    // which button was missing.
    void press(const std::string& name) {
        auto* b = dynamic_cast<Gtk::Button*>(ui::findByName(view, name));
        ASSERT_TRUE(b) << name;
        b->clicked();
        settle();
    }
};

const routing::IncomingShare kMarienplatz =
    routing::IncomingPlace{models::SharedPlace{48.1374, 11.5755, "Marienplatz"}};

// With maps not switched on no conversation qualifies, not even the person in c1 who can receive a
// place in the next test. The place itself is still shown.
TEST_F(SharePlaceTest, DefaultBuildOffersNoConversationAndClearsThePendingShare) {
    wire(false);
    for (auto language : {l10n::Language::en, l10n::Language::de}) {
        const bool en = language == l10n::Language::en;
        auto screen = open(kMarienplatz, language);
        EXPECT_EQ(textOf(view, "share-place-name"), "Marienplatz");
        EXPECT_EQ(textOf(view, "share-place-none"),
                  en ? "None of your conversations can receive a place."
                     : "In keiner deiner Unterhaltungen kann ein Ort gesendet werden.");
        EXPECT_FALSE(ui::findByName(view, "share-place-c1"));
        // The screen clears the pending share on opening yet goes on showing the place, so it
        // keeps its own copy.
        EXPECT_FALSE(container->read(routing::pendingIncomingShareProvider));
        saveShot(window, std::string("share-place-none-") + (en ? "en" : "de"));
        view.remove();
    }
    // Opened again: the share is gone.
    auto again = open(std::nullopt, l10n::Language::en);
    EXPECT_EQ(textOf(view, "share-place-nothing"), "There is no place to send.");
    view.remove();
    auto unnamed =
        open(routing::IncomingPlace{models::SharedPlace{1, 2, std::nullopt}}, l10n::Language::de);
    // A shared place without a name gets the label for a dropped pin.
    EXPECT_EQ(textOf(view, "share-place-name"), "Gesetzte Nadel");
    view.remove();
    auto shortLink = open(routing::IncomingShortLink{}, l10n::Language::en);
    // A short link carries no coordinates or name, so its own notice takes the place of the place
    // line.
    EXPECT_TRUE(shown(view, "share-place-short-link"));
    EXPECT_FALSE(ui::findByName(view, "share-place-name"));
    saveShot(window, "share-place-short-link-en");
    view.remove();
}

// One container serves the whole test, so the consent given in the middle is still there for the
// second place.
TEST_F(SharePlaceTest, FirstPlaceAsksTheDisclosureOnceThenPreviewsAndSends) {
    wire(true);
    auto screen = open(kMarienplatz, l10n::Language::en);
    // A group cannot receive a place; a person and the notes to self can.
    ASSERT_TRUE(ui::findByName(view, "share-place-c1"));
    ASSERT_TRUE(ui::findByName(view, "share-place-c3"));
    EXPECT_FALSE(ui::findByName(view, "share-place-c2"));
    saveShot(window, "share-place-list-en");

    // Cancel sends and records nothing.
    press("share-place-c3");
    ASSERT_TRUE(view.sheet());
    // The people are named by the conversation's target: ann.example for the notes to self, and
    // bob.example for c1 below.
    EXPECT_EQ(textOf(view, "place-disclosure-people"),
              "The people in ann.example, on all of their devices, see each place you send.");
    saveShot(window, "share-place-disclosure-en");
    press("place-disclosure-cancel");
    EXPECT_FALSE(view.sheet());
    // Closing the sheet with cancel leaves the consent ungiven, which is why the next press asks
    // again.
    EXPECT_FALSE(consents().allows(ShareTier::place));

    press("share-place-c1");
    EXPECT_EQ(textOf(view, "place-disclosure-people"),
              "The people in bob.example, on all of their devices, see each place you send.");
    press("place-disclosure-agree");
    // Recording the consent and making the preview can take longer than the fixed rounds in
    // `press`, so the test waits for the preview itself.
    until([&] { return ui::findByName(view, "place-preview-content") != nullptr; }, "preview");
    EXPECT_TRUE(consents().allows(ShareTier::place));
    EXPECT_EQ(textOf(view, "place-preview-name"), "Marienplatz");
    EXPECT_EQ(textOf(view, "place-preview-credit"), "© OpenStreetMap contributors");
    // No snapshot could be made, so no "Sent without a preview." line.
    EXPECT_FALSE(ui::findByName(view, "place-preview-no-thumb"));
    saveShot(window, "share-place-preview-en");
    press("place-send");
    // The screen calls its close callback once the place is sent, so the host's request list can
    // be read after this.
    until([&] { return !closed.empty(); }, "sent");
    const auto posts = ChatWorld::host.requests("POST", "/v1/chat/conversations/:id/messages");
    // Exactly one post also proves that the cancelled attempt sent nothing.
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_NE(posts[0].body.find(R"("type":"place")"), std::string::npos);
    view.remove();

    // A second place skips the disclosure.
    auto second = open(kMarienplatz, l10n::Language::en);
    // The consent was given in c1 and holds here in c3 too: it covers places in general, not one
    // conversation.
    press("share-place-c3");
    until([&] { return ui::findByName(view, "place-preview-content") != nullptr; }, "preview");
    EXPECT_FALSE(ui::findByName(view, "place-disclosure-content"));
    view.remove();
}

TEST_F(SharePlaceTest, PickerSearchesKeepsAPickWithin25MetresAndSends) {
    // Filled before the first screen opens. Office lies exactly on the point the distance checks
    // start from, and Gym is kilometres away, so a mix-up would show.
    saved = {{"Office", 48.1374, 11.5755}, {"Gym", 48.2, 11.6}};
    wire(false);
    for (auto language : {l10n::Language::en, l10n::Language::de}) {
        const bool en = language == l10n::Language::en;
        auto screen = openPicker(language);
        EXPECT_EQ(textOf(view, "place-picker-selection"),
                  en ? "Move the map so the pin is on the place."
                     : "Verschiebe die Karte, bis die Nadel auf dem Ort liegt.");
        EXPECT_TRUE(shown(view, "maps-saved-places"));
        saveShot(window, std::string("place-picker-") + (en ? "en" : "de"));
        // A blank search asks nothing; maps off, a real one cannot be done.
        submit("   ");
        // Spaces alone count as a search with an empty result, so they give a different message
        // from the failed search that follows.
        EXPECT_EQ(textOf(view, "place-nothing-found"), en ? "Nothing found." : "Nichts gefunden.");
        submit("cafe");
        EXPECT_EQ(
            textOf(view, "place-search-unavailable"),
            en ? "Search isn't available right now." : "Die Suche ist gerade nicht verfügbar.");
        // The search answer replaces the saved places list, even when the search failed.
        EXPECT_FALSE(ui::findByName(view, "maps-saved-places"));
        view.remove();
    }

    auto screen = openPicker(l10n::Language::en);
    press("maps-saved-place-0");
    EXPECT_EQ(textOf(view, "place-picker-selection"), "Office");
    // One metre north in degrees of latitude, with about 111,195 m to a degree. Only the latitude
    // is moved, so the length of a degree of longitude plays no part.
    const double metre = 1 / 111195.0;
    // The map is off, so the test itself reports where the camera came to rest. 20 m from the pick
    // is close enough to keep it.
    screen->cameraIdle({48.1374 + 20 * metre, 11.5755, 16});
    EXPECT_TRUE(screen->selected());
    // 30 m is too far: the pick is dropped and the first hint returns. The two distances lie on
    // either side of the 25 m limit.
    screen->cameraIdle({48.1374 + 30 * metre, 11.5755, 16});
    EXPECT_FALSE(screen->selected());
    EXPECT_EQ(textOf(view, "place-picker-selection"), "Move the map so the pin is on the place.");

    // Choosing with a pick sends the pick's own position as a search result.
    press("maps-saved-place-1");
    // The pick before this one was dropped by the camera move, so Gym is the one that counts. No
    // camera move comes between picking and choosing.
    press("place-choose");
    until([&] { return ui::findByName(view, "place-preview-content") != nullptr; }, "preview");
    EXPECT_EQ(textOf(view, "place-preview-name"), "Gym");
    press("place-send");
    until([&] { return !closed.empty(); }, "sent");
    // The position must be the saved place's own, 48.2, and not a map centre. A saved place goes
    // out with origin "search", the same as a search result.
    auto block = lastSentBlock();
    EXPECT_EQ(block["origin"], "search");
    EXPECT_EQ(block["name"], "Gym");
    EXPECT_EQ(block["lat"], 48.2);
    EXPECT_EQ(block["credit"], "© OpenStreetMap contributors");
    view.remove();

    // Without a pick: a dropped pin at the map's centre.
    auto again = openPicker(l10n::Language::de);
    // A new picker starts with nothing picked, so the earlier screen's pick and camera do not
    // carry over.
    press("place-choose");
    until([&] { return ui::findByName(view, "place-preview-content") != nullptr; }, "preview");
    EXPECT_EQ(textOf(view, "place-preview-name"), "Gesetzte Nadel");
    saveShot(window, "place-picker-preview-de");
    press("place-send");
    // `closed` is never emptied and already has one entry from the first send, so the second send
    // is complete at 2.
    until([&] { return closed.size() == 2; }, "sent");
    block = lastSentBlock();
    EXPECT_EQ(block["origin"], "pin");
    // No camera position was reported to this screen, so 50, 10 is the centre it starts with.
    EXPECT_EQ(block["lat"], 50.0);
    EXPECT_EQ(block["lon"], 10.0);
    view.remove();
}

TEST(SendPlaceOffer, EachTierCountsWithItsLatestAnswer) {
    using A = state::AsyncValue<std::optional<SharingBlock>>;
    const auto failed = std::make_exception_ptr(std::runtime_error("x"));
    // No block means the tier is offered, and so do `consent` and `osGrant`, which can still be
    // asked for. `noMap`, `lane` and `level` rule a tier out. Loading, or an error without an
    // earlier value, offers nothing. In the last case the error keeps its earlier value `consent`,
    // so the place tier still counts and the result is placeOnly.
    const struct {
        A place, live;
        PlaceOffer want;
    } cases[] = {
        {A::data(SharingBlock::noMap), A::data(SharingBlock::lane), PlaceOffer::none},
        {A::data(std::nullopt), A::data(SharingBlock::level), PlaceOffer::placeOnly},
        {A::data(SharingBlock::consent), A::data(SharingBlock::osGrant), PlaceOffer::both},
        {A::data(SharingBlock::lane), A::data(std::nullopt), PlaceOffer::liveOnly},
        {A::loading(), A::error(failed), PlaceOffer::none},
        {A::error(failed, std::optional<SharingBlock>(SharingBlock::consent)), A::loading(),
         PlaceOffer::placeOnly},
    };
    for (const auto& c : cases)
        EXPECT_EQ(placeOffer(c.place, c.live), c.want);
}

// Follows the button from the gate's answer to the pushed route. The routes are collected in
// `pushed` and not opened, so the same view serves for all the clicks.
TEST_F(SharePlaceTest, SendPlaceButtonFollowsTheGateAndAsksTheDisclosureFirst) {
    wire(true);
    std::vector<std::string> pushed;
    Gtk::Box row(Gtk::ORIENTATION_HORIZONTAL);
    // These pointers do not own the buttons. Each is managed and belongs to `row` once packed, so
    // they are valid only as long as the row.
    std::map<std::string, SendPlaceButton*> buttons;
    for (auto c : {conversation("c1", "velmarin", "bob.example"),
                   conversation("c2", "group", "g.ann.example"),
                   conversation("c3", "self", "ann.example")}) {
        auto* b = Gtk::make_managed<SendPlaceButton>(
            shared(), view, l10n::AppLocalizations(l10n::Language::en), c,
            [&](const std::string& location) { pushed.push_back(location); });
        buttons[c.id] = b;
        row.pack_start(*b, false, false);
    }
    view.setContent(row);
    window.show_all();
    // Before the gate has answered a button offers nothing, so the test waits for the fullest
    // offer, the one of c3, and then settles to let the other two catch up.
    until([&] { return buttons["c3"]->offer() == PlaceOffer::both; }, "gate answers");
    settle();
    // The same gate answers lead to different offers by conversation: the place only for a person,
    // nothing for a group, and both for the notes to self. The tooltip follows the offer, "Send a
    // place" for one tier and "Location" for two.
    EXPECT_EQ(buttons["c1"]->offer(), PlaceOffer::placeOnly);
    EXPECT_EQ(buttons["c1"]->get_tooltip_text(), "Send a place");
    EXPECT_TRUE(buttons["c1"]->get_visible());
    // Offered only once the gate answered, it still shows its icon and name.
    EXPECT_EQ(buttons["c1"]->get_accessible()->get_name(), "Send a place");
    ASSERT_NE(buttons["c1"]->get_image(), nullptr);
    // Having an image is not enough: it must be mapped, since the button was hidden when the
    // window was first shown.
    EXPECT_TRUE(buttons["c1"]->get_image()->get_mapped());
    EXPECT_EQ(buttons["c2"]->offer(), PlaceOffer::none);
    EXPECT_FALSE(buttons["c2"]->get_visible());
    EXPECT_EQ(buttons["c3"]->get_tooltip_text(), "Location");

    buttons["c1"]->clicked();
    settle();
    // With only one tier on offer there is nothing to choose, so the click goes straight to the
    // disclosure.
    ASSERT_TRUE(ui::findByName(view, "place-disclosure-content"));
    press("place-disclosure-agree");
    // The route is pushed only after the agreement, and it is built from the conversation's id.
    until([&] { return !pushed.empty(); }, "picker opened");
    EXPECT_EQ(pushed, (std::vector<std::string>{"/c/c1/place"}));
    EXPECT_TRUE(consents().allows(ShareTier::place));

    buttons["c3"]->clicked();
    settle();
    // With both tiers on offer a sheet asks which one before anything is pushed.
    ASSERT_TRUE(ui::findByName(view, "choose-place"));
    saveShot(window, "send-place-sheet-en");
    press("choose-live");
    // Live sharing goes straight to its own route.
    EXPECT_EQ(pushed.back(), "/c/c3/live");
    // The consent holds: the picker opens without the disclosure.
    buttons["c3"]->clicked();
    settle();
    press("choose-place");
    EXPECT_EQ(pushed.back(), "/c/c3/place");
    EXPECT_FALSE(ui::findByName(view, "place-disclosure-content"));
    // `row` is a local variable, so it leaves the view before it is destroyed at the end of the
    // test.
    view.remove();
}

}  // namespace
}  // namespace velmarin::sharing
