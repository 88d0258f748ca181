// The message request screen in the real root view under Xvfb: signed in
// with a client-held session whose device-held repository (a real MLS
// engine, a real encrypted store) talks to the loopback host; answers are
// recorded and scripted there, and pictures in both languages go to the
// artefacts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "app/features/message_request/message_request_screen.h"
#include "app/features/message_request/request_state_sync.h"
#include "app/features/message_request/tests/listed_rows.h"
#include "app/features/root/velmarin_chat_app.h"
#include "app/features/root/view_report.h"
#include "app/features/tests/view_support.h"
#include "app/providers/app_phase.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/conversations.h"
#include "app/providers/database_providers.h"
#include "app/providers/notification_providers.h"
#include "app/providers/preferences.h"
#include "app/providers/version_providers.h"
#include "app/push/tests/notification_fixture.h"
#include "app/routing/routes.h"
#include "app/services/chat_repository/tests/repository_fixture.h"
#include "test_support/gtk_test_program.h"
#include "test_support/loopback_host_api.h"
#include "toolkit/ui/style.h"

using namespace velmarin;
using namespace std::chrono_literals;
using data::testing::Device;
using data::testing::World;
using features::viewtest::pump;
using test::HostApiFake;

namespace {

// Makes one row of the host's list. A null state or title leaves that key as the fake made it, so
// a row without a state stands for an ordinary conversation, not a request.
jsonkit::Value listed(const std::string& id, const char* kind, const char* state,
                      const char* title = nullptr) {
    auto c = HostApiFake::conversation(id, id + ".example");
    c["counterparty_kind"] = kind;
    if (state) c["request_state"] = state;
    if (title) c["title"] = title;
    return c;
}

// Runs the whole app in a window against the fake host, once per language; the test parameter is
// the language code. The member order matters: the host fake and the device are built from world,
// so world has to come first.
class RequestView : public ::testing::TestWithParam<std::string> {
protected:
    World world;
    HostApiFake& fake = test::installHostApi(world.host);
    Device ann{world, "ann.example"};
    std::shared_ptr<push::testing::RecordingRenderer> renderer =
        std::make_shared<push::testing::RecordingRenderer>();
    std::shared_ptr<state::ProviderContainer> c;
    Gtk::Window window;
    Gtk::Box box;
    std::unique_ptr<features::VelmarinChatApp> app;

    void SetUp() override {
        // Two requests and one ordinary conversation. op1 has no title, which makes its page fall
        // back to the word for its kind. d1 has to stay last, because the stream test removes it
        // with pop_back.
        fake.conversations = {listed("op1", "agent", "pending"),
                              listed("bob", "velmarin", "pending", "Bob"),
                              listed("d1", "velmarin", nullptr, "Dora")};
        ann.start();
        // The overrides put the device's repository, store and keyring, the recording renderer and
        // the fake clock in place of the real ones, so that the tests can steer time and see which
        // notifications were cancelled.
        c = std::make_shared<state::ProviderContainer>(std::vector<state::Override>{
            providers::appPhaseProvider.overrideWith(
                [](state::Ref&) { return providers::AppPhase(providers::PhaseReady{}); }),
            providers::chatRepositoryProvider.overrideWith([this](state::Ref&) {
                return std::static_pointer_cast<data::ChatRepository>(ann.repo);
            }),
            providers::messageDbProvider.overrideWithValue(ann.db),
            providers::notificationRendererProvider.overrideWithValue(
                std::static_pointer_cast<push::NotificationRenderer>(renderer)),
            providers::ownerVelmarinProvider.overrideWith(
                [](state::Ref&) { return std::string("ann.example"); }),
            providers::secureStorageProvider.overrideWithValue(
                std::static_pointer_cast<keyring::KeyValueStore>(ann.keyring)),
            startup::appClockProvider.overrideWithValue(
                std::static_pointer_cast<async::Clock>(world.clock)),
        });
        // Signed in before the app is built, so the app starts with a pairing in place.
        signIn(true);
        window.set_default_size(900, 560);
        window.add(box);
        app = std::make_unique<features::VelmarinChatApp>(box, c, GetParam(),
                                                          features::ThemeMode::light);
        window.show_all();
        // The tests open rows of this list, so all three have to be there first. A fatal failure
        // in SetUp keeps the test body from running, but TearDown still runs.
        ASSERT_TRUE(waitFor([&] { return rows().size() == 3; }));
    }
    // Takes things down from the outside in: the app, then its container, then the device, and the
    // store last, once the work they left behind has been pumped and settled.
    void TearDown() override {
        app.reset();
        c.reset();
        pump();
        world.settle();
        ann.stop();
        async::waitFor(ann.db->close());
    }

