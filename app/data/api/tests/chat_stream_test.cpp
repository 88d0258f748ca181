/*
 * Checks how chat stream events are built from JSON, first by calling the event builder on a table
 * of cases and then through streams opened against the fixture's host. Both paths reduce an event
 * to one line with describe, so expectations are plain strings and an event that yields nothing is
 * an empty optional. The stream tests listen first, wait until the host side has the connection,
 * then write raw event text and wait again for the listener to catch up. Reading the host's last
 * request or a channel before that first wait would find nothing there yet.
 */
#include <gtest/gtest.h>

#include "app/data/api/api_chat_repository.h"
#include "app/data/api/service_errors.h"
#include "app/data/api/tests/host_fixture.h"
#include "toolkit/async/microtask.h"

using namespace velmarin;
using namespace velmarin::data;
using namespace velmarin::data::testing;
using jsonkit::Value;
using test::Reply;

namespace {

using ChatStreamTest = HostFixture;

// One line per event, for comparing.
std::string describe(const models::StreamEvent& e) {
    if (const auto* s = std::get_if<models::MessageStartEvent>(&e))
        return "start " + s->id + " " + std::string(models::nameOf(s->role)) + " " +
               s->senderPrincipalId.value_or("-");
    if (const auto* b = std::get_if<models::BlockStartEvent>(&e))
        return "block " + jsonkit::write(b->block.toJson());
    if (const auto* d = std::get_if<models::BlockDeltaEvent>(&e)) return "delta [" + d->text + "]";
    if (std::holds_alternative<models::BlockStopEvent>(e)) return "block stop";
    // Whatever the branches above left over has to be a stop event. A kind added to the variant
    // without its own branch makes std::get throw std::bad_variant_access here, which parsed would
    // turn into an empty result.
    const auto& m = std::get<models::MessageStopEvent>(e);
    return "stop " + m.id + " " + std::to_string(m.seq);
}

// A null name stands for an event that came without an event line. An empty return and a thrown
// exception are folded into the same empty result, so the table below says that an event was
// refused, not in which way.
std::optional<std::string> parsed(const char* name, const char* json) {
    std::optional<std::string> n;
    if (name) n = name;
    try {
        auto e = ApiChatRepository::parseEvent(n, jsonOf(json));
        if (!e) return std::nullopt;
        return describe(*e);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

TEST(ChatEvents, TheBuilderReadsEachKindAndRefusesWhatItRequires) {
    struct Case {
        const char* what;
        const char* name;
        const char* json;
        std::optional<std::string> expected;
    };
    // The name counts when the JSON has no type, as in the block_stop case. Once a type is there
    // it wins, even when it is unusable: type 7 under the name block_stop gives no event and does
    // not fall back to the name. A delta without text reads as empty text, while a text of the
    // wrong JSON type refuses the whole event.
    const Case cases[] = {
        {"message start", nullptr,
         R"({"type":"message_start","message":{"id":"m1","conversation_id":"c","seq":3,"role":"assistant","sender_principal_id":"p7"}})",
         "start m1 assistant p7"},
        {"message start without a sender", "message_start",
         R"({"message":{"id":"m1","conversation_id":"c","seq":3,"role":"user"}})",
         "start m1 user -"},
        {"an unknown role", nullptr,
         R"({"type":"message_start","message":{"id":"m1","conversation_id":"c","seq":3,"role":"robot"}})",
         std::nullopt},
        {"a start without its sequence number", nullptr,
         R"({"type":"message_start","message":{"id":"m1","conversation_id":"c","role":"user"}})",
         std::nullopt},
        {"block start", nullptr,
         R"({"type":"block_start","index":0,"block":{"type":"text","text":""}})",
         R"(block {"type":"text","text":""})"},
        {"block start without its index", nullptr,
         R"({"type":"block_start","block":{"type":"text","text":""}})", std::nullopt},
        {"a delta", nullptr, R"({"type":"block_delta","index":0,"delta":{"text":"He"}})",
         "delta [He]"},
        {"a delta without text", nullptr, R"({"type":"block_delta","index":0,"delta":{}})",
         "delta []"},
        {"a delta whose text is a number", nullptr,
         R"({"type":"block_delta","index":0,"delta":{"text":4}})", std::nullopt},
        {"a delta without its delta", nullptr, R"({"type":"block_delta","index":0})", std::nullopt},
        {"block stop", "block_stop", R"({"index":0})", "block stop"},
        {"message stop", nullptr, R"({"type":"message_stop","message":{"id":"m1","seq":3}})",
         "stop m1 3"},
        {"the type decides over the name", "block_stop",
         R"({"type":"message_stop","message":{"id":"m1","seq":3}})", "stop m1 3"},
        {"a type that is no text", "block_stop", R"({"type":7,"index":0})", std::nullopt},
        {"an unknown kind", nullptr, R"({"type":"typing"})", std::nullopt},
        {"no kind at all", nullptr, R"({"index":0})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(parsed(c.name, c.json), c.expected);
    }
}

TEST_F(ChatStreamTest, AConversationStreamResumesAfterItsSequenceNumberAndDropsBadEvents) {
    auto [heard, sub] = listenTo(repo.subscribeToEvents("c1", 41));
    // The request goes out asynchronously, so host.last() may be read only after the host side has
    // registered the stream.
    ASSERT_TRUE(test::spinUntil([&] { return fake.conversationStreams.count("c1") != 0; }));
    const auto& r = host.last();
    EXPECT_EQ(r.path, "/v1/chat/conversations/c1/events");
    EXPECT_EQ(*r.header("Accept"), "text/event-stream");
    EXPECT_EQ(*r.header("Last-Event-ID"), "41");
    EXPECT_EQ(*r.header("Authorization"), "Bearer tok");

    auto& stream = fake.conversationStream("c1");
    stream.send(
        "message_start",
        jsonOf(R"({"message":{"id":"m42","conversation_id":"c1","seq":42,"role":"assistant"}})"));
    // This event and the next one are complete but yield nothing: one is not JSON, the other lacks
    // the delta object its kind requires. The stream has to carry on after both.
    stream.write("data: not json\n\n");
    stream.write("event: block_delta\ndata: {\"index\":0}\n\n");  // no delta
    // Tests CRLF line ends and a payload spread over two data lines. The lines are joined with a
    // newline, giving {"index":0, and "delta":{"text":"Hi"}} as one JSON text, which is valid
    // because the newline falls between two tokens.
    stream.write(
        "event: block_delta\r\ndata: {\"index\":0,\r\ndata: \"delta\":{\"text\":\"Hi\"}}\r\n\r\n");
    stream.send("", jsonOf(R"({"type":"message_stop","message":{"id":"m42","seq":42}})"));
    // Five events were written and three are good. The two bad ones precede the last good one, so
    // had either been delivered it would show up in the comparison below.
    ASSERT_TRUE(test::spinUntil([&] { return heard->events.size() == 3; }));
    std::vector<std::string> lines;
    for (const auto& e : heard->events)
        lines.push_back(describe(e));
    EXPECT_EQ(lines,
              (std::vector<std::string>{"start m42 assistant -", "delta [Hi]", "stop m42 42"}));
    // The last event needs no closing empty line; the end ends the stream.
    stream.write("data: {\"type\":\"block_stop\",\"index\":0}");
    stream.end();
    ASSERT_TRUE(test::spinUntil([&] { return heard->done; }));
    // The three events from before plus the block stop that was still pending when the body ended.
    EXPECT_EQ(heard->events.size(), 4u);
    EXPECT_FALSE(heard->error);

    auto [fresh, freshSub] = listenTo(repo.subscribeToEvents("c1", std::nullopt));
    // The ended stream still counts in the list, so the second connection shows as size 2.
    ASSERT_TRUE(test::spinUntil([&] { return fake.conversationStreams["c1"].size() == 2; }));
    // Without a sequence number the header is left out altogether, not sent empty.
    EXPECT_EQ(host.last().header("Last-Event-ID"), nullptr);
}

TEST_F(ChatStreamTest, ARefusedStreamFailsWithSseFailedAndABrokenBodyWithItsError) {
    // The override answers this route with a plain JSON refusal in place of an event stream.
    host.on("GET", "/v1/chat/conversations/:id/events",
            Reply::json(401, jsonOf(R"({"error":{"code":"unauthorized","message":"no"}})")));
    auto [heard, sub] = listenTo(repo.subscribeToEvents("c1", std::nullopt));
    ASSERT_TRUE(test::spinUntil([&] { return heard->done; }));
    // Only ChatApiException is caught, so an error of another type escapes and fails the test. The
    // expected text takes its status from the reply, but its code is sse_failed and not the
    // unauthorized of the body.
    try {
        std::rethrow_exception(heard->error);
    } catch (const ChatApiException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "ChatApiException(401, sse_failed): failed to open SSE stream");
    }

    auto channel = std::make_shared<test::EventChannel>();
    host.on("GET", "/v1/chat/conversations/:id/events", Reply::events(channel));
    auto [cut, cutSub] = listenTo(repo.subscribeToEvents("c1", std::nullopt));
    ASSERT_TRUE(test::spinUntil([&] { return channel->attached(); }));
    // One good event goes ahead of the broken bytes, to show that what was read before the break
    // still reaches the listener.
    channel->write("data: {\"type\":\"block_stop\",\"index\":0}\n\n");
    ASSERT_TRUE(test::spinUntil([&] { return cut->events.size() == 1; }));
    // 0xC3 opens a two-byte UTF-8 sequence and 0x28 cannot continue it. Text that is merely not
    // JSON costs one event, whereas this ends the stream.
    channel->write("data: \xC3\x28\n\n");
    ASSERT_TRUE(test::spinUntil([&] { return cut->done; }));
    EXPECT_EQ(cut->events.size(), 1u);
    EXPECT_TRUE(cut->error);  // malformed UTF-8 ends the stream with its error
}

TEST_F(ChatStreamTest, TheDecoderReadsABodyOpenedElsewhere) {
    auto channel = std::make_shared<test::EventChannel>();
    host.on("POST", "/v1/inference/chat", Reply::events(channel));
    // The body is opened with a plain session and handed to the decoder, so the repository's own
    // request code takes no part in this test.
    net::HttpSession http(clock);
    net::HttpRequest r;
    r.method = net::Method::POST;
    r.url = host.url("/v1/inference/chat");
    const net::StreamedResponse opened = async::waitFor(http.open(std::move(r)));
    ASSERT_EQ(opened.status, 200);
    auto [heard, sub] = listenTo(ApiChatRepository::parseSseStream(opened.body));
    channel->send("block_delta", jsonOf(R"({"index":0,"delta":{"text":"x"}})"));
    ASSERT_TRUE(test::spinUntil([&] { return heard->events.size() == 1; }));
    // Cancelling the subscription has to travel through the decoder down to the body. The channel
    // sees that as the client closing its connection, although the server has not ended the
    // stream.
    sub.cancel();
    ASSERT_TRUE(test::spinUntil([&] { return channel->clientClosed(); }));
}
