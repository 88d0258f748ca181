// Every page a user can push by a click, opened in the runner's own view
// (its black container, as velmarin_chat makes it) over the loopback host,
// signed in (two panes and one) and unpaired: each is left by its back
// button, by Alt+Left and by Escape in turn, lands where it was pushed
// from, and stands on the theme's ground in the light and the dark theme.
#include <gtest/gtest.h>

#include "app/data/api/api_chat_repository.h"
#include "app/data/local/tests/store_fixture.h"
#include "app/features/chat/thread_selection_view.h"
#include "app/features/members/add_person_screen.h"
#include "app/features/root/velmarin_chat_app.h"
#include "app/features/shell/desktop_two_pane.h"
#include "app/features/shells/tests/view_support.h"
#include "app/features/tests/view_support.h"
#include "app/providers/app_phase.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/chat_small_providers.h"
#include "app/providers/chat_state.h"
#include "app/providers/database_providers.h"
#include "app/providers/notification_providers.h"
#include "app/providers/preferences.h"
#include "app/push/tests/notification_fixture.h"
#include "app/routing/routes.h"
#include "app/startup/version_providers.h"
#include "app/theme/color.h"
#include "app/theme/velmarin_tokens.h"
extern "C" {
#include "runner/app_host.h"
}
#include "test_support/loopback_host.h"
#include "test_support/loopback_host_api.h"
#include "toolkit/ui/scaffold.h"

namespace velmarin::features {
namespace {

using viewtest::pump;
using namespace std::chrono_literals;

const state::StateProvider<providers::AppPhase> walkPhase([](state::Ref&) {
    return providers::AppPhase(providers::PhaseReady{});
});

enum class Layout { wide, narrow };

struct Walk {
    providers::AppPhase phase;
    ThemeMode theme;
    Layout layout;
    std::string language = "en";
};

class PageWalk {
public:
    explicit PageWalk(const Walk& walk) {
        auto conversation = test::HostApiFake::conversation("c/1", "bob.example");
        conversation["title"] = "Bob";
        conversation["counterparty_kind"] = "velmarin";
        fake.conversations = {conversation};
        auto message = test::HostApiFake::message("m%2", "c/1", 7, "Hello there");
        message["sender_principal_id"] = "p-bob";
        fake.messages["c/1"] = {message};
        host.on("GET", "/v1/me",
                test::Reply::json(200, *jsonkit::parse(R"({"id":"p-ann","role":"owner"})")));
        c = std::make_shared<state::ProviderContainer>(std::vector<state::Override>{
            providers::appPhaseProvider.overrideWith(
                [](state::Ref& ref) { return ref.watch(walkPhase); }),
            providers::messageDbProvider.overrideWithValue(db),
            providers::chatRepositoryProvider.overrideWith([this](state::Ref&) {
                return std::static_pointer_cast<data::ChatRepository>(repo);
            }),
            providers::notificationRendererProvider.overrideWithValue(
                std::static_pointer_cast<push::NotificationRenderer>(
                    std::make_shared<push::testing::RecordingRenderer>())),
            providers::ownerVelmarinProvider.overrideWith(
                [](state::Ref&) { return std::string("ann.example"); }),
            providers::secureStorageProvider.overrideWithValue(
                std::static_pointer_cast<keyring::KeyValueStore>(stores.keyring)),
            startup::appClockProvider.overrideWithValue(
                std::static_pointer_cast<async::Clock>(clock)),
        });
        c->read(walkPhase.notifier())->setState(walk.phase);
        if (providers::isReady(walk.phase)) {
            models::Session session;
            session.enrollmentId = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
            session.token = "tok";
            session.velmarin = "ann.example";
            session.operatorBaseUrl = host.baseUrl();
            session.keyCustody = models::kClientHeld;
            c->read(providers::chatPairingProvider.notifier())
                ->setForTest(state::AsyncValue<providers::ChatPairingState>::data(
                    providers::PairingAuthenticated{session}));
        }
        async::runUntilIdle();
        window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        const bool wide = walk.layout == Layout::wide;
        gtk_window_set_default_size(window, wide ? 1280 : 600, wide ? 720 : 800);
        // The runner's own view: the container velmarin_chat hands the app.
        runner = app_host_new(window, nullptr, nullptr);
        auto* view = Glib::wrap(GTK_BOX(app_host_record(runner)->container));
        app = std::make_unique<VelmarinChatApp>(*view, c, walk.language, walk.theme);
        gtk_widget_show_all(GTK_WIDGET(window));
        settle();
    }
    ~PageWalk() {
        app.reset();
        gtk_widget_destroy(GTK_WIDGET(window));
        app_host_free(runner);
        c.reset();
        pump();
        async::waitFor(db->close());
    }

