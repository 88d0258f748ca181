// Requests answered and conversations deleted elsewhere: the owner envelope
// stream of a real device-held repository (a real MLS engine, a real
// encrypted message store) scripted through the loopback relay, and the
// real list, delivery and notification entries behind the two syncs.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/features/conversations/conversation_deletion_sync.h"
#include "app/features/message_request/message_request_model.h"
#include "app/features/message_request/request_state_sync.h"
#include "app/features/message_request/tests/listed_rows.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/chat_state.h"
#include "app/providers/conversations.h"
#include "app/providers/database_providers.h"
#include "app/providers/notification_providers.h"
#include "app/providers/preferences.h"
#include "app/providers/version_providers.h"
#include "app/push/tests/notification_fixture.h"
#include "app/services/chat_repository/tests/repository_fixture.h"
#include "test_support/loopback_host_api.h"

using namespace velmarin;
using data::testing::Device;
using data::testing::World;
using test::HostApiFake;

namespace {

// Makes a row of the kind "velmarin"; without a state it is an ordinary conversation. A test that
// needs another kind overwrites it afterwards.
jsonkit::Value listed(const std::string& id, const char* state = nullptr) {
    auto c = HostApiFake::conversation(id, id + ".example");
    c["counterparty_kind"] = "velmarin";
    if (state) c["request_state"] = state;
    return c;
}

// Holds a container without any window, with both syncs listened to as long as a test runs.
// repository is a member of its own, so that a test can put another in its place and invalidate
// the provider.
struct SyncTest : ::testing::Test {
    World world;
    HostApiFake& fake = test::installHostApi(world.host);
    Device ann{world, "ann.example"};
    std::shared_ptr<data::ChatRepository> repository;
    std::shared_ptr<push::testing::RecordingRenderer> renderer =
        std::make_shared<push::testing::RecordingRenderer>();
    std::unique_ptr<state::ProviderContainer> container;
    state::ProviderSubscription requests, deletions;

    void SetUp() override {
        // The order counts: a test below removes d1 by its position, index 2.
        fake.conversations = {listed("r1", "pending"), listed("r2", "pending"), listed("d1"),
                              listed("d2")};
        // The device is started before its repository is taken over into the fixture.
        ann.start();
        repository = ann.repo;
        container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
            providers::chatRepositoryProvider.overrideWith(
                [this](state::Ref&) { return repository; }),
            providers::messageDbProvider.overrideWithValue(ann.db),
            providers::notificationRendererProvider.overrideWithValue(
                std::static_pointer_cast<push::NotificationRenderer>(renderer)),
            providers::notificationLocalizationsProvider.overrideWithValue(
                l10n::AppLocalizations(l10n::Language::en)),
            providers::ownerVelmarinProvider.overrideWith(
                [](state::Ref&) { return std::string("ann.example"); }),
            providers::secureStorageProvider.overrideWithValue(
                std::static_pointer_cast<keyring::KeyValueStore>(ann.keyring)),
            startup::appClockProvider.overrideWithValue(
                std::static_pointer_cast<async::Clock>(world.clock)),
        });
        // Both syncs have to be subscribed before a test sends its first event, and the list has
        // to hold its four rows before a test changes them.
        listen();
        ASSERT_TRUE(world.until([&] { return rows().size() == 4; }));
    }
    // The subscriptions are closed while their container still exists, and the store is closed
    // last, after the device that uses it has stopped.
    void TearDown() override {
        requests.close();
        deletions.close();
        container.reset();
        world.settle();
        ann.stop();
        async::waitFor(ann.db->close());
    }

    // A listener keeps a provider alive and up to date; the callbacks are empty because the tests
    // look at the effects and not at the value.
    void listen() {
        requests = container->listen(message_request::requestStateSyncProvider,
                                     [](const bool*, const bool&) {});
        deletions = container->listen(conversations::conversationDeletionSyncProvider,
                                      [](const bool*, const bool&) {});
    }
    providers::ConversationRows rows() { return message_request::testing::listedRows(*container); }
    std::optional<std::string> stateOf(const std::string& id) {
        return message_request::testing::listedState(*container, id);
    }
    // True from the first clear on. Where a second clear matters, the tests count the entries
    // themselves.
    bool cleared(const std::string& id) const {
        return std::count(renderer->cancelled.begin(), renderer->cancelled.end(), id) > 0;
    }
    // Lets a test see that the list was read again even when the rows come back unchanged.
    std::size_t listReads() const {
        return std::count_if(world.host.requests().begin(), world.host.requests().end(),
                             [](const test::RecordedRequest& r) {
                                 return r.method == "GET" && r.path == "/v1/chat/conversations";
                             });
    }
    // Delivers an event to the device as the host's relay would. Deletions pass no state, and the
    // key is then left out.
    void event(const char* type, const std::string& id, const char* state = nullptr) {
        jsonkit::Value e = jsonkit::Value::object();
        e["type"] = type;
        e["conversation_id"] = id;
        if (state) e["request_state"] = state;
        world.relay.deliverTo(ann.enrollment->enrollmentId, e);
    }
};

}  // namespace

