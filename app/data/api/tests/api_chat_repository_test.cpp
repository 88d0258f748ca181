/*
 * Runs the chat repository against a loopback host with an in-memory fake behind it. A test fills
 * the fake or installs a canned reply with host.on, calls repo, waits for the future, and then
 * compares both the decoded result and the request the host recorded. The request log, the fake's
 * data and the installed replies are shared within a test, so steps that count requests clear the
 * log first, and a reply installed for a route keeps answering there in place of the fake. Two
 * tables drive most of the coverage: one for request shapes and accepted statuses, one for bodies
 * the readers must refuse.
 */
#include "app/data/api/api_chat_repository.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "app/data/api/service_errors.h"
#include "app/data/api/tests/host_fixture.h"
#include "toolkit/net/url.h"

using namespace velmarin;
using namespace velmarin::data;
using namespace velmarin::data::testing;
using jsonkit::Value;
using test::Reply;

namespace {

using ChatRepositoryTest = HostFixture;

// Gives the offset of each recorded list request in the order sent. A request without the
// parameter shows up as "-", so it fails the comparison visibly instead of dereferencing a null
// pointer.
std::vector<std::string> offsetsAsked(const test::LoopbackHost& host) {
    std::vector<std::string> offsets;
    for (const auto& r : host.requests("GET", "/v1/chat/conversations"))
        offsets.push_back(r.param("offset") ? *r.param("offset") : "-");
    return offsets;
}

// The text is pasted into the JSON literal unescaped, so a quote or backslash in it would break
// the document. Callers here pass plain words.
std::vector<models::Block> textBlocks(const std::string& text) {
    return {models::Block::fromJson(jsonOf((R"({"type":"text","text":")" + text + "\"}").c_str()))};
}

}  // namespace

// With 107 conversations the pages hold 50, 50 and 7 entries. The third is shorter than the limit
// of 50, which ends the walk, so no request for offset 150 may appear.
TEST_F(ChatRepositoryTest, PagesConversationsByOffsetAndKeepsOneOfEachId) {
    fake.addConversations(107);
    ConversationList all = async::waitFor(repo.getConversations());
    EXPECT_EQ(all.conversations.size(), 107u);
    EXPECT_TRUE(all.complete);
    // The fake numbers its ids from 1, so index 100, the first entry of the third page, is c101.
    // This shows that the pages are joined in order.
    EXPECT_EQ(all.conversations[100].id, "c101");
    EXPECT_EQ(offsetsAsked(host), (std::vector<std::string>{"0", "50", "100"}));
    EXPECT_EQ(host.last().rawQuery, "limit=50&offset=100");
    EXPECT_EQ(*host.last().header("Authorization"), "Bearer tok");

    // The first conversation again on the second page: listed once, and the
    // next offset still counts both copies.
    fake.conversations.insert(fake.conversations.begin() + 50, fake.conversations.front());
    // Without this the offsets of the first listing would still be in the log and the comparison
    // below would see six entries. The host now holds 108 rows, which makes the last page 8 long.
    // An offset taken from the distinct ids would ask for 99 instead of 100 on the third request.
    host.clearRequests();
    all = async::waitFor(repo.getConversations());
    EXPECT_EQ(all.conversations.size(), 107u);
    EXPECT_TRUE(all.complete);
    EXPECT_EQ(offsetsAsked(host), (std::vector<std::string>{"0", "50", "100"}));
}