    // Lets the loop, the host's answers and the fake clock's timers run.
    void settle() {
        for (int round = 0; round < 3; ++round) {
            clock->advance(50ms);
            for (int i = 0; i < 8; ++i) {
                while (Gtk::Main::events_pending())
                    Gtk::Main::iteration(false);
                async::runUntilIdle();
                g_usleep(2000);
            }
            for (Gtk::Window* w : Gtk::Window::list_toplevels())
                w->check_resize();
        }
    }
    Gtk::Window& gtkWindow() { return *Glib::wrap(window); }
    std::string location() { return app->router().top()->location; }

    void key(guint keyval, GdkModifierType state) {
        shells::test::pressKey(gtkWindow(), keyval, state);
        settle();
    }
    void mouseBack() {
        GdkDisplay* display = gdk_display_get_default();
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
            GdkEvent* e = gdk_event_new(type);
            e->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
            e->button.send_event = TRUE;
            e->button.time = GDK_CURRENT_TIME;
            e->button.button = 8;
            e->button.x = 300;
            e->button.y = 400;
            gdk_event_set_device(e, pointer);
            gdk_event_set_source_device(e, pointer);
            gtk_main_do_event(e);
            gdk_event_free(e);
        }
        settle();
    }
    bool focusInTextField() { return focusIsInTextField(gtkWindow()); }

    // The colour most of the top page shows, as 0xRRGGBB.
    uint32_t pageGround() {
        ui::Scaffold* page = app->topScaffold();
        if (page == nullptr) return 0xFFFFFFFF;
        int x = 0, y = 0;
        page->translate_coordinates(gtkWindow(), 0, 0, x, y);
        return viewtest::dominantColour(
            viewtest::render(gtkWindow()),
            Gdk::Rectangle(x, y, page->get_allocated_width(), page->get_allocated_height()));
    }