    // Sets the pairing directly instead of going through an enrolment. With false the container
    // has no active pairing, which is the case where RequestAnswerer skips the answer.
    void signIn(bool in) {
        models::Session session;
        session.enrollmentId = ann.enrollment->enrollmentId;
        session.token = ann.enrollment->token;
        session.velmarin = "ann.example";
        session.operatorBaseUrl = world.base();
        session.keyCustody = "client_held";
        auto pairing = c->read(providers::chatPairingProvider.notifier());
        if (in) {
            pairing->setForTest(state::AsyncValue<providers::ChatPairingState>::data(
                providers::PairingAuthenticated{session}));
        } else {
            pairing->setForTest(
                state::AsyncValue<providers::ChatPairingState>::data(providers::PairingUnpaired{}));
        }
        async::runUntilIdle();
    }
    bool en() const { return GetParam() == "en"; }
    Gtk::Widget* find(const std::string& name) { return ui::findByName(window, name); }
    // Page parts in the top page (the pages under it are built too), the
    // snack bar in the window.
    Gtk::Widget& top() {
        // Falls back to the window while there is no top page, so callers always get a widget to
        // search.
        Gtk::Widget* page = app->pages().top();
        return page ? *page : static_cast<Gtk::Widget&>(window);
    }
    std::string text(const std::string& name) {
        // A name that the top page lacks is looked up in the whole window. That is how
        // "snack-bar-text" is found, while "app-bar-title" comes from the page on top.
        if (ui::findByName(top(), name) != nullptr) return features::viewtest::textOf(top(), name);
        return features::viewtest::textOf(window, name);
    }
    bool shown(const std::string& name) { return features::viewtest::shown(window, name); }
    // A missing widget counts as not sensitive, so a false result alone does not show that the
    // button is there.
    bool sensitive(const std::string& name) {
        Gtk::Widget* w = find(name);
        return w != nullptr && w->is_sensitive();
    }
    // Clicks as a user could. A missing button fails the test, but the assertion returns from this
    // helper only and the test goes on.
    void click(const std::string& name) {
        auto* b = dynamic_cast<Gtk::Button*>(find(name));
        ASSERT_NE(b, nullptr) << name;
        // clicked() emits the signal even on a greyed button, so the check has to be made here.
        if (b->is_sensitive()) b->clicked();
        pump();
    }
    // Runs on two clocks: the limit counts real time, while each round moves the fake clock on by
    // 50 ms. Twenty rounds therefore make one second for the app, however fast they run.
    bool waitFor(const std::function<bool()>& done, int ms = 10000) {
        // g_get_monotonic_time counts microseconds, so 10000 ms become 10,000,000. The cast comes
        // before the multiplication to keep a large ms from overflowing an int.
        const gint64 until = g_get_monotonic_time() + gint64(ms) * 1000;
        while (g_get_monotonic_time() < until) {
            if (done()) return true;
            world.clock->advance(50ms);
            pump();
        }
        // One last look, since the final pump may have met the condition just as the time ran out.
        return done();
    }
    providers::ConversationRows rows() { return message_request::testing::listedRows(*c); }
    std::optional<std::string> stateOf(const std::string& id) {
        return message_request::testing::listedState(*c, id);
    }
    // Counts from the start of the test, so a test that answers several times has to compare with
    // an earlier count.
    std::size_t answers(const std::string& path) const {
        return std::count_if(
            world.host.requests().begin(), world.host.requests().end(),
            [&](const test::RecordedRequest& r) { return r.method == "POST" && r.path == path; });
    }
    // With first the request page replaces what is there and has nothing under it to pop to;
    // otherwise it is pushed above the current page. The two ways make the page leave differently
    // after a decline.
    void open(const std::string& id, bool first = false) {
        const std::string location = routing::ChatRoute{id}.location();
        if (first) {
            app->router().go(location);
        } else {
            // The push is not awaited; the wait below looks for the screen itself.
            async::detach(app->router().pushAny(location), "open");
        }
        ASSERT_TRUE(waitFor([&] { return shown("message-request-screen"); }));
    }
    void shot(const std::string& what) {
        pump();
        const auto dir = std::filesystem::path(VELMARIN_ARTEFACTS_DIR);
        std::filesystem::create_directories(dir);
        features::ViewReport hook(dir.string());
        // The language is part of the name, as in "message-request-en", so the second run does not
        // overwrite the pictures of the first.
        hook.pageShown(window, what + "-" + GetParam());
        pump();
    }
};

}  // namespace

