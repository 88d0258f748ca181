// The chat screen's app bar actions, cards and notices in a real GTK window
// over the operator host on loopback: the radio session, the thread
// switcher, a home's details and footer, an agent's cards and notice, the
// sharing-now banner, a place bubble's map, and a deletion made elsewhere.
#include <gtest/gtest.h>

#include "app/audio/ptt_providers.h"
#include "app/features/chat/chat_screen_view.h"
#include "app/features/conversations/conversation_deletion_sync.h"
#include "app/features/homes/homes_provider.h"
#include "app/features/location_sharing/sharing_now.h"
#include "app/features/shells/tests/view_support.h"
#include "app/features/tests/view_support.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/mention_providers.h"
#include "app/providers/notification_providers.h"
#include "app/providers/tests/chat_world.h"
#include "app/push/conversation_notifier.h"
#include "app/routing/routes.h"
#include "app/theme/theme_css.h"
#include "test_support/gtk_test_program.h"
#include "test_support/loopback_hosted.h"
#include "tests/support/src/loopback_area_kit.h"
#include "toolkit/ui/style.h"

namespace velmarin::chat {
namespace {

using namespace providers;
using namespace providers::testing;
using jsonkit::Value;
using test::HostApiFake;
namespace vt = velmarin::shells::test;
namespace ft = velmarin::features::viewtest;
using Sessions = std::optional<std::vector<data::AgentSessionView>>;

// The extra pairs are written last, so they can add a key or replace one set before. The updated
// time decides the order in the thread switcher.
Value row(const std::string& id, const std::string& to, const char* kind, const char* updated,
          std::initializer_list<std::pair<const char*, const char*>> more = {}) {
    Value c = HostApiFake::conversation(id, to);
    c["counterparty_kind"] = kind;
    c["updated_at"] = updated;
    for (const auto& [k, v] : more)
        c[k] = v;
    return c;
}

// A test fills the fakes, calls open, then finds widgets by name and waits with settle. Navigation
// is recorded and not carried out, so the same page stays up after a push, a replace or a pop and
// the test can go on clicking.
struct ChatBarTest : ChatWorld {
    test::HostedFake& hosted = test::installHosted(host);
    Gtk::Window window;
    ui::ViewHost frame{clock};
    std::unique_ptr<ChatRoutePage> page;
    std::vector<std::string> pushed, replaced;
    int pops = 0;
    // Tests add a conversation id here to announce that it was deleted elsewhere.
    async::StreamController<std::string> deletions{true};
    // Unset and empty are different answers: an empty vector says the sessions are known and none
    // runs. The provider reads this field when it is built, so a later change needs an invalidate.
    Sessions sessions;