    std::shared_ptr<async::FakeClock> clock =
        std::make_shared<async::FakeClock>(async::WallTime(std::chrono::seconds(1773144000)));
    test::LoopbackHost host{test::LoopbackHost::Options{false, clock}};
    test::HostApiFake& fake = test::installHostApi(host);
    data::testing::StoreFixture stores;
    std::shared_ptr<data::MessageDb> db = std::make_shared<data::MessageDb>(stores.environment());
    std::shared_ptr<data::ApiChatRepository> repo = std::make_shared<data::ApiChatRepository>(
        *net::Url::parse(host.baseUrl()), std::string("tok"), clock);
    std::shared_ptr<state::ProviderContainer> c;
    GtkWindow* window = nullptr;
    AppHost* runner = nullptr;
    std::unique_ptr<VelmarinChatApp> app;
};

uint32_t rgbOf(theme::Color colour) {
    return (static_cast<uint32_t>(colour.r) << 16) | (static_cast<uint32_t>(colour.g) << 8) |
           colour.b;
}

// A page pushed by a click, over the pages the user came through.
struct Push {
    std::string route;              // the route name the page shows
    std::vector<std::string> path;  // the location gone to, then the ones pushed under it
    std::string target;             // the location pushed; empty for a page without a route
    bool button = true;             // a back arrow in the bar (else the keys only)
};

std::string chat() {
    return routing::ChatRoute{"c/1"}.location();
}

std::vector<Push> signedInPushes(Layout layout) {
    std::vector<Push> out = {
        {"SearchRoute", {"/"}, "/search"},
        {"SettingsRoute", {"/"}, "/settings"},
        {"NewGroupRoute", {"/"}, "/groups/new"},
        {"GroupInfoRoute", {"/"}, "/groups/g1"},
        {"EventsRoute", {"/"}, "/events"},
        {"EventDetailRoute", {"/", "/events"}, "/events/e1"},
        {"DiagnosticsRoute", {"/"}, "/diagnostics"},
        {"ShareRoute", {"/"}, "/share"},
        {"SendDeviceRoute", {"/", "/share"}, "/share/send-device"},
        {"DevicesRoute", {"/", "/settings"}, "/settings/devices"},
        {"PrivacyRoute", {"/", "/settings"}, "/settings/privacy"},
        {"BlockedPeopleRoute", {"/", "/settings"}, "/settings/blocked"},
        {"DeclinedRequestsRoute", {"/", "/settings"}, "/settings/declined"},
        {"NotificationSettingsRoute", {"/", "/settings"}, "/settings/notifications"},
        {"VoiceOverlayRoute", {"/", "/settings"}, "/settings/voice-overlay"},
        {"LocationSettingsRoute", {"/", "/settings"}, "/settings/location"},
        {"SharingNowRoute", {"/", "/settings"}, "/settings/sharing"},
        {"AddVelmarinRoute", {"/", "/settings"}, "/settings/pair", false},
        {"AppsRoute", {"/"}, "/apps"},
        {"AppDetailRoute", {"/", "/apps"}, "/apps/unit-a"},
        {"HomeDetailRoute", {"/"}, "/homes/hall"},
        {"SendToSurfaceRoute", {"/"}, "/surfaces/send"},
        {"SurfaceDetailRoute", {"/", "/surfaces/send"}, "/surfaces/screen/wall"},
        {"ShellsRoute", {"/"}, "/shells"},
        {"AddPersonScreen", {"/", "/settings", "/settings/devices"}, ""},
        // Over the chat: two panes show it beside the list, one pane over it.
        {"MessageInfoRoute", {"/", chat()}, routing::MessageInfoRoute{"c/1", "m%2"}.location()},
        {"SettingsRoute", {"/", chat()}, "/settings"},
    };
    if (layout == Layout::narrow) out.push_back({"ChatRoute", {"/"}, chat()});
    return out;
}

std::vector<Push> unpairedPushes(const std::string& operatorUrl) {
    return {
        {"ScanRoute", {"/connect"}, "/connect/scan"},
        {"ReceiveDeviceRoute", {"/connect"}, "/connect/receive-device"},
        {"OfferScanRoute", {"/connect", "/connect/receive-device"}, "/connect/receive-device/scan"},
        // Without an account to mint the hub token, the wait page gives way
        // to the recovery options at once, pushed over "/connect".
        {"RecoveryOptionsScreen",
         {"/connect"},
         routing::JoinDeviceRoute{"ann.example", operatorUrl}.location()},
        {"DiagnosticsRoute", {"/connect"}, "/diagnostics"},
    };
}

std::string label(const Walk& w, const Push& p) {
    return w.language + "-" + (w.theme == ThemeMode::dark ? "dark" : "light") + "-" +
           (w.layout == Layout::wide ? "wide" : "narrow") + "-" + p.route;
}

// Opens `p` as the user would: the pages under it first, then the page.
void open(PageWalk& walk, const Push& p) {
    router::Router& r = walk.app->router();
    r.go(p.path.front());
    walk.settle();
    for (std::size_t i = 1; i < p.path.size(); ++i) {
        async::detach(r.pushAny(p.path[i]), "under");
        walk.settle();
    }
    if (p.target.empty()) {
        async::detach(members::pushAddPersonScreen(walk.c, walk.app->host(), walk.app->texts()),
                      "add");
    } else {
        async::detach(r.pushAny(p.target), "walk");
    }
    walk.settle();
}

void walkThrough(const Walk& w, const std::vector<Push>& pushes) {
    PageWalk walk(w);
    const theme::VelmarinTokens tokens =
        w.theme == ThemeMode::dark ? theme::VelmarinTokens::dark() : theme::VelmarinTokens::light();
    const uint32_t ground = rgbOf(tokens.ground);
    for (const Push& p : pushes) {
        SCOPED_TRACE(label(w, p));
        open(walk, p);
        ASSERT_EQ(walk.app->routeName(), p.route);
        const std::string before =
            walk.app->router().pages()[walk.app->router().pages().size() - 2].location;
        const std::string here = walk.location();
        // The page stands on the ground, not on the runner's black view.
        EXPECT_EQ(walk.pageGround(), ground) << std::hex << walk.pageGround();
        viewtest::saveShot(walk.gtkWindow(), "walk-" + label(w, p));
        ui::Scaffold* page = walk.app->topScaffold();
        ASSERT_NE(page, nullptr);
        Gtk::Button* back = page->backButton();
        if (p.button) {
            ASSERT_NE(back, nullptr);
            EXPECT_TRUE(back->get_is_drawable());
            EXPECT_EQ(back->get_tooltip_text(), walk.app->texts().navigateBack());
            EXPECT_EQ(atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(back->gobj()))),
                      walk.app->texts().navigateBack());
            back->clicked();
            walk.settle();
            EXPECT_EQ(walk.location(), before) << "back button";
            open(walk, p);
        } else {
            EXPECT_EQ(back, nullptr);
        }
        walk.key(GDK_KEY_Left, GDK_MOD1_MASK);
        EXPECT_EQ(walk.location(), before) << "Alt+Left";
        open(walk, p);
        if (walk.focusInTextField()) {
            // Escape belongs to the field.
            walk.key(GDK_KEY_Escape, GdkModifierType(0));
            EXPECT_EQ(walk.location(), here) << "Escape in a text field";
            if (back != nullptr) back = walk.app->topScaffold()->backButton();
            if (back != nullptr)
                back->grab_focus();
            else
                walk.gtkWindow().unset_focus();
        }
        walk.key(GDK_KEY_Escape, GdkModifierType(0));
        EXPECT_EQ(walk.location(), before) << "Escape";
        // The page it came back to stands on the ground too.
        EXPECT_EQ(walk.pageGround(), ground) << std::hex << walk.pageGround();
    }
}