// A listing that stops for any reason other than a short page must come back with complete set to
// false and leave a warning, so that a caller does not take the partial list for the whole.
TEST_F(ChatRepositoryTest, AListCutShortSaysItIsIncomplete) {
    struct Case {
        const char* what;
        int conversations;
        bool ignoreOffset;
        std::size_t expected;
        std::size_t requests;
        const char* warning;
    };
    // At 50 per page, 5000 conversations fill exactly 100 pages. The last page is full, so nothing
    // tells the client that the list has ended, and even the exact fit counts as incomplete. In
    // the third case the repeated page adds no new ids, the result stays at 50, and it is the
    // number of pages that stops the loop.
    const Case cases[] = {
        {"exactly the ceiling", 5000, false, 5000, 100, "hit the 5000 ceiling"},
        {"beyond the ceiling", 5030, false, 5000, 100, "hit the 5000 ceiling"},
        {"a host repeating one page", 50, true, 50, 100, "stopped after 100 full pages"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake.conversations.clear();
        fake.addConversations(c.conversations);
        // Set in each round, because the fake outlives the round and would otherwise carry the
        // previous case's setting along.
        fake.ignoreOffset = c.ignoreOffset;
        host.clearRequests();
        // Created before the call, so that it is in place when the warning is written, and anew
        // for each case, since the first two expect the same text.
        LogCapture logs;
        const ConversationList all = async::waitFor(repo.getConversations());
        EXPECT_EQ(all.conversations.size(), c.expected);
        EXPECT_FALSE(all.complete);
        EXPECT_EQ(host.requests("GET", "/v1/chat/conversations").size(), c.requests);
        // Both limits are reached after 100 requests, so the request count alone cannot tell them
        // apart. The wording of the warning shows which one stopped the loop.
        EXPECT_TRUE(logs.has(c.warning));
    }
}

// Each row holds a call, its method, route pattern and concrete path, then the query, body and
// content type expected, the statuses that count as success, one status that does not, and the
// body to answer with. A new repository operation needs a row of its own here.
TEST_F(ChatRepositoryTest, EveryOperationSendsItsRequestAndTakesOnlyItsStatuses) {
    const Value conversation = test::HostApiFake::conversation("c1", "bob.humans.example");
    const Value message = test::HostApiFake::message("m1", "c1", 1, "hi");
    const Value blockedList = jsonOf(R"([{"velmarin":"eve.humans.example"}])");
    // Used by the POST and PATCH rows. The GET and DELETE rows have nullptr in its place, as they
    // carry no content type.
    const char* json = "application/json";
    // Some rows differ in small ways that the host can see. The two createNew calls send an empty
    // object, while ensureSelfConversation sends no body at all but still names the JSON type. A
    // delete takes 404 as success because the conversation is gone either way, and a send takes
    // 409 because that answer carries the message stored earlier. The report's note goes in with
    // spaces around it and is expected trimmed.
    const std::vector<OperationCase> ops = {
        {"getConversation",
         [&] { return asVoid(repo.getConversation("c1")); },
         "GET",
         "/v1/chat/conversations/:id",
         "/v1/chat/conversations/c1",
         "",
         "",
         nullptr,
         {200},
         201,
         conversation},
        {"createConversation",
         [&] { return asVoid(repo.createConversation("bob.humans.example")); },
         "POST",
         "/v1/chat/conversations",
         "/v1/chat/conversations",
         "",
         R"({"target_velmarin":"bob.humans.example"})",
         json,
         {201},
         200,
         conversation},
        {"createNewVelmarinConversation",
         [&] { return asVoid(repo.createNewVelmarinConversation("bob.humans.example")); },
         "POST",
         "/v1/chat/conversations/velmarin/:a",
         "/v1/chat/conversations/velmarin/bob.humans.example",
         "",
         "{}",
         json,
         {201},
         200,
         conversation},
        {"createNewAgentConversation",
         [&] { return asVoid(repo.createNewAgentConversation("operator")); },
         "POST",
         "/v1/chat/conversations/agent/:n",
         "/v1/chat/conversations/agent/operator",
         "",
         "{}",
         json,
         {200, 201},
         202,
         conversation},
        {"ensureSelfConversation",
         [&] { return asVoid(repo.ensureSelfConversation()); },
         "POST",
         "/v1/chat/conversations/self",
         "/v1/chat/conversations/self",
         "",
         "",
         json,
         {200, 201},
         204,
         conversation},
        {"ensureCounterpartyConversation",
         [&] { return asVoid(repo.ensureCounterpartyConversation("s1")); },
         "POST",
         "/v1/chat/conversations/counterparty",
         "/v1/chat/conversations/counterparty",
         "",
         R"({"kind":"surface","id":"s1"})",
         json,
         {200, 201},
         202,
         conversation},
        {"setConversationHidden",
         [&] { return asVoid(repo.setConversationHidden("c1", true)); },
         "PATCH",
         "/v1/chat/conversations/:id",
         "/v1/chat/conversations/c1",
         "",
         R"({"hidden":true})",
         json,
         {200},
         201,
         conversation},
        {"deleteConversation",
         [&] { return repo.deleteConversation("c1"); },
         "DELETE",
         "/v1/chat/conversations/:id",
         "/v1/chat/conversations/c1",
         "",
         "",
         nullptr,
         {204, 404},
         200,
         Value::object()},
        {"getMessages",
         [&] { return asVoid(repo.getMessages("c1", 7)); },
         "GET",
         "/v1/chat/conversations/:id/messages",
         "/v1/chat/conversations/c1/messages",
         "after_seq=7&limit=50",
         "",
         nullptr,
         {200},
         201,
         Value::array()},
        {"sendMessage",
         [&] {
             // The options are built inside the lambda, so each run of the call starts from the
             // same key and role.
             SendMessageOptions o;
             o.idempotencyKey = "k-1";
             // Differs from the role sent by default, which is user, so the expected body proves
             // that the option reaches the wire.
             o.role = models::ChatRole::assistant;
             return asVoid(repo.sendMessage("c1", textBlocks("hi"), o));
         },
         "POST",
         "/v1/chat/conversations/:id/messages",
         "/v1/chat/conversations/c1/messages",
         "",
         R"({"role":"assistant","blocks":[{"type":"text","text":"hi"}]})",
         json,
         {201, 409},
         200,
         message},
        {"runCommand",
         [&] { return repo.runCommand("c1", "remind", "at 5 pm"); },
         "POST",
         "/v1/chat/conversations/:id/commands",
         "/v1/chat/conversations/c1/commands",
         "",
         R"({"name":"remind","args":"at 5 pm"})",
         json,
         {200, 201},
         204,
         Value::object()},
        {"getAgent",
         [&] { return asVoid(repo.getAgent("operator")); },
         "GET",
         "/v1/chat/agents/:n",
         "/v1/chat/agents/operator",
         "",
         "",
         nullptr,
         {200},
         201,
         jsonOf(R"({"id":"operator"})")},
        {"fileReport",
         [&] { return asVoid(repo.fileReport("eve.humans.example", "m9", "  spam  ", "spam")); },
         "POST",
         "/v1/chat/reports",
         "/v1/chat/reports",
         "",
         R"({"velmarin":"eve.humans.example","reason":"spam","message_id":"m9","note":"spam"})",
         json,
         {201},
         200,
         jsonOf(R"({"id":"r1","escalated":true})")},
        {"blockSender",
         [&] { return asVoid(repo.blockSender("eve.humans.example")); },
         "POST",
         "/v1/chat/blocks",
         "/v1/chat/blocks",
         "",
         R"({"velmarin":"eve.humans.example"})",
         json,
         {200},
         201,
         blockedList},
        {"unblockSender",
         [&] { return asVoid(repo.unblockSender("eve.humans.example")); },
         "DELETE",
         "/v1/chat/blocks/:a",
         "/v1/chat/blocks/eve.humans.example",
         "",
         "",
         nullptr,
         {200},
         204,
         blockedList},
        {"getBlockedSenders",
         [&] { return asVoid(repo.getBlockedSenders()); },
         "GET",
         "/v1/chat/blocks",
         "/v1/chat/blocks",
         "",
         "",
         nullptr,
         {200},
         204,
         blockedList},
    };
    for (const auto& op : ops)
        expectOperation(op);
}

// An id is data and must stay within one path segment. Sent raw, the slash in a/b?c#d would split
// it, the question mark would start a query and the hash would cut off the rest.
TEST_F(ChatRepositoryTest, IdsAndAddressesGoOutAsOneSegmentAndDotSegmentsMakeNoRequest) {
    fake.conversations.push_back(test::HostApiFake::conversation("a/b?c#d", "x.humans.example"));
    async::waitFor(repo.getConversation("a/b?c#d"));
    EXPECT_EQ(host.last().path, "/v1/chat/conversations/a%2Fb%3Fc%23d");
    async::waitFor(repo.getMessages("a/b?c#d"));
    EXPECT_EQ(host.last().path, "/v1/chat/conversations/a%2Fb%3Fc%23d/messages");
    // With no sequence number given, after_seq is left out altogether instead of being sent empty
    // or as zero.
    EXPECT_EQ(host.last().rawQuery, "limit=50");
    async::waitFor(repo.createNewVelmarinConversation("bob@x y"));
    EXPECT_EQ(host.last().path, "/v1/chat/conversations/velmarin/bob%40x%20y");
    // The fake got the address back in its plain form, so the encoding survives the round trip.
    EXPECT_EQ(fake.conversations.back()["target_velmarin"], "bob@x y");

    // The log must be empty before the refused ids are tried, since the last check of this test is
    // that they caused no request at all.
    host.clearRequests();
    // URL resolution removes "." and "..", and an empty id leaves just the collection's path, so
    // any of these could aim a call, even a delete, at another resource.
    for (const char* bad : {"", ".", ".."}) {
        SCOPED_TRACE(bad);
        failure<net::InvalidPathSegment>(repo.getConversation(bad));
        failure<net::InvalidPathSegment>(repo.deleteConversation(bad));
        failure<net::InvalidPathSegment>(repo.setConversationHidden(bad, false));
        failure<net::InvalidPathSegment>(repo.sendMessage(bad, textBlocks("x")));
        failure<net::InvalidPathSegment>(repo.getAgent(bad));
        failure<net::InvalidPathSegment>(repo.unblockSender(bad));
        // A subscription has no future to fail. The refusal arrives through the stream, so the
        // test runs the loop until the listener is done and then looks for the error.
        auto [heard, sub] = listenTo(repo.subscribeToEvents(bad, std::nullopt));
        async::runUntil([&] { return heard->done; });
        EXPECT_TRUE(heard->error);
    }
    EXPECT_TRUE(host.requests().empty());
}

// The body is compared as a whole string, which would also expose a null or empty message_id or
// note.
TEST_F(ChatRepositoryTest, AReportSendsANoteAndMessageIdOnlyWhenThereAreAny) {
    // The note consists of a space, a tab, a newline and a space. Trimming leaves nothing, so the
    // key is dropped.
    auto outcome =
        async::waitFor(repo.fileReport("eve.humans.example", std::nullopt, " \t\n ", "abuse"));
    EXPECT_FALSE(outcome.escalated);
    EXPECT_EQ(jsonkit::write(host.last().json()),
              R"({"velmarin":"eve.humans.example","reason":"abuse"})");
}

// The idempotency key is what lets a caller repeat a send after a lost answer. It has to go out
// unchanged on both attempts, or the host would store the message twice.
TEST_F(ChatRepositoryTest, SendingKeepsTheCallersKeySoARepeatIsOneMessage) {
    SendMessageOptions options;
    options.idempotencyKey = "5f0c7e52-4a0e-4c6b-9d83-0f1a2b3c4d5e";
    const auto first = async::waitFor(repo.sendMessage("c1", textBlocks("hi"), options));
    // The answer was lost; the repeat carries the same key and the host
    // answers 409 with the message it stored.
    const auto again = async::waitFor(repo.sendMessage("c1", textBlocks("hi"), options));
    // The 409 is read like a 201: its body is the stored message, so the caller gets the same id
    // and need not know that it was a repeat.
    EXPECT_EQ(again.id, first.id);
    EXPECT_EQ(fake.messages["c1"].size(), 1u);
    for (const auto& r : host.requests("POST", "/v1/chat/conversations/:id/messages"))
        EXPECT_EQ(*r.header("Idempotency-Key"), *options.idempotencyKey);

    // Without a key: a new UUID v4 each time.
    async::waitFor(repo.sendMessage("c1", textBlocks("a")));
    // Copied into a string because host.last() refers to a different request once the next send
    // has gone out.
    const std::string k1 = *host.last().header("Idempotency-Key");
    async::waitFor(repo.sendMessage("c1", textBlocks("b")));
    const std::string k2 = *host.last().header("Idempotency-Key");
    // The third group must start with the version digit 4 and the fourth with the variant, one of
    // 8, 9, a or b. Only lower-case hex digits match.
    const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(k1, v4)) << k1;
    EXPECT_NE(k1, k2);
    EXPECT_EQ(jsonkit::write(host.last().json()),
              R"({"role":"user","blocks":[{"type":"text","text":"b"}]})");

    // A 409 that carries no message is a format error.
    host.on("POST", "/v1/chat/conversations/:id/messages",
            Reply::json(409, jsonOf(R"({"error":{"code":"duplicate","message":"seen"}})")));
    // The status is accepted, so the body goes to the message reader, which finds an error object
    // there and throws. The caller must not mistake this for a delivered message.
    failure<jsonkit::TypeError>(repo.sendMessage("c1", textBlocks("x"), options));
}