// Follows a decline from the first page to the list of declined requests: the texts, the one
// request sent, the bar, the way home and the bar's action.
TEST_P(RequestView, AnAgentWithoutTitleAsksAndDeclineLeavesWithSeeDeclined) {
    open("op1", true);
    EXPECT_EQ(text("app-bar-title"), "Operator");
    EXPECT_EQ(text("message-request-heading"), en() ? "Operator wants to send you messages"
                                                    : "Operator möchte dir Nachrichten senden");
    EXPECT_EQ(text("message-request-explanation"),
              en() ? "You will see what they wrote if you accept. If you decline, they are not "
                     "told, and nothing more from them arrives."
                   : "Wenn du annimmst, siehst du, was geschrieben wurde. Wenn du ablehnst, "
                     "erfährt der Absender davon nichts, und es kommt nichts mehr an.");
    EXPECT_EQ(text("message-request-decline"), en() ? "Decline" : "Ablehnen");
    EXPECT_EQ(text("message-request-accept"), en() ? "Accept" : "Annehmen");
    // The labels differ in length, so equal widths come from the homogeneous button box and not
    // from the texts.
    EXPECT_EQ(find("message-request-decline")->get_allocated_width(),
              find("message-request-accept")->get_allocated_width());
    shot("message-request");

    click("message-request-decline");
    ASSERT_TRUE(waitFor([&] { return shown("snack-bar-text"); }));
    // The bar appears only after the host has answered, so the request is already recorded here
    // and needs no wait of its own.
    EXPECT_EQ(answers("/v1/chat/conversations/op1/decline"), 1u);
    EXPECT_EQ(text("snack-bar-text"), en() ? "Declined. They were not told."
                                           : "Abgelehnt. Der Absender erfährt davon nichts.");
    EXPECT_EQ(text("message-request-see-declined"), en() ? "See declined" : "Abgelehnte ansehen");
    // The first page cannot pop: it goes to "/".
    ASSERT_TRUE(waitFor([&] { return app->routeName() == "HomeRoute"; }));
    // The test never sets this state itself, so it has come from the decline and the reread that
    // follows it.
    EXPECT_EQ(stateOf("op1"), "declined");
    // The bar with an action stays.
    world.clock->advance(60s);
    pump();
    // The screen gives a bar with an action 24 * 365 = 8760 hours, so the sixty seconds that have
    // just passed do not close it.
    ASSERT_TRUE(shown("message-request-see-declined"));
    // The request page has already left by now. The push still works because the bar's handler
    // holds its own copy of the function.
    click("message-request-see-declined");
    ASSERT_TRUE(waitFor([&] { return app->location() == "/settings/declined"; }));
}

TEST_P(RequestView, AcceptSendsOnceAndTheRouteThenShowsTheConversation) {
    // The delay keeps the answer under way while the next lines look at the buttons and click them
    // again.
    world.host.on("POST", "/v1/chat/conversations/bob/accept",
                  test::Reply::after(2s, test::Reply::status(202)));
    open("bob");
    EXPECT_EQ(text("app-bar-title"), "Bob");
    click("message-request-accept");
    EXPECT_FALSE(sensitive("message-request-accept"));
    EXPECT_FALSE(sensitive("message-request-decline"));
    // A second tap while busy sends nothing.
    click("message-request-accept");
    // click() passes over greyed buttons, so these two taps test the buttons and not the
    // answerer's own busy check.
    click("message-request-decline");
    // Set while the answer is still under way: the list is read again only after the reply, and
    // that read has to find the new state.
    message_request::testing::setHostState(fake, "bob", "accepted");
    ASSERT_TRUE(waitFor([&] { return stateOf("bob") == "accepted"; }));
    EXPECT_EQ(answers("/v1/chat/conversations/bob/accept"), 1u);
    EXPECT_EQ(answers("/v1/chat/conversations/bob/decline"), 0u);
    // An accept that worked is silent; only a decline or a failure shows a bar.
    EXPECT_FALSE(shown("snack-bar-text"));
    // Opened again, the route shows the conversation.
    app->router().pop();
    async::detach(app->router().pushAny(routing::ChatRoute{"bob"}.location()), "open");
    pump();
    EXPECT_FALSE(shown("message-request-screen"));
    EXPECT_EQ(app->routeName(), "ChatRoute");
}