TEST(PageWalkTest, EverySignedInPageOfTwoPanesLeavesEveryWayBackOnTheGround) {
    for (ThemeMode theme : {ThemeMode::light, ThemeMode::dark})
        walkThrough({providers::PhaseReady{}, theme, Layout::wide}, signedInPushes(Layout::wide));
}

TEST(PageWalkTest, EverySignedInPageOfOnePaneLeavesEveryWayBackOnTheGround) {
    for (ThemeMode theme : {ThemeMode::light, ThemeMode::dark})
        walkThrough({providers::PhaseReady{}, theme, Layout::narrow},
                    signedInPushes(Layout::narrow));
}

TEST(PageWalkTest, InGermanTheBackButtonSaysZurueck) {
    EXPECT_EQ(l10n::AppLocalizations(l10n::Language::de).navigateBack(), "Zurück");
    walkThrough({providers::PhaseReady{}, ThemeMode::light, Layout::narrow, "de"},
                signedInPushes(Layout::narrow));
}

TEST(PageWalkTest, EveryUnpairedPageLeavesByBackAltLeftAndEscapeOnTheGround) {
    for (ThemeMode theme : {ThemeMode::light, ThemeMode::dark}) {
        Walk w{providers::PhaseUnpaired{}, theme, Layout::narrow};
        test::LoopbackHost op;
        walkThrough(w, unpairedPushes(op.baseUrl()));
    }
}

TEST(PageWalkTest, PhaseRootsAndTheChatBesideTheListHaveNoWayBack) {
    PageWalk walk({providers::PhaseReady{}, ThemeMode::light, Layout::wide});
    router::Router& r = walk.app->router();
    // "/" is the root of the signed-in pages.
    EXPECT_EQ(walk.app->topScaffold()->backButton(), nullptr);
    walk.key(GDK_KEY_Escape, GdkModifierType(0));
    EXPECT_EQ(walk.location(), "/");
    // Two panes: the chat is the detail of the list, not a page over it.
    async::detach(openChatRoute(r, true, routing::ChatRoute{"c/1"}), "chat");
    walk.settle();
    ASSERT_EQ(walk.app->routeName(), "ChatRoute");
    EXPECT_EQ(walk.app->topScaffold()->backButton(), nullptr);
    walk.gtkWindow().unset_focus();
    walk.key(GDK_KEY_Escape, GdkModifierType(0));
    walk.key(GDK_KEY_Left, GDK_MOD1_MASK);
    EXPECT_EQ(walk.location(), chat());
    // A page over it has one, back to the chat; so does the mouse's back button.
    async::detach(r.pushAny("/settings"), "settings");
    walk.settle();
    ASSERT_NE(walk.app->topScaffold()->backButton(), nullptr);
    walk.mouseBack();
    EXPECT_EQ(walk.location(), chat());
    // Escape closes what is open inside the page first: a sheet, then the page.
    async::detach(r.pushAny("/settings"), "settings");
    walk.settle();
    auto* content = Gtk::make_managed<Gtk::Label>("sheet");
    auto sheet = walk.app->host().showBottomSheet(*content, "walk-sheet");
    walk.settle();
    walk.gtkWindow().unset_focus();
    walk.key(GDK_KEY_Escape, GdkModifierType(0));
    EXPECT_TRUE(sheet.isReady());
    EXPECT_EQ(walk.app->host().sheet(), nullptr);
    EXPECT_EQ(walk.location(), "/settings");
    walk.key(GDK_KEY_Escape, GdkModifierType(0));
    EXPECT_EQ(walk.location(), chat());
    // The first page of the connect phase.
    walk.c->read(walkPhase.notifier())->setState(providers::PhaseUnpaired{});
    walk.settle();
    ASSERT_EQ(walk.app->routeName(), "ConnectRoute");
    EXPECT_EQ(walk.app->topScaffold()->backButton(), nullptr);
    walk.key(GDK_KEY_Left, GDK_MOD1_MASK);
    EXPECT_EQ(walk.location(), "/connect");
}

