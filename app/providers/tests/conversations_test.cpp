/*
 * Exercises the conversation list against a loopback host and a local store: the first load with
 * its retries, refreshes, accepting, creating, hiding and deleting rows, and the lists filtered
 * from it. Reading the provider starts a load that shows stored rows first and the host's list
 * once it arrives. The tests therefore wait for a condition before they check rows, and wait
 * separately for the store, which may be written later than the visible state. One fixture holds
 * the host, the store and the clock, and can rebuild the provider container over them to act as a
 * later start.
 */
#include "app/providers/conversations.h"

#include <gtest/gtest.h>

#include "app/providers/chat_small_providers.h"
#include "app/providers/tests/chat_world.h"

using namespace velmarin;
using namespace velmarin::providers;
using namespace velmarin::providers::testing;
using state::AsyncValue;
using test::HostApiFake;

namespace {

// Without a request state the key stays as the fake made it, and such a row reads back with
// requestState empty. That differs from "accepted", which a row gets only by being marked.
jsonkit::Value listed(const std::string& id, const std::string& target, const char* updated,
                      const char* requestState = nullptr) {
    auto c = HostApiFake::conversation(id, target);
    c["updated_at"] = updated;
    if (requestState) c["request_state"] = requestState;
    return c;
}

// An error that still carries earlier rows yields their ids. With no value the result is empty, so
// an empty vector does not tell a loading list from an empty one.
std::vector<std::string> idsOf(const AsyncValue<ConversationRows>& v) {
    std::vector<std::string> out;
    if (const auto* rows = v.valueOrNull())
        for (const auto& c : *rows)
            out.push_back(c.id);
    return out;
}

struct ConversationsTest : ChatWorld {
    std::shared_ptr<state::StateController<std::optional<std::string>>> profile;
    // Feeds the active profile id, so that a test can switch profiles by setting a state and needs
    // no profile registry.
    const state::StateProvider<std::optional<std::string>> profileSwitch{
        [](state::Ref&) { return std::optional<std::string>("p1"); }};

    ConversationsTest() {
        // Newest first, with one pending and one declined row, so that order, accepting and
        // filtering can all be checked on the same four rows.
        fake.conversations = {listed("c1", "bob.example", "2026-03-05T12:00:00Z"),
                              listed("c2", "carol.example", "2026-03-04T12:00:00Z", "pending"),
                              listed("c3", "dave.example", "2026-03-03T12:00:00Z", "declined"),
                              listed("c4", "erin.example", "2026-03-02T12:00:00Z")};
        reopen();
    }

    // Builds a new container over the same store and host, as a restart would. `profile` has to be
    // fetched again because the earlier controller belongs to the container being replaced.
    void reopen() {
        auto o = overrides();
        o.push_back(activeProfileIdProvider.overrideWith(
            [this](state::Ref& ref) { return ref.watch(profileSwitch); }));
        container = std::make_unique<state::ProviderContainer>(o);
        profile = container->read(profileSwitch.notifier());
    }

    std::shared_ptr<ConversationsNotifier> list() {
        return container->read(conversationsProvider.notifier());
    }
    AsyncValue<ConversationRows> value() { return container->read(conversationsProvider); }
    AsyncValue<ConversationRows> visible() { return container->read(visibleConversationsProvider); }
    std::vector<std::string> storedIds() {
        std::vector<std::string> out;
        for (const auto& c : async::waitFor(db->loadConversations()))
            out.push_back(c.id);
        return out;
    }
    // value() reads the provider and so starts the load if nothing has yet. Stored rows already
    // count as data, so after a reopen this can return before the host has answered.
    void settle() {
        until([&] { return value().isData(); }, "the list");
    }
};

}  // namespace