    ChatBarTest() {
        // The radio switch is on by default for these tests. One that wants it off replaces the
        // whole config before calling open.
        fake.config = jsonOf(R"({"features":{"ptt_enabled":true}})");
        ui::installScreenCss(theme::velmarinTheme(theme::VelmarinTokens::light(), true));
        window.set_default_size(640, 720);
        window.add(frame);
    }
    // The page is taken out of the frame before it is destroyed, and the last pump runs while
    // window and frame still exist. The page also has to go before the base class, because it
    // holds a plain pointer to the provider container.
    ~ChatBarTest() override {
        if (page) frame.remove();
        page.reset();
        vt::pump();
    }
    // Each call builds a new container and a new page. Before a second call the test must remove
    // and reset the old page, since replacing the container would leave that page pointing at a
    // destroyed one.
    void open(const std::string& id) {
        auto list = overrides();
        list.insert(list.begin(), plainChatRepositoryProvider.overrideWithValue(repo));
        list.push_back(conversations::conversationDeletionsProvider.overrideWith(
            [this](state::Ref&) { return deletions.stream(); }));
        list.push_back(agentSessionsProvider.overrideWith(
            [this](state::Ref&) { return async::Future<Sessions>::ready(sessions); }));
        container = std::make_unique<state::ProviderContainer>(std::move(list));
        models::Session session;
        session.enrollmentId = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
        session.token = "tok";
        session.velmarin = owner;
        session.operatorBaseUrl = host.baseUrl();
        // The pairing is set before the page is built, so the page starts out signed in and talks
        // to the test host.
        container->read(chatPairingProvider.notifier())
            ->setForTest(state::AsyncValue<ChatPairingState>::data(PairingAuthenticated{session}));
        ChatScreenDeps deps;
        // The deleter does nothing because the fixture already owns the container; a normal shared
        // pointer would delete it a second time. The page therefore does not keep the container
        // alive.
        deps.providers = std::shared_ptr<state::ProviderContainer>(
            container.get(), [](state::ProviderContainer*) {});
        deps.host = &frame;
        deps.pop = [this] { ++pops; };
        deps.push = [this](const std::string& l) { pushed.push_back(l); };
        deps.replace = [this](const std::string& l) { replaced.push_back(l); };
        page = std::make_unique<ChatRoutePage>(deps, id, false);
        frame.setContent(*page);
        window.show_all();
        // The chat screen may not exist yet when the page is shown, so its pointer is tested
        // before the thread's state is read.
        settle([&] { return page->chatScreen() && stateOf(id).load == ThreadLoad::loaded; },
               "loaded");
    }
    // Every round handles the pending GTK events before testing the condition, so the condition
    // sees widgets that have caught up with the state.
    void settle(const std::function<bool()>& done, const char* what) {
        until(
            [&] {
                vt::pump();
                return done();
            },
            what);
    }
    std::string label(const std::string& name) { return ft::textOf(window, name); }
    bool shown(const std::string& name) { return ft::shown(window, name); }
    // A missing widget, or one that is not a button, throws with its name, which fails the test
    // with a readable reason instead of a null dereference.
    Gtk::Button& button(const std::string& name) {
        auto* b = dynamic_cast<Gtk::Button*>(ui::findByName(window, name));
        if (!b) throw std::runtime_error("no button " + name);
        return *b;
    }
    // The placeholder lets a wait poll before the widget exists, and makes a failed comparison say
    // which name was not found.
    std::string tooltip(const std::string& name) {
        Gtk::Widget* w = ui::findByName(window, name);
        return w ? w->get_tooltip_text().raw() : "<missing " + name + ">";
    }
    std::string snack() { return ft::textOf(frame, "snack-bar-text"); }
    // This reads what the host received, not what the screen shows. The result holds every system
    // notice posted so far for one conversation, so callers compare its size or its last entry.
    std::vector<std::string> postedNotices(const std::string& id) {
        std::vector<std::string> texts;
        for (const auto& r : host.requests("POST", "/v1/chat/conversations/:id/messages")) {
            // The route pattern matches posts to any conversation, so the exact path picks out the
            // wanted one.
            if (r.path != "/v1/chat/conversations/" + id + "/messages") continue;
            const Value body = r.json();
            if (body.contains("blocks"))
                for (const Value& b : body["blocks"])
                    if (jsonkit::optString(b, "type") == "system")
                        texts.push_back(jsonkit::optString(b, "text").value_or(""));
        }
        return texts;
    }
};

TEST_F(ChatBarTest, RadioSessionAndThreadSwitcher) {
    fake.conversations = {
        row("b1", "bob.example", "velmarin", "2026-03-09T10:00:00Z"),
        row("b2", "bob.example", "velmarin", "2026-03-10T10:00:00Z", {{"title", "<i>Trip</i>"}}),
    };
    open("b1");
    // A loaded thread does not mean that the radio switch has been answered, so the button gets a
    // wait of its own.
    settle([&] { return shown("chat-radio"); }, "radio offered");
    EXPECT_EQ(tooltip("chat-radio"), "Start radio session");
    EXPECT_TRUE(shown("profile-chip"));
    EXPECT_FALSE(shown("chat-home-details"));
    EXPECT_FALSE(shown("agent-session-absent-notice"));
    button("chat-radio").clicked();
    // A press posts the notice as a real message, so the test waits for the request to reach the
    // host before reading it.
    settle([&] { return !postedNotices("b1").empty(); }, "start notice posted");
    EXPECT_EQ(postedNotices("b1").back(), "Radio session started. Hold the key to talk.");
    EXPECT_EQ(tooltip("chat-radio"), "End radio session");
    // Icon buttons are announced by what their tooltip says.
    EXPECT_EQ(button("chat-radio").get_accessible()->get_name(), "End radio session");
    button("chat-radio").clicked();
    // The list keeps the start notice, so the end notice is the second entry.
    settle([&] { return postedNotices("b1").size() == 2; }, "end notice posted");
    EXPECT_EQ(postedNotices("b1").back(), "Radio session ended.");
    EXPECT_EQ(tooltip("chat-radio"), "Start radio session");
    // A start notice newest in the thread (another device opened it) counts.
    chat("b1")->addSystem("Radio session started. Hold the key to talk.");
    settle([&] { return tooltip("chat-radio") == "End radio session"; }, "thread says open");

    // Two threads with bob: the count, the newest first, the current one marked.
    ASSERT_TRUE(shown("chat-threads"));
    EXPECT_EQ(tooltip("chat-threads"), "Threads");
    EXPECT_EQ(label("chat-threads-badge"), "2");
    button("chat-threads").clicked();
    vt::pump();
    ASSERT_TRUE(shown("chat-thread:b2"));
    ft::saveShot(window, "ChatScreen-threads");
    button("chat-thread:b1").clicked();  // the one on screen
    vt::pump();
    EXPECT_TRUE(replaced.empty());
    button("chat-thread:b2").clicked();
    // Changing threads replaces the route. The page for b1 stays on screen all the same, as the
    // callback just records, and the next steps press its buttons.
    EXPECT_EQ(replaced, std::vector<std::string>{"/c/b2"});

    // A new thread: a refusal is a snack bar, a success replaces the route.
    host.on("POST", "/v1/chat/conversations/velmarin/:address",
            test::errorReply(500, "internal", "no room"));
    button("chat-thread-new").clicked();
    settle([&] { return snack().rfind("Failed to create conversation: ", 0) == 0; }, "refusal");
    // The single entry is still the earlier switch to b2, so the refusal added no navigation.
    EXPECT_EQ(replaced.size(), 1u);
    // Registering the same route again puts this reply in place of the refusal. The id b3 in the
    // returned row becomes the new route.
    host.on("POST", "/v1/chat/conversations/velmarin/:address", [](const test::HandlerRequest&) {
        return test::Reply::json(201, row("b3", "bob.example", "velmarin", "2026-03-11T10:00:00Z"));
    });
    button("chat-thread-new").clicked();
    settle([&] { return replaced.size() == 2; }, "new thread");
    EXPECT_EQ(replaced.back(), "/c/b3");
}

TEST_F(ChatBarTest, ThreadSwitcherAbsentForALaneAndRadioForASwitchedOffHost) {
    // Without the key the switch comes out as off. This has to be set before open.
    fake.config = jsonOf(R"({"features":{}})");
    fake.conversations = {row("p1", "ann.example", "principal", "2026-03-09T10:00:00Z")};
    open("p1");
    vt::pump();
    // The switch answers false; a single lane has nothing to switch to.
    settle([&] { return container->read(audio::pttEnabledProvider).hasValue(); }, "switch");
    // Absence proves something once the switch has its value, so the check comes after that wait,
    // and this pump lets the bar take the value in.
    vt::pump();
    EXPECT_FALSE(shown("chat-radio"));
    EXPECT_FALSE(shown("chat-threads"));
}

TEST_F(ChatBarTest, HomeDetailsAndTheFooterFollowTheHub) {
    fake.conversations = {
        row("h1", "hub.example", "home", "2026-03-09T10:00:00Z", {{"title", "Kitchen"}})};
    // The status names conversation h1, which links this hub to the row above. The hub's name
    // differs from the title Kitchen, so the texts below show which of the two is used.
    Value hub = jsonOf(R"({"metadata":{"name":"kitchen-hub"},
        "spec":{"hub":{"homeAssistant":{"machine":"m1"}}},"status":{"conversation":"h1"}})");
    hosted.homes = {hub};
    open("h1");
    settle([&] { return shown("chat-home-details"); }, "home details");
    EXPECT_EQ(tooltip("chat-home-details"), "Home details");
    EXPECT_FALSE(shown("chat-radio"));  // a home is never a radio lane
    EXPECT_EQ(label("chat-publish-only-text"),
              "Only kitchen-hub writes here. You can read and mute it.");
    button("chat-home-details").clicked();
    // The route carries the hub's name, not the id of the conversation.
    EXPECT_EQ(pushed, std::vector<std::string>{"/homes/kitchen-hub"});

