/*
 * Drives the inference client against a fake host on loopback and checks both what goes over the
 * wire and what comes back. The pool tests read records straight from JSON and then through the
 * client; the chat tests open a stream, feed it raw event text through the fake's channel and
 * watch which events reach the listener. The fixture's fake answers by default, and a test that
 * needs another answer puts its own reply on the same route, which then stays for the rest of that
 * test. Network results arrive asynchronously, so checks wait on a future or spin on a condition
 * first.
 */
#include <gtest/gtest.h>

#include "app/data/api/tests/hosted_fixture.h"

using namespace velmarin;
using namespace velmarin::data;
using namespace velmarin::data::testing;
using jsonkit::Value;
using test::Reply;

namespace {

using InferenceClientTest = HostedFixture;

// The refused-chat cases and the first streamed chat send these turns; the expected request body
// of the latter spells them out, so a change here must be made there too.
std::vector<models::InferenceMessage> history() {
    return {{"user", "Hi"}, {"assistant", "Hello"}, {"user", "Sum 2+2"}};
}

// Events of other kinds fall through to "stop", so that word alone does not prove which
// alternative arrived.
std::string describe(const models::StreamEvent& e) {
    if (const auto* d = std::get_if<models::BlockDeltaEvent>(&e)) return "delta " + d->text;
    if (const auto* s = std::get_if<models::MessageStartEvent>(&e)) return "start " + s->id;
    if (std::holds_alternative<models::BlockStopEvent>(e)) return "block stop";
    if (std::holds_alternative<models::BlockStartEvent>(e)) return "block";
    return "stop";
}

}  // namespace

TEST(InferencePoolMemberRecord, ReadsPhasesModelsAndProbeTimes) {
    // Advertised models come from the top-level list: the spec's own "models" is empty here and
    // must not replace it.
    const auto full = models::InferencePoolMember::fromJson(jsonOf(
        R"({"name":"gpu-1","phase":"Degraded","backend":"vllm","advertised_models":["small","large"],)"
        R"("last_probe_at":"2026-01-01T00:00:05Z","spec":{"engine":"local","models":[]},"status":{"ok":true}})"));
    EXPECT_EQ(full.name, "gpu-1");
    EXPECT_EQ(full.phase, models::InferencePhase::degraded);
    EXPECT_EQ(full.backend, "vllm");
    EXPECT_EQ(full.advertisedModels, (std::vector<std::string>{"small", "large"}));
    ASSERT_TRUE(full.lastProbeAt);
    EXPECT_EQ(full.lastProbeAt->toIso8601(), "2026-01-01T00:00:05.000Z");
    ASSERT_TRUE(full.spec);
    EXPECT_EQ(jsonkit::write(*full.spec), R"({"engine":"local","models":[]})");
    EXPECT_TRUE(full.status);

    // Only the name is required. Absent members give the pending phase, an empty backend, no
    // models, and no probe time or spec.
    const auto bare = models::InferencePoolMember::fromJson(jsonOf(R"({"name":"n"})"));
    EXPECT_EQ(bare.phase, models::InferencePhase::pending);
    EXPECT_EQ(bare.backend, "");
    EXPECT_TRUE(bare.advertisedModels.empty());
    EXPECT_EQ(bare.lastProbeAt, std::nullopt);
    EXPECT_EQ(bare.spec, std::nullopt);

    // Phase names match with their exact case: "healthy" and the unknown "Ready" both read as
    // pending instead of failing, so a host with a newer phase does not break the list.
    const std::pair<const char*, models::InferencePhase> phases[] = {
        {"Healthy", models::InferencePhase::healthy},
        {"Unhealthy", models::InferencePhase::unhealthy},
        {"Draining", models::InferencePhase::draining},
        {"healthy", models::InferencePhase::pending},
        {"Ready", models::InferencePhase::pending},
    };
    for (const auto& [text, phase] : phases) {
        Value m = jsonOf(R"({"name":"n"})");
        m["phase"] = text;
        EXPECT_EQ(models::InferencePoolMember::fromJson(m).phase, phase) << text;
    }
    // A probe time that is text but no time is dropped; the same member as a number is a type
    // error, as the list below shows.
    EXPECT_EQ(models::InferencePoolMember::fromJson(jsonOf(R"({"name":"n","last_probe_at":"x"})"))
                  .lastProbeAt,
              std::nullopt);

    // A member of the wrong JSON type fails the whole record, even an optional one. The first
    // entry fails because the name is missing.
    const char* bad[] = {
        R"({})",
        R"({"name":1})",
        R"({"name":"n","phase":1})",
        R"({"name":"n","backend":false})",
        R"({"name":"n","advertised_models":"small"})",
        R"({"name":"n","advertised_models":["small",2]})",
        R"({"name":"n","last_probe_at":1})",
        R"({"name":"n","spec":"x"})",
        R"({"name":"n","status":[]})",
    };
    for (const char* json : bad) {
        SCOPED_TRACE(json);
        EXPECT_TRUE(typeErrorOf(models::InferencePoolMember::fromJson, json));
    }
}