// One open page goes through three failures in a row and then through a sign-out, which shows that
// a failed answer leaves it ready for the next.
TEST_P(RequestView, RefusedOrUnansweredKeepsTheRequestAndWithoutPairingNothingIsSent) {
    struct Case {
        const char* what;
        test::Reply reply;
        async::Duration wait;
    };
    // The first two cases are refusals, with and without an error body; the third never gets a
    // reply, so the clock has to move on before the client gives up.
    const Case cases[] = {
        {"403 with a body",
         test::Reply::json(
             403, jsonkit::parse(R"({"error":{"code":"forbidden","message":"no"}})").value()),
         0s},
        {"500 without a body", test::Reply::status(500), 0s},
        {"not answered", test::Reply::hang(), 31s},
    };
    open("bob");
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // Each round has to add exactly one request to this count: 0 to 1, 1 to 2, 2 to 3.
        const auto before = answers("/v1/chat/conversations/bob/accept");
        world.host.on("POST", "/v1/chat/conversations/bob/accept", k.reply);
        click("message-request-accept");
        if (k.wait > 0s) world.clock->advance(k.wait);
        ASSERT_TRUE(waitFor([&] { return shown("snack-bar-text"); }));
        EXPECT_EQ(text("snack-bar-text"), en()
                                              ? "That did not work. Try again."
                                              : "Das hat nicht geklappt. Versuche es noch einmal.");
        EXPECT_EQ(answers("/v1/chat/conversations/bob/accept"), before + 1);
        EXPECT_TRUE(sensitive("message-request-accept"));
        EXPECT_TRUE(sensitive("message-request-decline"));
        EXPECT_EQ(stateOf("bob"), "pending");
        EXPECT_TRUE(shown("message-request-screen"));
        // Without this the next round's wait would be met at once by the bar of this round.
        app->host().dismissSnackBar();
        pump();
    }
    shot("message-request-failed");

    // Signs out with the page still open. The answerer reads the API anew for each answer, so it
    // notices the change.
    signIn(false);
    pump();
    const auto sent = world.host.requests().size();
    click("message-request-accept");
    click("message-request-decline");
    world.settle();
    // Still the three from the cases above: neither click after the sign-out has sent anything.
    EXPECT_EQ(answers("/v1/chat/conversations/bob/accept"), 3u);
    EXPECT_EQ(answers("/v1/chat/conversations/bob/decline"), 0u);
    // A skipped answer never sets the busy flag, so the buttons stay usable and no bar appears.
    EXPECT_TRUE(sensitive("message-request-accept"));
    EXPECT_FALSE(shown("snack-bar-text"));
    (void)sent;
}

// Sends two events over the relay, one for a request answered elsewhere and one for a deleted
// conversation, and waits for the list and the notifications to follow.
TEST_P(RequestView, TheRootFollowsRequestsAndDeletionsFromTheOwnerStream) {
    // True means that the repository is the device-held one and its stream is subscribed to;
    // otherwise the events below would go unheard.
    ASSERT_TRUE(c->read(message_request::requestStateSyncProvider));
    // Changed before the event goes out, because the event makes the app read this list.
    message_request::testing::setHostState(fake, "bob", "accepted");
    jsonkit::Value accepted = jsonkit::Value::object();
    accepted["type"] = "request_state_changed";
    accepted["conversation_id"] = "bob";
    accepted["request_state"] = "accepted";
    world.relay.deliverTo(ann.enrollment->enrollmentId, accepted);
    // The list is reread first and the notification cleared after it, so the wait has to cover
    // both. The count of exactly 1 also rules out a second clear by then.
    ASSERT_TRUE(waitFor([&] {
        return stateOf("bob") == "accepted" &&
               std::count(renderer->cancelled.begin(), renderer->cancelled.end(), "bob") == 1;
    }));

    // Removes d1, the last row from SetUp, before its event is sent. Two of the three rows are
    // left.
    fake.conversations.pop_back();
    jsonkit::Value deleted = jsonkit::Value::object();
    deleted["type"] = "conversation_deleted";
    deleted["conversation_id"] = "d1";
    world.relay.deliverTo(ann.enrollment->enrollmentId, deleted);
    ASSERT_TRUE(waitFor([&] {
        return rows().size() == 2 &&
               std::count(renderer->cancelled.begin(), renderer->cancelled.end(), "d1") == 1;
    }));
    // The conversation has to be gone from the device's own store too, not just from the list.
    EXPECT_FALSE(async::waitFor(ann.db->loadConversation("d1")).has_value());
}

// Runs each of the four tests in both languages, which makes eight runs.
INSTANTIATE_TEST_SUITE_P(Languages, RequestView, ::testing::Values("en", "de"));
