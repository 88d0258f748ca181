// GNotification on a private session bus, against a fake
// org.freedesktop.Notifications server: what reaches the server, how a
// redraw replaces and a read closes a notification, and a tap that comes
// back through the tap router.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/platform/app_channels.h"
#include "app/platform/desktop_notifications.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/clients_providers.h"
#include "app/providers/identity_providers.h"
#include "app/providers/onboarding.h"
#include "app/push/tests/notification_fixture.h"
#include "app/routing/app_router.h"
#include "test_support/fake_notification_server.h"
#include "toolkit/async/microtask.h"

using namespace velmarin;
using namespace velmarin::push;
using namespace velmarin::push::testing;
using test::FakeNotificationServer;

namespace {

// GLib picks its backend once, at the first notification it sends.
const bool kFreedesktop = [] {
    // Runs during static initialisation, before a test can send anything. The final 1 replaces a
    // value already set in the environment.
    setenv("GNOTIFICATION_BACKEND", "freedesktop", 1);
    return true;
}();

// Owns one reference to a GApplication and counts its activations. The signal handler holds the
// address of this object, so it must stay in place while the application can still emit.
struct TestApp {
    // NON_UNIQUE keeps the process from claiming the bus name or handing its activation to an
    // instance that is already running.
    GApplication* app = g_application_new("co.velmarin.chat", G_APPLICATION_NON_UNIQUE);
    int activations = 0;

    // The registered application of the whole program. Like the runner's it
    // is never finalized: GLib's freedesktop backend does not survive its
    // application while a notification it sent is still open.
    static TestApp& shared() {
        static TestApp* app = new TestApp();
        return *app;
    }

    explicit TestApp(bool registered = true) {
        g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                             ++static_cast<TestApp*>(self)->activations;
                         }),
                         this);
        // Registration gives the application the bus connection that roundTrip uses. It emits
        // startup but not activate, so the counter stays at 0 until something activates the
        // application.
        if (registered) {
            GError* error = nullptr;
            EXPECT_TRUE(g_application_register(app, nullptr, &error));
            g_clear_error(&error);
        }
    }
    ~TestApp() { g_object_unref(app); }
};

// A call from the application's connection to the server and its answer:
// every answer the server sent before, such as the id of a Notify, has then
// reached GLib.
void roundTrip(GApplication* app) {
    bool answered = false;
    // Sent on the application's own connection because the order of answers holds only between the
    // same two peers; a call from another connection would prove nothing about earlier answers.
    g_dbus_connection_call(
        g_application_get_dbus_connection(app), "org.freedesktop.Notifications",
        "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "GetServerInformation",
        nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer done) {
            // The reply is null when the call failed. An error is an answer too and shows the same
            // order, so the flag is set either way; only the unref needs the check.
            GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            if (reply != nullptr) g_variant_unref(reply);
            *static_cast<bool*>(done) = true;
        },
        &answered);
    // ASSERT returns from this helper only, not from the test that called it. It also requires a
    // function returning void.
    ASSERT_TRUE(FakeNotificationServer::waitFor([&] { return answered; }));
}

// The real renderer on the real GLib backend; only the server is fake. The language is fixed to
// English so that expected texts do not depend on the machine's locale.
std::shared_ptr<LocalNotificationRenderer> rendererOn(GApplication* app) {
    return std::make_shared<LocalNotificationRenderer>(
        std::make_shared<platform::GioDesktopNotifications>(app),
        notificationStringsFrom(l10n::AppLocalizations(l10n::Language::en)),
        NativeNotificationBridge(platform::appChannels()));
}

// Builds a notification by hand, bypassing delivery and stored state. The unread count equals the
// number of texts, and no sender names are set, so the expected bodies are just the texts joined
// by line breaks.
ConversationNotification drawn(std::string id, std::vector<std::string> texts) {
    ConversationNotification n;
    n.conversationId = std::move(id);
    n.title = "Bob";
    for (auto& t : texts) {
        NotificationLine line;
        line.senderId = "counterpart";
        line.text = std::move(t);
        n.lines.push_back(line);
    }
    n.unread = static_cast<int64_t>(n.lines.size());
    return n;
}

}  // namespace

