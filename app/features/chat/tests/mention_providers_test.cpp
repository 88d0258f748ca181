// The mention entries over the real state container, a real message store
// and the operator host on loopback.
#include "app/providers/mention_providers.h"

#include <gtest/gtest.h>

#include "app/data/api/envelope_api.h"
#include "app/providers/tests/chat_world.h"
#include "app/services/mls/mls_group_directory.h"
#include "tests/support/src/loopback_area_kit.h"

using namespace velmarin;
using namespace velmarin::providers;
using namespace velmarin::providers::testing;
using chat::MentionCandidate;
using test::Reply;

namespace velmarin::chat {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MentionCandidate and outside the unnamed one. Failed comparisons then print readable candidates.
void PrintTo(const MentionCandidate& c, std::ostream* os) {
    *os << c.toString();
}
}  // namespace velmarin::chat

namespace {

// The order of the members matters: the old level is read before it is lowered, and the records
// exist before the subscription that fills them. The callback holds this, so an instance must stay
// where it was made.
struct MentionsLog {
    log::Level before = log::rootLevel();
    // The comma expression only serves to run the call during member initialization. The value
    // itself is not used.
    bool lowered = (log::setRootLevel(log::Level::all), true);
    std::vector<log::LogRecord> records;
    std::uint64_t id = log::subscribe([this](const log::LogRecord& r) {
        if (r.loggerName == chat::kMentionsLogger) records.push_back(r);
    });
    ~MentionsLog() {
        // Unsubscribing comes first, since a late record would otherwise be written through a
        // pointer to an object that is going away.
        log::unsubscribe(id);
        log::setRootLevel(before);
    }
};

struct MentionProvidersTest : ChatWorld {
    std::shared_ptr<data::ClientHeldChatRepository> deviceHeld;
    std::vector<state::ProviderSubscription> subs;
    // Read only when the repository provider is built, so a change takes effect after that
    // provider is invalidated.
    bool useDeviceHeld = true;

    MentionProvidersTest() {
        const auto base = *net::Url::parse(host.baseUrl());
        data::ClientHeldChatRepository::Inputs in;
        in.db = db;
        // Hands the messages back unchanged in a future that is already complete.
        in.deliver = [](std::vector<models::ChatMessage> m) {
            return async::Future<std::vector<models::ChatMessage>>::ready(std::move(m));
        };
        in.ownEnrollmentId = "e1";
        in.envelopes = std::make_shared<data::EnvelopeApi>(base, std::string("tok"), clock);
        in.directory = std::make_shared<crypto::MlsGroupDirectory>(stores.keyring);
        in.plainRepository = repo;
        // Both session sources fail at once, so the device-held repository runs here without an
        // MLS engine.
        in.mls = in.selfMls = [] {
            return async::Future<data::ClientHeldChatRepository::Session>::failedWith(
                ffi::MlsUnavailable("engine not ready", ffi::MlsUnavailableKind::other));
        };
        in.ownVelmarin = owner;
        in.store = stores.keyring;
        in.clock = clock;
        in.reconnectRandom = [] { return 0.5; };
        deviceHeld = std::make_shared<data::ClientHeldChatRepository>(std::move(in));

        auto list = overrides();
        // The first override wins: the tests pick the repository.
        list.insert(list.begin(), chatRepositoryProvider.overrideWith([this](state::Ref&) {
            return useDeviceHeld ? std::static_pointer_cast<data::ChatRepository>(deviceHeld)
                                 : std::static_pointer_cast<data::ChatRepository>(repo);
        }));
        container = std::make_unique<state::ProviderContainer>(std::move(list));

        // The three kinds of conversation the tests need: one where agents can be assigned, one
        // with an agent, and one with an agent that also names a session, "helper". That name is
        // offered as a candidate in the other conversations too.
        fake.conversations = {conversation("c1", "velmarin"), conversation("c2", "agent"),
                              conversation("c3", "agent", "helper")};
        // Scout is tied to c2 by its conversation id. The coder has no device label, so its
        // candidate shows the host "h2" instead.
        host.on("GET", "/v1/chat/agent-sessions", Reply::json(200, jsonOf(R"({"sessions":[
                    {"name":"Scout","enrollment_id":"a1","device_label":"laptop","host":"h1","conversation_id":"c2"},
                    {"name":"coder","enrollment_id":"a2","host":"h2"}]})")));
        // "scout" differs from the running session "Scout" only in case and must merge with it.
        // "Planner" has no session and becomes a candidate of its own.
        host.on("GET", "/v1/chat/conversations/:c/agents",
                Reply::json(200, jsonOf(R"({"names":["scout","Planner"]})")));
    }
    ~MentionProvidersTest() override {
        // The subscriptions go before the container they watch, and the container before the
        // repository its override hands out.
        subs.clear();
        container.reset();
        deviceHeld.reset();
    }