    // The hub goes: no details, and the footer says it is no longer linked.
    hosted.homes.clear();
    // Clearing the fake changes the host alone; the provider has to read the list again before the
    // screen can follow.
    async::waitFor(container->read(homes::homesProvider.notifier())->refresh());
    settle([&] { return !shown("chat-home-details"); }, "hub gone");
    // With the hub gone its name is gone too, so the footer falls back to the conversation's
    // title.
    EXPECT_EQ(label("chat-publish-only-text"),
              "Disconnected. Kitchen is no longer linked. Its messages stay here.");
    ft::saveShot(window, "ChatScreen-home-disconnected");
}

TEST_F(ChatBarTest, AgentCardsNoticeAndSharingNow) {
    fake.conversations = {row("a1", "op.example", "agent", "2026-03-09T10:00:00Z",
                              {{"agent_session_name", "build"}, {"title", "Fix the build"}})};
    sessions = std::vector<data::AgentSessionView>{};  // known, and none runs
    hosted.surfaces = {test::HostedFake::surface("", "tv")};
    open("a1");
    settle([&] { return shown("apps-card") && shown("surfaces-card"); }, "cards");
    ASSERT_TRUE(shown("agent-session-absent-notice"));
    // The notice names the session, build, and not the thread's title, Fix the build.
    EXPECT_EQ(label("agent-session-absent-text"),
              "build isn't running. What you send now reaches it when it starts.");
    // An agent leads the composer with the location button, not the place one.
    EXPECT_EQ(ui::findByName(window, "send-place"), nullptr);
    // This asks whether the widget is in the tree, not whether it is visible: the lookup finds
    // hidden widgets as well.
    EXPECT_NE(ui::findByName(window, "agent-send-location-box"), nullptr);

    button("surfaces-card-row").clicked();
    EXPECT_EQ(pushed.back(), "/surfaces/send?surface=tv");
    button("apps-card-action").clicked();  // no apps yet: how apps work
    EXPECT_EQ(pushed.back(), "/apps");

    // This device shares its location into the conversation: the banner,
    // whose tap opens the live map.
    EXPECT_FALSE(shown("sharing-now-indicator"));
    // The entry carries the id of the open conversation, a1, and ends far in the future so that
    // the share cannot run out during the test.
    sharing::SharingNowEntry entry;
    entry.shareId = "s1";
    entry.conversationId = "a1";
    entry.source = sharing::ShareSource::thisDevice;
    entry.endsAt = jsonkit::DateTime::fromUnixMicros(4'102'444'800'000'000);  // 2100
    container->read(sharing::sharingNowProvider.notifier())->registerLocal(entry, [] {
        return async::Future<void>::ready();
    });
    settle([&] { return shown("sharing-now-indicator"); }, "sharing banner");
    ft::saveShot(window, "ChatScreen-agent-cards");
    auto* banner = ui::findByName(window, "sharing-now-indicator");
    // The banner gets a pointer release near its corner, where the cards above were pressed as
    // buttons.
    vt::deliver(vt::pointerEvent(GDK_BUTTON_RELEASE, *banner, 4, 4));
    EXPECT_EQ(pushed.back(), routing::LiveMapRoute{"a1"}.location());

    // Once the session runs, the notice goes.
    sessions = std::vector<data::AgentSessionView>{{"build", {}, {}, {}}};
    // The override reads the sessions when the provider is built, so assigning the field is not
    // enough. The new session is called build, like the session named in the row.
    container->invalidate(agentSessionsProvider);
    settle([&] { return !shown("agent-session-absent-notice"); }, "session runs");
}

TEST_F(ChatBarTest, PlaceBubblesOpenTheirMapsAndTheComposerLeadsWithThePlaceButton) {
    fake.conversations = {row("b1", "bob.example", "velmarin", "2026-03-09T10:00:00Z")};
    // The id m7 matters: the place map's route is made from the conversation and this message.
    Value place = HostApiFake::message("m7", "b1", 1, "");
    place["blocks"] = jsonOf(R"([{"type":"place","v":1,"lat":48.1374,"lon":11.5755,
        "precision":"precise","origin":"pin","at":"2026-03-09T10:00:00Z","name":"Marienplatz"}])");
    Value live = HostApiFake::message("m8", "b1", 2, "");
    live["blocks"] = jsonOf(
        R"([{"type":"live_share","v":1,"phase":"start","share_id":"s1","mode":"while_open",
        "ends_at":"2026-03-09T12:00:00.000Z","precision":"approximate","cadence_s":30}])");
    // The messages must be in the fake before open, which waits for the thread to load.
    fake.messages["b1"] = {place, live};
    open("b1");
    settle([&] { return shown("place-bubble") && shown("live-share-bubble"); }, "place bubbles");
    // The place button is there, hidden while the build offers no tier.
    ASSERT_NE(ui::findByName(window, "send-place"), nullptr);
    EXPECT_FALSE(shown("send-place"));
    ft::saveShot(window, "ChatScreen-place");
    button("place-bubble").clicked();
    const std::string map = routing::PlaceMapRoute{"b1", "m7"}.location();
    EXPECT_EQ(pushed, std::vector<std::string>{map});
    // A live share's bubble leads to the conversation's live map.
    button("live-share-bubble").clicked();
    // The whole list is compared, so each press must have pushed exactly one route. The live map's
    // route takes the conversation alone, without m8.
    EXPECT_EQ(pushed, (std::vector<std::string>{map, routing::LiveMapRoute{"b1"}.location()}));
}