TEST(DesktopNotifications, NoRegisteredApplicationMeansUnavailable) {
    ASSERT_TRUE(kFreedesktop);
    Warnings warnings;
    TestApp unregistered(false);
    // Covers both ways to have no usable application. The cast gives both list elements one type,
    // without which the loop could not deduce it.
    for (GApplication* app : {static_cast<GApplication*>(nullptr), unregistered.app}) {
        auto renderer = rendererOn(app);
        // Showing completes normally even when notifications are unavailable; the failure is seen
        // only in availability and in the log.
        async::waitFor(renderer->show(drawn("c1", {"hi"}), NotificationPrefs{}, true));
        EXPECT_EQ(renderer->availability(), NotificationAvailability::unavailable);
    }
    EXPECT_EQ(
        warnings.lines,
        std::vector<std::string>(
            2, "notification init unavailable (velmarin::platform::NotificationsUnavailable)"));
}

TEST(DesktopNotifications, ARedrawReplacesAndAWithdrawCloses) {
    FakeNotificationServer server;
    ASSERT_TRUE(server.ready());
    TestApp& app = TestApp::shared();
    auto renderer = rendererOn(app.app);
    async::waitFor(renderer->show(drawn("c1", {"hi"}), NotificationPrefs{}, true));
    // Sending is asynchronous: show may complete before the server has received the call, so each
    // step waits for what the server recorded.
    ASSERT_TRUE(FakeNotificationServer::waitFor([&] { return server.notifies().size() == 1; }));
    const auto first = server.notifies()[0];
    EXPECT_EQ(first.summary, "Bob");
    EXPECT_EQ(first.body, "hi");
    // Zero means that nothing is replaced: this is a new notification.
    EXPECT_EQ(first.replacesId, 0u);
    EXPECT_EQ(first.actions, (std::vector<std::string>{"default", ""}));
    EXPECT_EQ(first.icon, "");
    EXPECT_EQ(first.hints.count("category"), 0u);
    EXPECT_EQ(first.hints.count("image-path"), 0u);
    // The server assigns the id in its answer to the first call. If the redraw were sent before
    // GLib has that answer, it could not name the notification to replace and a second one would
    // appear.
    roundTrip(app.app);

    async::waitFor(renderer->show(drawn("c1", {"hi", "again"}), NotificationPrefs{}, true));
    ASSERT_TRUE(FakeNotificationServer::waitFor([&] { return server.notifies().size() == 2; }));
    // The redraw carries the id of the first and the full text of both lines, not just the added
    // one.
    EXPECT_EQ(server.notifies()[1].replacesId, first.id);
    EXPECT_EQ(server.notifies()[1].body, "hi\nagain");
    roundTrip(app.app);

    async::waitFor(renderer->cancel("c1"));
    ASSERT_TRUE(FakeNotificationServer::waitFor([&] { return !server.closed().empty(); }));
    // Closing also needs the id, hence the round trip before cancel. One close is enough, as the
    // redraw did not leave a second notification behind.
    EXPECT_EQ(server.closed(), std::vector<uint32_t>{first.id});
    // Two draws and a close, but the server was asked for its capabilities once.
    EXPECT_EQ(server.capabilityCalls(), 1);
}

TEST(DesktopNotifications, BodiesAreEscapedForServersThatReadMarkup) {
    // Each turn gets a new server, because whether a body is escaped depends on the capabilities
    // the server announces.
    for (bool markup : {false, true}) {
        SCOPED_TRACE(markup ? "body-markup" : "plain");
        FakeNotificationServer server(markup);
        ASSERT_TRUE(server.ready());
        TestApp& app = TestApp::shared();
        auto renderer = rendererOn(app.app);
        // The application is shared by both turns and outlives the first server, so a separate id
        // keeps the second draw from being a redraw of the first.
        const std::string id = markup ? "markup" : "plain";
        async::waitFor(renderer->show(drawn(id, {"<b>a</b> & b", "c"}), NotificationPrefs{}, true));
        ASSERT_TRUE(FakeNotificationServer::waitFor([&] { return server.notifies().size() == 1; }));
        // "<b>a</b> & b" must arrive as entities where markup is read, or the tags would act as
        // formatting. A plain server gets it unchanged, since it would display the entities
        // literally. The line break between the texts stays as it is in both cases.
        EXPECT_EQ(server.notifies()[0].body,
                  markup ? "&lt;b&gt;a&lt;/b&gt; &amp; b\nc" : "<b>a</b> & b\nc");
        // GLib's answer callback must run before the application goes.
        roundTrip(app.app);
    }
}