    static jsonkit::Value conversation(const char* id, const char* kind,
                                       const char* sessionName = nullptr) {
        auto c = test::HostApiFake::conversation(id, std::string(id) + ".example");
        c["counterparty_kind"] = kind;
        // Without a session name the key is left out altogether, not set to null.
        if (sessionName) c["agent_session_name"] = sessionName;
        return c;
    }

    // Watches the candidates until they are `expected` (or time runs out).
    std::vector<MentionCandidate> candidates(const std::string& id,
                                             const std::vector<MentionCandidate>& expected) {
        // The subscription is kept in subs, so the provider stays watched after this returns. The
        // 30 second test depends on that.
        subs.push_back(
            container->listen(mentionCandidatesProvider(id), [](const auto*, const auto&) {}));
        test::spinUntil([&] {
            async::runUntilIdle();
            return container->read(mentionCandidatesProvider(id)) == expected;
        });
        // Returns whatever is there after the wait, so a timeout shows up in the caller's
        // comparison as a difference between lists.
        return container->read(mentionCandidatesProvider(id));
    }
    std::size_t agentReads(const std::string& id) {
        return host.requests("GET", "/v1/chat/conversations/" + id + "/agents").size();
    }
};

// The last flag tells whether the candidate belongs to the conversation asked about. Scout's is
// true in c1 through the assigned name and in c2 through the session's conversation id, and false
// elsewhere.
const MentionCandidate kScout{"Scout", "laptop", true, true};
const MentionCandidate kCoder{"coder", "h2", true, false};
const MentionCandidate kHelperElsewhere{"helper", std::nullopt, false, false};
const MentionCandidate kPlanner{"Planner", std::nullopt, true, true};

TEST_F(MentionProvidersTest, CandidatesTakeAssignedAgentsOnlyWhereAgentsCanBeAssigned) {
    struct Row {
        const char* what;
        bool deviceHeldRepository;
        std::string conversationId;
        std::vector<MentionCandidate> expected;
        bool agentsAsked;
    };
    // The agent names are asked for only in the first row, the one where agents can be assigned,
    // so Planner appears nowhere else. In c3 "helper" is the conversation's own session and its
    // last flag turns true. With the server-held repository there are no candidates at all.
    const std::vector<Row> rows = {
        // "scout" is assigned here, so the running session counts as here.
        {"velmarin conversation", true, "c1", {kScout, kCoder, kHelperElsewhere, kPlanner}, true},
        {"agent conversation", true, "c2", {kScout, kCoder, kHelperElsewhere}, false},
        {"session conversation",
         true,
         "c3",
         {{"Scout", "laptop", true, false}, kCoder, {"helper", std::nullopt, false, true}},
         false},
        {"unknown conversation",
         true,
         "nope",
         {{"Scout", "laptop", true, false}, kCoder, kHelperElsewhere},
         false},
        {"server-held repository", false, "c1", {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        useDeviceHeld = row.deviceHeldRepository;
        // The override has to run again to see the new value of useDeviceHeld.
        container->invalidate(chatRepositoryProvider);
        // The id c1 is used by two rows, so the read made for the first would otherwise count
        // against the last.
        host.clearRequests();
        EXPECT_EQ(candidates(row.conversationId, row.expected), row.expected);
        EXPECT_EQ(agentReads(row.conversationId) > 0, row.agentsAsked);
    }
}

TEST_F(MentionProvidersTest, AgentNamesAreEmptyWhileLoadingAndJoinWhenTheyArrive) {
    host.on("GET", "/v1/chat/conversations/:c/agents", Reply::hang());
    auto sub = container->listen(mentionCandidatesProvider("c1"), [](const auto*, const auto&) {});
    // Waits until the request for names is held open and the sessions are in, so the list below
    // lacks nothing but the names.
    until(
        [&] { return host.hungCount() == 1 && container->read(agentSessionsProvider).hasValue(); },
        "agent names asked");
    EXPECT_TRUE(container->read(conversationAgentNamesProvider("c1")).isLoading());
    until([&] { return container->read(conversationsProvider).hasValue(); }, "list");
    // With the names unknown, Scout is not yet counted as here and Planner is absent, but the
    // other candidates do not wait for them.
    EXPECT_EQ(container->read(mentionCandidatesProvider("c1")),
              (std::vector<MentionCandidate>{
                  {"Scout", "laptop", true, false}, kCoder, kHelperElsewhere}));

    // Answers the held request with Planner alone. Scout's last flag therefore stays false this
    // time.
    host.release(Reply::json(200, jsonOf(R"({"names":["Planner"]})")));
    until([&] { return container->read(conversationAgentNamesProvider("c1")).hasValue(); },
          "names");
    EXPECT_EQ(*container->read(conversationAgentNamesProvider("c1")).valueOrNull(),
              std::vector<std::string>{"Planner"});
    EXPECT_EQ(container->read(mentionCandidatesProvider("c1")),
              (std::vector<MentionCandidate>{
                  {"Scout", "laptop", true, false}, kCoder, kHelperElsewhere, kPlanner}));
}

TEST_F(MentionProvidersTest, AFailedAgentNameReadAnswersEmptyAndIsLogged) {
    // Has to exist before the first read, or the record of the failure would be missed.
    MentionsLog mentionsLog;
    host.on("GET", "/v1/chat/conversations/:c/agents",
            test::errorReply(500, "internal", "agents unavailable"));
    const std::vector<MentionCandidate> withoutAgents{
        {"Scout", "laptop", true, false}, kCoder, kHelperElsewhere};
    EXPECT_EQ(candidates("c1", withoutAgents), withoutAgents);
    // The candidates look the same while the names load and after they fail, so the match above
    // doesn't prove that the read is over.
    until([&] { return !container->read(conversationAgentNamesProvider("c1")).isLoading(); },
          "names read");
    const auto names = container->read(conversationAgentNamesProvider("c1"));
    // The failure ends as an empty value and not as an error, which is why the candidates need no
    // case for it.
    ASSERT_TRUE(names.hasValue());
    EXPECT_TRUE(names.valueOrNull()->empty());
    ASSERT_EQ(mentionsLog.records.size(), 1u);
    EXPECT_EQ(mentionsLog.records[0].level, log::Level::fine);
    EXPECT_TRUE(mentionsLog.records[0].message.starts_with("c1: agent names unavailable: "))
        << mentionsLog.records[0].message;
}

TEST_F(MentionProvidersTest, AgentSessionsAreReadAgainEvery30SecondsWhileWatched) {
    const std::vector<MentionCandidate> first{kScout, kCoder, kHelperElsewhere, kPlanner};
    EXPECT_EQ(candidates("c1", first), first);
    // Replaced only after the first read, so "new" can come from nothing but a second one.
    host.on("GET", "/v1/chat/agent-sessions",
            Reply::json(200, jsonOf(R"({"sessions":[{"name":"new","enrollment_id":"a3"}]})")));
    clock->advance(std::chrono::seconds(29));
    async::runUntilIdle();
    // One request after 29 seconds is the first read alone. The next second completes the
    // interval.
    EXPECT_EQ(host.requests("GET", "/v1/chat/agent-sessions").size(), 1u);
    clock->advance(std::chrono::seconds(1));
    // Sessions come first, then names from other conversations, then assigned agents. With the
    // Scout session gone, the assigned name stands by itself, so it moves behind the helper, takes
    // the spelling "scout" and loses the device label.
    const std::vector<MentionCandidate> second{{"new", std::nullopt, true, false},
                                               kHelperElsewhere,
                                               {"scout", std::nullopt, true, true},
                                               kPlanner};
    EXPECT_EQ(candidates("c1", second), second);
}

}  // namespace