TEST_F(ConversationsTest, AnEmptyStoreWaitsForTheHostWhichIsRetriedOnRefusedConnections) {
    int calls = 0;
    host.on("GET", "/v1/chat/conversations", [&](const test::HandlerRequest&) {
        // The first two requests are dropped without a reply and the third gets the page, so
        // exactly two retry delays are passed.
        if (++calls <= 2) return test::Reply::close();
        jsonkit::Value page = jsonkit::Value::array();
        for (const auto& c : fake.conversations)
            page.push_back(c);
        return test::Reply::json(200, page);
    });
    list();
    until([&] { return calls == 1; }, "first try");
    // The condition never holds, so this just uses up its limit. It lets the dropped connection
    // reach the client and the retry timer be set before the clock moves; time advanced earlier
    // would not count towards the delay.
    test::spinUntil([] { return false; }, 50);
    EXPECT_TRUE(value().isLoading());
    advance(std::chrono::milliseconds(150));
    until([&] { return calls == 2; }, "second try after 150 ms");
    test::spinUntil([] { return false; }, 50);
    // The second delay is longer than the first: 450 ms are allowed here against 150 ms before.
    advance(std::chrono::milliseconds(450));
    settle();
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(idsOf(value()), (std::vector<std::string>{"c1", "c2", "c3", "c4"}));
    until([&] { return storedIds().size() == 4; }, "cached");

    // A later start shows the stored list at once, then the host's.
    fake.conversations.erase(fake.conversations.begin() + 3);
    // The answer is held back by 100 ms so that the four stored rows can be seen before the host's
    // three replace them.
    host.on("GET", "/v1/chat/conversations",
            test::Reply::after(std::chrono::milliseconds(100),
                               test::Reply::json(200, jsonkit::Value(fake.conversations))));
    reopen();
    list();
    settle();
    EXPECT_EQ(idsOf(value()).size(), 4u);
    advance(std::chrono::milliseconds(110));
    until([&] { return idsOf(value()).size() == 3; }, "the host's list");
}

TEST_F(ConversationsTest, AHostFailureWithAnEmptyStoreIsAnErrorAndRefreshKeepsThePreviousList) {
    ChatLog log;
    // Unlike a dropped connection, a 500 is an answer. With no stored rows to show, it ends the
    // first load in an error.
    host.on("GET", "/v1/chat/conversations",
            test::Reply::json(500, jsonOf(R"({"error":{"code":"boom","message":"no"}})")));
    list();
    until([&] { return value().isError(); }, "error");
    host.on("GET", "/v1/chat/conversations", test::Reply::json(200, jsonOf("[]")));
    async::waitFor(list()->refresh());
    EXPECT_TRUE(value().isData());
    fake.conversations.resize(1);
    host.on("GET", "/v1/chat/conversations",
            test::Reply::json(200, jsonkit::Value(fake.conversations)));
    async::waitFor(list()->refresh());
    host.on("GET", "/v1/chat/conversations",
            test::Reply::json(500, jsonOf(R"({"error":{"code":"boom","message":"no"}})")));
    // A failed refresh completes without throwing and reports through the state, which is an error
    // that still holds row c1 from the refresh before.
    async::waitFor(list()->refresh());
    EXPECT_TRUE(value().isError());
    EXPECT_EQ(idsOf(value()), (std::vector<std::string>{"c1"}));
}

TEST_F(ConversationsTest, MarkAcceptedChangesOnlyPendingOrDeclinedRows) {
    list()->markAccepted("c2");  // still loading: nothing
    settle();
    // The first load must have written its rows by now. Otherwise that write could land after the
    // accept and put the pending row back.
    until([&] { return storedIds().size() == 4; }, "cached");
    list()->markAccepted("c1");  // accepted already
    list()->markAccepted("nope");
    // An accepted row is left untouched: its state stays empty and is not rewritten to "accepted".
    EXPECT_EQ(value().valueOrNull()->at(0).requestState, std::nullopt);
    list()->markAccepted("c2");
    EXPECT_EQ(value().valueOrNull()->at(1).requestState, "accepted");
    until(
        [&] {
            auto c = async::waitFor(db->loadConversation("c2"));
            return c && c->requestState == "accepted";
        },
        "the accept stored");
    EXPECT_EQ(async::waitFor(db->loadConversation("c1"))->requestState, std::nullopt);
}

TEST_F(ConversationsTest, ACreationMovesAnExistingRowToTheFront) {
    settle();
    // The host answers with the existing c4, so the row is moved and not added twice: c1, c2, c3,
    // c4 becomes c4, c1, c2, c3. Its updated_at is still the oldest, so the new place does not
    // come from sorting by time.
    host.on("POST", "/v1/chat/conversations/velmarin/:address",
            test::Reply::json(201, listed("c4", "erin.example", "2026-03-02T12:00:00Z")));
    auto created = async::waitFor(list()->createNewVelmarinConversation("erin.example"));
    EXPECT_EQ(created.id, "c4");
    EXPECT_EQ(idsOf(value()), (std::vector<std::string>{"c4", "c1", "c2", "c3"}));
    host.on("POST", "/v1/chat/conversations/velmarin/:address",
            test::Reply::json(500, jsonOf(R"({"error":{"code":"boom","message":"no"}})")));
    EXPECT_ANY_THROW(async::waitFor(list()->createNewVelmarinConversation("x.example")));
    EXPECT_EQ(idsOf(value()).size(), 4u);
}