TEST_F(InferenceClientTest, FetchesThePoolAndRefusesAnEntryThatIsNoMember) {
    hosted.pool.push_back(test::HostedFake::poolMember("gpu-1", "Healthy"));
    const auto pool = async::waitFor(inference.fetchPool());
    ASSERT_EQ(pool.size(), 1u);
    EXPECT_EQ(pool[0].phase, models::InferencePhase::healthy);
    EXPECT_EQ(host.last().path, "/v1/inference/pool");
    // The base URL is "/ignored/prefix?x=1": its path is replaced by the route while its query is
    // kept.
    EXPECT_EQ(host.last().rawQuery, "x=1");
    EXPECT_EQ(*host.last().header("Authorization"), "Bearer tok");

    host.on("GET", "/v1/inference/pool", Reply::bytes(200, "[]"));
    EXPECT_TRUE(async::waitFor(inference.fetchPool()).empty());
    // One bad entry fails the whole list, even after a good one. An object in place of the array
    // and text that is not JSON fail the same way.
    for (const char* body : {R"([{"name":"a"},"b"])", R"([{"name":"a","phase":3}])", "{}", "<"}) {
        SCOPED_TRACE(body);
        host.on("GET", "/v1/inference/pool", Reply::bytes(200, body));
        expectFormatError(asVoid(inference.fetchPool()));
    }
    // An error body that is not JSON gets the code parse_error, with the raw body as its message.
    host.on("GET", "/v1/inference/pool", Reply::bytes(503, "<html>down</html>"));
    const auto e = failure<InferenceApiException>(inference.fetchPool());
    EXPECT_EQ(std::string(e.what()), "InferenceApiException(503, parse_error): <html>down</html>");
}

TEST_F(InferenceClientTest, CancelsAChatByItsIdAsOneSegment) {
    // The id must stay one path segment: "/" becomes %2F and "?" becomes %3F, or the host would
    // see a longer path and a query. The fake records the id decoded again.
    EXPECT_NO_THROW(async::waitFor(inference.cancelChat("chat/1?x")));
    EXPECT_EQ(host.last().method, "DELETE");
    EXPECT_EQ(host.last().path, "/v1/inference/chat/chat%2F1%3Fx");
    EXPECT_EQ(hosted.cancelledChats, (std::vector<std::string>{"chat/1?x"}));
    // 404 counts as success, so cancelling a chat the host does not know is no error for the
    // caller.
    for (int status : {200, 404}) {
        host.on("DELETE", "/v1/inference/chat/:id", Reply::status(status));
        EXPECT_NO_THROW(async::waitFor(inference.cancelChat("c1"))) << status;
    }
    host.on("DELETE", "/v1/inference/chat/:id", Reply::bytes(500, "oops", "text/plain"));
    const auto e = failure<InferenceApiException>(inference.cancelChat("c1"));
    EXPECT_EQ(e.code(), "parse_error");
    EXPECT_EQ(e.message(), "oops");
    // Clearing first makes the empty check below speak for this one call. The helper only catches
    // what the future carries, so the refusal of ".." must come through the future and not be
    // thrown by the call itself.
    host.clearRequests();
    failure<net::InvalidPathSegment>(inference.cancelChat(".."));
    EXPECT_TRUE(host.requests().empty());
}