TEST_F(ChatBarTest, TheOpenConversationIsActiveUntilTheScreenGoes) {
    fake.conversations = {row("b1", "bob.example", "velmarin", "2026-03-09T10:00:00Z")};
    open("b1");
    // The object is kept in a local so that it can still be asked after the page has gone.
    auto active = container->read(activeConversationProvider);
    EXPECT_EQ(active->conversationId(), std::optional<std::string>("b1"));
    // Opening read what was notified: its desktop notification goes.
    settle(
        [&] {
            return std::find(renderer->cancelled.begin(), renderer->cancelled.end(), "b1") !=
                   renderer->cancelled.end();
        },
        "notification cancelled");
    frame.remove();
    page.reset();
    // Nothing is pumped in between, so the entry must be cleared while the page is being destroyed
    // and not in a later callback.
    EXPECT_EQ(active->conversationId(), std::nullopt);
    // A screen that took over keeps its entry when this one goes.
    open("b1");
    // The second open made a new container, so the object has to be read again; the earlier one
    // belongs to the old container.
    active = container->read(activeConversationProvider);
    // This stands for another screen taking over. The page for b1 may clear the entry on its way
    // out if it still names b1, but must leave b2 alone.
    active->set("b2");
    frame.remove();
    page.reset();
    EXPECT_EQ(active->conversationId(), std::optional<std::string>("b2"));
}