TEST_F(ConversationsTest, UndoOfAHideRestoresTheRowAtItsPlaceAndAnUnsupportedHideKeepsIt) {
    settle();
    // A copy from before the hide, to compare the restored row with in full and not just by id.
    auto rows = *value().valueOrNull();
    async::waitFor(list()->hide("c2"));
    EXPECT_EQ(idsOf(value()), (std::vector<std::string>{"c1", "c3", "c4"}));
    until([&] { return storedIds().size() == 3; }, "hide mark stored");
    async::waitFor(list()->unhide("c2"));
    EXPECT_EQ(idsOf(value()), (std::vector<std::string>{"c1", "c2", "c3", "c4"}));
    EXPECT_EQ(value().valueOrNull()->at(1), rows[1]);  // as it was
    // No polling is needed, unlike after the hide: the row is back in the store once unhide() has
    // completed.
    EXPECT_EQ(storedIds().size(), 4u);

    // The PATCH succeeds but returns the row unchanged. The hide is judged by the returned row and
    // not by the status, so a 200 alone must not remove c1.
    host.on("PATCH", "/v1/chat/conversations/:id",
            test::Reply::json(200, listed("c1", "bob.example", "2026-03-05T12:00:00Z")));
    try {
        async::waitFor(list()->hide("c1"));
        ADD_FAILURE() << "hid";
    } catch (const ConversationHideUnsupported& e) {
        EXPECT_STREQ(e.what(),
                     "ConversationHideUnsupported: the operator did not hide the conversation");
    }
    EXPECT_EQ(idsOf(value()).size(), 4u);

    async::waitFor(list()->deleteConversation("c4"));
    EXPECT_EQ(idsOf(value()), (std::vector<std::string>{"c1", "c2", "c3"}));
}

TEST_F(ConversationsTest, BlockedSendersAndDeclinedRequestsLeaveTheVisibleList) {
    settle();
    until([&] { return container->read(blockedSendersProvider).isData(); }, "blocked list");
    // Pending c2 stays visible; only declined c3 is left out.
    EXPECT_EQ(idsOf(visible()), (std::vector<std::string>{"c1", "c2", "c4"}));
    EXPECT_EQ(idsOf(container->read(declinedConversationsProvider)),
              (std::vector<std::string>{"c3"}));
    auto blocked = container->read(blockedSendersProvider.notifier());
    async::waitFor(blocked->block("bob.example"));
    EXPECT_EQ(idsOf(visible()), (std::vector<std::string>{"c2", "c4"}));
    // A block applies to the declined list as well, which empties it because c3 was its only row.
    async::waitFor(blocked->block("dave.example"));
    EXPECT_TRUE(idsOf(container->read(declinedConversationsProvider)).empty());
    async::waitFor(blocked->unblock("bob.example"));
    EXPECT_EQ(idsOf(visible()), (std::vector<std::string>{"c1", "c2", "c4"}));
    host.on("POST", "/v1/chat/blocks",
            test::Reply::json(500, jsonOf(R"({"error":{"code":"boom","message":"no"}})")));
    EXPECT_ANY_THROW(async::waitFor(blocked->block("erin.example")));
    // Only dave.example is left: bob.example was unblocked, and the refused block of erin.example
    // must not be kept.
    EXPECT_EQ(container->read(blockedSendersProvider).valueOrNull()->size(), 1u);
}

TEST_F(ConversationsTest, AfterAProfileSwitchTheVisibleListIsLoading) {
    settle();
    EXPECT_EQ(idsOf(visible()).size(), 3u);
    // The next profile's load cannot finish while the host holds its answer, so the state in
    // between can be observed.
    host.on("GET", "/v1/chat/conversations", test::Reply::hang());
    profile->setState("p2");
    auto v = visible();
    EXPECT_TRUE(v.isLoading());
    // Loading must not carry the earlier rows here, or p1's conversations would show under p2.
    EXPECT_FALSE(v.hasValue());
    host.release(test::Reply::json(200, jsonOf("[]")));
}

TEST(ConversationLookUp, ById) {
    ConversationRows rows(2);
    rows[0].id = "a";
    rows[1].id = "b";
    // The result points into the caller's rows and is valid only as long as they are. Null rows
    // are accepted and give null.
    EXPECT_EQ(conversationById(&rows, "b"), &rows[1]);
    EXPECT_EQ(conversationById(&rows, "x"), nullptr);
    EXPECT_EQ(conversationById(nullptr, "a"), nullptr);
    EXPECT_EQ(toString(ConversationListView::conversations), "ConversationListView.conversations");
}