TEST_F(InferenceClientTest, AChatIsSentOnlyWhenListenedToAndStreamsTheChatEvents) {
    auto stream = inference.chat("gpu-1", "small", history());
    // Creating the stream must send nothing; the request goes out once listenTo subscribes.
    EXPECT_FALSE(test::spinUntil([&] { return !host.requests().empty(); }, 50));
    auto [heard, sub] = listenTo(stream);
    // host.last() is read only after the fake has opened the chat stream, so the request is known
    // to have arrived.
    ASSERT_TRUE(test::spinUntil([&] { return !hosted.chatStreams.empty(); }));
    const auto& r = host.last();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/v1/inference/chat");
    EXPECT_EQ(r.rawQuery, "x=1");
    EXPECT_EQ(*r.header("Content-Type"), "application/json");
    EXPECT_EQ(*r.header("Accept"), "text/event-stream");
    EXPECT_EQ(*r.header("Authorization"), "Bearer tok");
    // Compared as text, so member order counts as well as the values, including the max_tokens of
    // 2048 that the caller did not pass.
    EXPECT_EQ(r.body,
              R"({"member":"gpu-1","model":"small","messages":[{"role":"user","content":"Hi"},)"
              R"({"role":"assistant","content":"Hello"},{"role":"user","content":"Sum 2+2"}],)"
              R"("max_tokens":2048})");

    // An event split across chunks arrives once.
    auto& channel = hosted.chatStream();
    // The first write stops inside the JSON and the second ends with a single newline. An event
    // ends at a blank line, so nothing may be heard until the third write supplies the missing
    // newline; that write also carries a whole second event, which makes two.
    channel.write("event: message_start\ndata: {\"message\":{\"id\":\"m1\",");
    channel.write("\"conversation_id\":\"\",\"seq\":0,\"role\":\"assistant\"}}\n");
    EXPECT_FALSE(test::spinUntil([&] { return !heard->events.empty(); }, 50));
    channel.write("\nevent: block_delta\ndata: {\"index\":0,\"delta\":{\"text\":\"4\"}}\n\n");
    ASSERT_TRUE(test::spinUntil([&] { return heard->events.size() == 2; }));
    EXPECT_EQ(describe(heard->events[0]), "start m1");
    EXPECT_EQ(describe(heard->events[1]), "delta 4");

    // Cancelling closes the connection at the host.
    sub.cancel();
    ASSERT_TRUE(test::spinUntil([&] { return channel.clientClosed(); }));
    // Cancelling ends the subscription silently: the done handler is for a stream that ends by
    // itself.
    EXPECT_FALSE(heard->done);

    // A system text is sent last, after "max_tokens".
    auto [again, againSub] = listenTo(inference.chat("gpu-1", "large", {}, "Be brief"));
    // The cancelled chat stays in the fake's list, so the second one shows as a size of two.
    ASSERT_TRUE(test::spinUntil([&] { return hosted.chatStreams.size() == 2; }));
    EXPECT_EQ(
        jsonkit::write(hosted.chatRequests.back()),
        R"({"member":"gpu-1","model":"large","messages":[],"max_tokens":2048,"system":"Be brief"})");
    // There is no "event:" line and no closing blank line. The kind is taken from "type" in the
    // data, and the pending event is still delivered when the host ends the stream.
    hosted.chatStream().write("data: {\"type\":\"block_stop\",\"index\":0}");
    hosted.chatStream().end();
    ASSERT_TRUE(test::spinUntil([&] { return again->done; }));
    ASSERT_EQ(again->events.size(), 1u);
    EXPECT_EQ(describe(again->events[0]), "block stop");
    EXPECT_FALSE(again->error);
}

TEST_F(InferenceClientTest, ARefusedChatFailsByRuleB) {
    struct Case {
        int status;
        const char* body;
        const char* code;
        const char* message;
    };
    // An error object with a text code and message gives both. JSON without "error" gives the code
    // "unknown", and a body that is not JSON or whose error has another shape gives "error"; in
    // these cases the raw body is the message. Pool and cancel calls report parse_error for plain
    // text instead.
    const Case cases[] = {
        {429, R"({"error":{"code":"rate_limited","message":"Slow down"}})", "rate_limited",
         "Slow down"},
        {429, "Too Many Requests", "error", "Too Many Requests"},
        {500, R"({"detail":"x"})", "unknown", R"({"detail":"x"})"},
        {500, R"({"error":{"code":7}})", "error", R"({"error":{"code":7}})"},
        {502, R"({"error":"bad gateway"})", "error", R"({"error":"bad gateway"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        host.on("POST", "/v1/inference/chat", Reply::bytes(c.status, c.body));
        auto [heard, sub] = listenTo(inference.chat("gpu-1", "small", history()));
        // A refused chat reports its error and then done, so waiting for done means the error is
        // already stored.
        ASSERT_TRUE(test::spinUntil([&] { return heard->done; }));
        ASSERT_TRUE(heard->error);
        try {
            std::rethrow_exception(heard->error);
        } catch (const InferenceApiException& e) {
            EXPECT_EQ(e.status(), c.status);
            EXPECT_EQ(e.code(), c.code);
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(std::string(e.what()), "InferenceApiException(" + std::to_string(c.status) +
                                                 ", " + c.code + "): " + c.message);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "another error: " << e.what();
        }
    }
}