// A notification drawn for a conversation known only by its stored state:
// its tap reaches the tap router, which opens the chat and the window.
TEST(DesktopNotifications, ATapOpensTheConversationThroughTheRouter) {
    FakeNotificationServer server;
    ASSERT_TRUE(server.ready());
    TestApp& app = TestApp::shared();
    // The application is shared with the other tests, so the count starts anew here to make the
    // exact check at the end meaningful.
    app.activations = 0;
    data::testing::StoreFixture stores;
    auto db = std::make_shared<data::MessageDb>(stores.environment());
    GApplication* application = app.app;
    // Only the surroundings are replaced: stores, language, owner and the answers the start-up
    // asks for. Delivery, renderer and tap router stay real, so the tap travels the whole way. The
    // values given here are ready at once, without a network.
    state::ProviderContainer c({
        providers::desktopNotificationsProvider.overrideWith(
            [application](state::Ref&) -> std::shared_ptr<platform::DesktopNotifications> {
                return std::make_shared<platform::GioDesktopNotifications>(application);
            }),
        providers::messageDbProvider.overrideWithValue(db),
        providers::accountRepositoryProvider.overrideWithValue(
            std::make_shared<data::AccountRepository>(stores.environment())),
        providers::notificationLocalizationsProvider.overrideWithValue(
            l10n::AppLocalizations(l10n::Language::en)),
        providers::ownerVelmarinProvider.overrideWithValue(std::string("ann.example")),
        providers::chatOnlyModeProvider.overrideWith([](state::Ref&) {
            return providers::ChatOnlyModeNotifier::answering(
                [] { return async::Future<bool>::ready(false); });
        }),
        providers::onboardingSeenProvider.overrideWith(
            [](state::Ref&) { return async::Future<bool>::ready(true); }),
        providers::accountProvider.overrideWith([](state::Ref&) {
            return providers::AccountNotifier::answering([] {
                models::AccountProfile p;
                p.userId = "u1";
                return async::Future<std::optional<models::AccountProfile>>::ready(p);
            });
        }),
    });
    auto router = c.read(routing::appRouterProvider);
    c.read(providers::chatPairingProvider.notifier());
    // Lets the start-up work of the router and the pairing notifier run out before the state is
    // set by hand below, so that it does not finish later and interfere.
    async::runUntilIdle();
    models::Session session;
    session.enrollmentId = "e1";
    // Delivery stores and draws nothing without an authenticated session, so one is put in place
    // directly instead of going through pairing.
    c.read(providers::chatPairingProvider.notifier())
        ->setForTest(state::AsyncValue<providers::ChatPairingState>::data(
            providers::PairingAuthenticated{session}));
    async::runUntilIdle();
    // Fixes the starting point: the change of location awaited below can then only come after
    // this.
    ASSERT_EQ(router->top()->location, "/");

    async::waitFor(
        c.read(providers::messageDeliveryProvider)->deliver({message("m1", "c-stored", "hi")}));
    ASSERT_TRUE(FakeNotificationServer::waitFor([&] { return server.notifies().size() == 1; }));
    // Delivery stored a message but no conversation record, which is why the title is the general
    // one. The tap must therefore work from the conversation id alone.
    ASSERT_FALSE(async::waitFor(db->loadConversation("c-stored")));
    EXPECT_EQ(server.notifies()[0].summary, "New message");
    // GLib must know the server's id for this notification before the tap, because the signal sent
    // back names the notification only by that id.
    roundTrip(app.app);

    // Plays the user's tap: the server invokes the default action, the one without a label of its
    // own.
    server.invokeDefault(server.notifies()[0].id);
    ASSERT_TRUE(
        FakeNotificationServer::waitFor([&] { return router->top()->location == "/c/c-stored"; }));
    // Checked without a further wait, so the activation has to arrive no later than the change of
    // route, and exactly once for one tap.
    EXPECT_EQ(app.activations, 1);
}