// A body that cannot be read must surface as an error and not as an empty or shortened result. The
// replies carry statuses their calls accept, apart from the last row, where the error body itself
// is malformed.
TEST_F(ChatRepositoryTest, AnswersItsReadersRejectFailWithAFormatError) {
    struct Case {
        const char* what;
        const char* method;
        const char* pattern;
        int status;
        std::string body;
        std::function<async::Future<void>()> call;
    };
    // A valid entry to put in front of a bad one, which shows that the reader does not return the
    // good part of a page.
    const std::string good = jsonkit::write(test::HostApiFake::conversation("c1", "b.example"));
    const std::vector<Case> cases = {
        {"a page that is no list", "GET", "/v1/chat/conversations", 200, "{}",
         [&] { return asVoid(repo.getConversations()); }},
        {"one bad entry fails the page", "GET", "/v1/chat/conversations", 200,
         "[" + good + R"(,{"id":"c2"}])", [&] { return asVoid(repo.getConversations()); }},
        {"an entry that is no object", "GET", "/v1/chat/conversations", 200, "[" + good + ",3]",
         [&] { return asVoid(repo.getConversations()); }},
        {"a conversation that is a list", "GET", "/v1/chat/conversations/:id", 200, "[]",
         [&] { return asVoid(repo.getConversation("c1")); }},
        {"not JSON", "POST", "/v1/chat/conversations", 201, "<html>",
         [&] { return asVoid(repo.createConversation("b.example")); }},
        {"a message list with a bad role", "GET", "/v1/chat/conversations/:id/messages", 200,
         R"([{"id":"m","conversation_id":"c","seq":1,"role":"robot","blocks":[],)"
         R"("created_at":"2026-01-01T00:00:00Z"}])",
         [&] { return asVoid(repo.getMessages("c1")); }},
        {"a blocked list of objects without an address", "GET", "/v1/chat/blocks", 200, "[{}]",
         [&] { return asVoid(repo.getBlockedSenders()); }},
        {"an agent without an id", "GET", "/v1/chat/agents/:n", 200,
         R"({"supports_multi_conversation":false})",
         [&] { return asVoid(repo.getAgent("operator")); }},
        {"an error code that is no text", "GET", "/v1/chat/blocks", 500, R"({"error":{"code":5}})",
         [&] { return asVoid(repo.getBlockedSenders()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Several rows use the same route, so each new reply has to replace the one before it.
        host.on(c.method, c.pattern, Reply::bytes(c.status, c.body));
        expectFormatError(c.call());
    }
    // An HTML error page is the host's error with the page as its message.
    host.on("GET", "/v1/chat/blocks", Reply::bytes(502, "<html>bad gateway</html>", "text/html"));
    // This body is not JSON at all, unlike the table's last row, which parses but has a number as
    // its code. Here the client falls back to the code parse_error and keeps the raw text.
    const auto e = failure<ChatApiException>(repo.getBlockedSenders());
    EXPECT_EQ(e.code(), "parse_error");
    EXPECT_EQ(e.message(), "<html>bad gateway</html>");
}

TEST_F(ChatRepositoryTest, TheAgentDescriptorDefaultsToSeveralConversations) {
    EXPECT_TRUE(async::waitFor(repo.getAgent("operator")).supportsMultiConversation);
    // An explicit null counts as unset and gives true, whereas a stated false is respected.
    fake.agents["operator"] = jsonOf(R"({"id":"operator","supports_multi_conversation":null})");
    EXPECT_TRUE(async::waitFor(repo.getAgent("operator")).supportsMultiConversation);
    fake.agents["operator"] = jsonOf(R"({"id":"operator","supports_multi_conversation":false})");
    EXPECT_FALSE(async::waitFor(repo.getAgent("operator")).supportsMultiConversation);
}

TEST_F(ChatRepositoryTest, WithoutATokenNoAuthorizationHeaderIsSent) {
    ApiChatRepository anonymous(base, std::nullopt, clock);
    async::waitFor(anonymous.getBlockedSenders());
    // header returns a null pointer when the header is missing, which is why the other tests
    // dereference its result to read a value.
    EXPECT_EQ(host.last().header("Authorization"), nullptr);
}

// Runs the calls against the fake's own state, with no canned replies, so that the other tests can
// rely on it. Asking for the agent or self conversation twice has to return the one that exists.
TEST_F(ChatRepositoryTest, TheFakeServesTheConversationEndpoints) {
    const auto agent = async::waitFor(repo.createNewAgentConversation("operator"));
    EXPECT_EQ(async::waitFor(repo.createNewAgentConversation("operator")).id, agent.id);
    const auto self = async::waitFor(repo.ensureSelfConversation());
    EXPECT_EQ(async::waitFor(repo.ensureSelfConversation()).id, self.id);
    // Hiding is seen through hiddenAt, which holds a time after true and is empty again after
    // false.
    EXPECT_TRUE(async::waitFor(repo.setConversationHidden(self.id, true)).hiddenAt);
    EXPECT_FALSE(async::waitFor(repo.setConversationHidden(self.id, false)).hiddenAt);
    async::waitFor(repo.deleteConversation(self.id));
    async::waitFor(repo.deleteConversation(self.id));  // already gone: 404 is done
    // Two conversations were created and self was deleted, which leaves the agent's.
    EXPECT_EQ(async::waitFor(repo.getConversations()).conversations.size(), 1u);

    EXPECT_EQ(async::waitFor(repo.blockSender("eve.humans.example")).size(), 1u);
    EXPECT_EQ(async::waitFor(repo.getBlockedSenders())[0].velmarin, "eve.humans.example");
    EXPECT_TRUE(async::waitFor(repo.unblockSender("eve.humans.example")).empty());

    fake.messages["c9"] = {test::HostApiFake::message("m1", "c9", 1, "a"),
                           test::HostApiFake::message("m2", "c9", 2, "b")};
    // The sequence number is exclusive: after 1 the message with seq 1 is left out and m2 remains.
    const auto after = async::waitFor(repo.getMessages("c9", 1));
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].id, "m2");
    async::waitFor(repo.runCommand("c9", "summarize", ""));
    ASSERT_EQ(fake.commands.size(), 1u);
    // Empty arguments are still sent as an empty string; the key is not dropped as it is for an
    // empty note.
    EXPECT_EQ(jsonkit::write(fake.commands[0].body), R"({"name":"summarize","args":""})");
}