// Escape closes the innermost thing first, wherever the focus is: the
// thread's selection before the reply, both before the page.
TEST(PageWalkTest, EscapeClearsTheThreadsSelectionFirstWhereverTheFocusIs) {
    struct Case {
        std::string focus;
        bool replying;
        std::vector<std::string> after;  // where each further Escape leaves the user
    };
    const std::string home = "/";
    for (const Case& k :
         {Case{"app-bar-back", false, {home}}, Case{"app-bar-back", true, {chat(), home}},
          Case{"composer-field", false, {chat()}},
          Case{"composer-field", true, {chat(), chat()}}}) {
        SCOPED_TRACE(k.focus + (k.replying ? " replying" : ""));
        PageWalk walk({providers::PhaseReady{}, ThemeMode::light, Layout::narrow});
        open(walk, {"ChatRoute", {"/"}, chat()});
        ASSERT_EQ(walk.app->routeName(), "ChatRoute");
        chat::ThreadSelectionScope* scope = nullptr;
        ui::forEachDescendant(walk.gtkWindow(), [&](Gtk::Widget& w) {
            if (auto* s = dynamic_cast<chat::ThreadSelectionScope*>(&w)) scope = s;
        });
        ASSERT_NE(scope, nullptr);
        auto notifier = walk.c->read(providers::chatStateProvider("c/1").notifier());
        const auto replying = [&] {
            return walk.c->read(providers::chatStateProvider("c/1")).replyTarget != nullptr;
        };
        if (k.replying) {
            notifier->startReply(walk.c->read(providers::chatStateProvider("c/1")).messages->back(),
                                 "");
            walk.settle();
            ASSERT_TRUE(replying());
        }
        scope->state().selectAllIn("m%2");
        ASSERT_TRUE(scope->state().hasSelectedText());
        Gtk::Widget* focus = ui::findByName(walk.gtkWindow(), k.focus);
        ASSERT_NE(focus, nullptr);
        focus->grab_focus();
        walk.settle();
        walk.key(GDK_KEY_Escape, GdkModifierType(0));
        EXPECT_FALSE(scope->state().hasSelectedText()) << "the selection stayed";
        EXPECT_EQ(walk.location(), chat()) << "the page went with the selection";
        EXPECT_EQ(replying(), k.replying) << "the reply went before the selection";
        for (const std::string& where : k.after) {
            walk.key(GDK_KEY_Escape, GdkModifierType(0));
            EXPECT_EQ(walk.location(), where);
        }
        EXPECT_FALSE(replying());
    }
}

TEST(PageWalkTest, TextOnTheGroundMeetsTheContrastOfBodyText) {
    for (const auto& t : {theme::VelmarinTokens::light(), theme::VelmarinTokens::dark()}) {
        EXPECT_GE(theme::contrastRatio(t.text, t.ground), 4.5);
        EXPECT_GE(theme::contrastRatio(t.text, t.panel), 4.5);
        EXPECT_GE(theme::contrastRatio(t.text, t.bubbleOut), 4.5);
        EXPECT_GE(theme::contrastRatio(t.text, t.bubbleIn), 4.5);
    }
}

}  // namespace
}  // namespace velmarin::features

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    Gtk::Main kit(argc, argv);
    return RUN_ALL_TESTS();
}