TEST_F(ChatBarTest, ADeletionElsewherePopsTheScreen) {
    fake.conversations = {row("b1", "bob.example", "velmarin", "2026-03-09T10:00:00Z")};
    open("b1");
    deletions.add("b2");
    // There is no event to wait for when nothing should happen, so a few rounds give a wrong pop
    // the chance to show itself.
    for (int i = 0; i < 5; ++i)
        vt::pump();
    EXPECT_EQ(pops, 0);
    deletions.add("b1");
    settle([&] { return pops == 1; }, "popped");
}

TEST_F(ChatBarTest, ADeletionWhoseRowWentFirstStillLeavesThePageOnce) {
    fake.conversations = {row("b1", "bob.example", "velmarin", "2026-03-09T10:00:00Z")};
    open("b1");
    // The list drops the row before the deletion is announced: the chat
    // screen goes with it, and the page is what is left on the route.
    fake.conversations.clear();
    async::waitFor(container->read(conversationsProvider.notifier())->refresh());
    // The page outlives its chat screen here, so it has to handle the deletion itself.
    settle([&] { return page->chatScreen() == nullptr; }, "screen gone");
    deletions.add("b1");
    settle([&] { return pops == 1; }, "popped");
    // The pop callback merely counts, so the page is still there to hear a second announcement.
    // The count must stay at 1, or a real route stack would lose one page too many.
    deletions.add("b1");
    for (int i = 0; i < 5; ++i)
        vt::pump();
    EXPECT_EQ(pops, 1);
}

}  // namespace
}  // namespace velmarin::chat