// Tests the order of the steps alone, with plain functions in place of the list and the
// notifications.
TEST(RequestSyncSteps, EachStepRunsInOrderAndAFailureStopsNothing) {
    struct Case {
        const char* state;
        bool refreshFails, openedFails;
        std::vector<std::string> expected;
    };
    // The columns are the state, whether the first step fails, whether the second fails, and the
    // calls expected. Only "pending" ends after the refresh; a failure in either step changes
    // nothing in the list of calls.
    const Case cases[] = {
        {"accepted", false, false, {"refresh", "opened c1"}},
        {"declined", false, false, {"refresh", "opened c1"}},
        {"pending", false, false, {"refresh"}},
        {"accepted", true, false, {"refresh", "opened c1"}},
        {"accepted", false, true, {"refresh", "opened c1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.state) + (c.refreshFails ? " refresh fails" : "") +
                     (c.openedFails ? " opened fails" : ""));
        std::vector<std::string> calls;
        // Notes the call before it fails, so a failing step shows up in calls just like one that
        // works.
        auto step = [&calls](std::string what, bool fails) {
            calls.push_back(std::move(what));
            return fails ? async::Future<void>::failedWith(std::runtime_error("refused"))
                         : async::Future<void>::ready();
        };
        // The functions refer to locals of this loop, which is sound because the future is awaited
        // before the round ends.
        auto done = message_request::applyRequestStateChange(
            {"c1", c.state}, [&] { return step("refresh", c.refreshFails); },
            [&](std::string id) { return step("opened " + id, c.openedFails); });
        EXPECT_NO_THROW(async::waitFor(done));
        EXPECT_EQ(calls, c.expected);

        // The same two failure flags now drive the deletion steps, with the drop in place of the
        // refresh. The state plays no part there, so both calls are expected in all five cases.
        calls.clear();
        auto deleted = conversations::applyConversationDeleted(
            "c1", [&](std::string id) { return step("drop " + id, c.refreshFails); },
            [&](std::string id) { return step("opened " + id, c.openedFails); });
        EXPECT_NO_THROW(async::waitFor(deleted));
        EXPECT_EQ(calls, (std::vector<std::string>{"drop c1", "opened c1"}));
    }
}

// Takes r1 through an accept, r2 through a state that is still pending, and then sends three
// events while the list cannot be read.
TEST_F(SyncTest, RequestStatesFromTheHostRefreshTheListAndClearAllButPending) {
    EXPECT_TRUE(container->read(message_request::requestStateSyncProvider));
    EXPECT_EQ(stateOf("r1"), "pending");

    message_request::testing::setHostState(fake, "r1", "accepted");
    event("request_state_changed", "r1", "accepted");
    // The state arrives with the reread and the clear comes after it, so both are waited for
    // together.
    ASSERT_TRUE(world.until([&] { return stateOf("r1") == "accepted" && cleared("r1"); }));
    // The repository stored the state before it told anyone.
    EXPECT_EQ(async::waitFor(ann.db->loadConversation("r1"))->requestState, "accepted");

    // Pending: the list is read again, the notification stays.
    const auto reads = listReads();
    event("request_state_changed", "r2", "pending");
    // A request that stays pending changes no row, so the number of reads is the one sign that the
    // event has been handled.
    ASSERT_TRUE(world.until([&] { return listReads() > reads; }));
    // Gives an unwanted clear time to arrive before the next line checks that there was none.
    world.settle();
    EXPECT_FALSE(cleared("r2"));

    // Unknown, repeated, and a list that cannot be read: each still clears.
    world.host.on("GET", "/v1/chat/conversations", test::Reply::status(500));
    event("request_state_changed", "nowhere", "declined");
    event("request_state_changed", "r1", "accepted");
    event("request_state_changed", "r2", "declined");
    // r1 was cleared once at the top of this test, so its repeated event brings the count to 2.
    // The failed reads do not hold up any of the three clears.
    ASSERT_TRUE(world.until([&] {
        return cleared("nowhere") && cleared("r2") &&
               std::count(renderer->cancelled.begin(), renderer->cancelled.end(), "r1") == 2;
    }));
    EXPECT_EQ(rows().size(), 4u);  // the earlier rows stay through the failed read
}

// Checks a deletion in all the places that know the conversation: the list, the stored messages,
// the stored conversation and the notification.
TEST_F(SyncTest, DeletionsLeaveTheListTheStoreAndTheNotifications) {
    // Puts a message into the store, so that there is something for the deletion to remove.
    models::ChatMessage m;
    m.id = "m1";
    m.conversationId = "d1";
    m.seq = 1;
    m.blocks = {models::TextBlock{"hello", {}, {}, {}, {}}};
    async::waitFor(ann.db->upsert(m, "ann.example"));
    // Makes sure the conversation is stored to begin with; without this the check for its absence
    // further down could pass for the wrong reason.
    ASSERT_TRUE(async::waitFor(ann.db->loadConversation("d1")).has_value());

    fake.conversations.erase(fake.conversations.begin() + 2);  // d1 is gone on the host
    event("conversation_deleted", "d1");
    ASSERT_TRUE(world.until([&] { return rows().size() == 3 && cleared("d1"); }));
    EXPECT_TRUE(async::waitFor(ann.db->getMessages("d1")).empty());
    EXPECT_FALSE(async::waitFor(ann.db->loadConversation("d1")).has_value());

    // Not in the list, and the same id twice: the notification still goes.
    event("conversation_deleted", "nowhere");
    event("conversation_deleted", "d1");
    // d1 was cleared by the first event, so its second one makes 2. Neither id is in the list any
    // more, and the clear does not depend on that.
    ASSERT_TRUE(world.until([&] {
        return cleared("nowhere") &&
               std::count(renderer->cancelled.begin(), renderer->cancelled.end(), "d1") == 2;
    }));

    // Deleted on this device: the list's own drop, then the sync once more.
    async::waitFor(
        container->read(providers::conversationsProvider.notifier())->deleteConversation("d2"));
    ASSERT_TRUE(world.until([&] { return cleared("d2"); }));
    // Four rows at the start, less d1 and d2, leave r1 and r2.
    EXPECT_EQ(rows().size(), 2u);
}

// A load that began before the deletion must not bring the conversation back when its answer comes
// in afterwards.
TEST_F(SyncTest, AConversationDeletedWhileItsChatStateLoadsStaysDeleted) {
    auto lane = listed("p1");
    lane["counterparty_kind"] = "principal";
    fake.conversations.push_back(lane);
    // The row was added after SetUp had read the list, so the list has to be read again before p1
    // can be opened.
    async::waitFor(container->read(providers::conversationsProvider.notifier())->refresh());
    ASSERT_TRUE(world.until([&] { return rows().size() == 5; }));
    // The lane's messages come from the host: their load is held there.
    world.host.on("GET", "/v1/chat/conversations/:id/messages", test::Reply::hang());
    // Listening starts the load and keeps the chat state alive until the subscription is closed at
    // the end.
    auto chat =
        container->listen(providers::chatStateProvider("p1"), [](const auto*, const auto&) {});
    // The deletion may come only once the request is held at the host; sent earlier, it would not
    // meet a load under way.
    ASSERT_TRUE(world.until([&] { return world.host.hungCount() == 1; }));

    // p1 was added last, so this removes just that row.
    fake.conversations.pop_back();
    event("conversation_deleted", "p1");
    ASSERT_TRUE(world.until([&] { return rows().size() == 4 && cleared("p1"); }));
    // The held load answers late, with a message of the deleted conversation.
    jsonkit::Value late = jsonkit::Value::array();
    late.push_back(HostApiFake::message("m1", "p1", 1, "late"));
    world.host.release(test::Reply::json(200, late));
    // Lets the late answer go all the way through. The checks below look for things that must not
    // happen, so they mean something only after this wait.
    world.settle(300);
    EXPECT_TRUE(async::waitFor(ann.db->getMessages("p1")).empty());
    EXPECT_FALSE(async::waitFor(ann.db->loadConversation("p1")).has_value());
    // The chat must not go on to ask for the events of a conversation that is gone.
    EXPECT_TRUE(world.host.requests("GET", "/v1/chat/conversations/:id/events").empty());
    EXPECT_TRUE(container->read(providers::chatStateProvider("p1")).messages->empty());
    EXPECT_EQ(rows().size(), 4u);
    chat.close();
}

// Swaps the repository twice: first for a new device-held one, which the syncs must follow, then
// for a server-held one, which has no stream to follow.
TEST_F(SyncTest, ANewRepositoryIsFollowedAndTheServerHeldOneHasNoSync) {
    // The device starts again: a new repository, and the old one closed.
    ann.restart();
    repository = ann.repo;
    // The override hands out whatever the repository member holds when it runs, so the new one is
    // seen only after this.
    container->invalidate(providers::chatRepositoryProvider);
    EXPECT_TRUE(container->read(message_request::requestStateSyncProvider));
    event("conversation_deleted", "d1");
    // The event comes through the restarted device, so a clear shows that the syncs have
    // subscribed to the new repository. The list drops to three rows by the deletion alone, as the
    // host's rows were not changed.
    ASSERT_TRUE(world.until([&] { return cleared("d1") && rows().size() == 3; }));

    repository = std::make_shared<data::ApiChatRepository>(*net::Url::parse(world.base()),
                                                           ann.enrollment->token, world.clock);
    container->invalidate(providers::chatRepositoryProvider);
    // The cast to the device-held repository gives null here, so the provider returns false
    // without subscribing.
    EXPECT_FALSE(container->read(message_request::requestStateSyncProvider));
    EXPECT_FALSE(container->read(conversations::conversationDeletionSyncProvider));
    // With no stream there is never a first deletion, so this provider stays without a value.
    EXPECT_TRUE(container->read(conversations::conversationDeletionsProvider).isLoading());
    // The device-held repository is still there but nobody follows it now.
    event("conversation_deleted", "d2");
    // Time for a subscription left over by mistake to react, before the check that d2 was not
    // cleared.
    world.settle(300);
    EXPECT_FALSE(cleared("d2"));
}

// Covers the order of choice: a title wins even over a kind that has its own word, then comes the
// word for the kind, then the address.
TEST(RequestTitle, TheTitleElseTheKindsWordElseTheAddress) {
    struct Case {
        std::optional<std::string> title, kind;
        const char* expected;
    };
    // "velmarin" has no word of its own, so it ends at the address "x.example", just like a
    // conversation without any kind.
    const Case cases[] = {
        {"Ops chat", "agent", "Ops chat"},       {std::nullopt, "agent", "Operator"},
        {std::nullopt, "home", "Home"},          {std::nullopt, "group", "Group"},
        {std::nullopt, "velmarin", "x.example"}, {std::nullopt, std::nullopt, "x.example"},
    };
    for (const auto& c : cases) {
        models::Conversation conversation;
        conversation.id = "c1";
        conversation.targetVelmarin = "x.example";
        conversation.title = c.title;
        conversation.counterpartyKind = c.kind;
        EXPECT_EQ(message_request::requestTitleOf(conversation), c.expected);
    }
}
