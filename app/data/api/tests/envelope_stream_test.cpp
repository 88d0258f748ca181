/*
 * Runs the owner's envelope event stream against a scripted host and checks what a listener hears,
 * then puts the same event decoding through plain strings. Stream tests subscribe through listen,
 * which gathers events, error and completion in one shared Heard record, and spin until the
 * expected state appears. Answers are scripted either through the lanes, which keep the open
 * streams, or by setting a route on the host before subscribing. The decoder test needs no host
 * and feeds the parser directly, so it can try every chunk boundary.
 */
#include <gtest/gtest.h>

#include "app/data/api/envelope_api.h"
#include "app/data/api/tests/lane_fixture.h"
#include "toolkit/async/microtask.h"
#include "toolkit/net/sse.h"

using namespace velmarin;
using namespace velmarin::data;
using namespace velmarin::data::testing;
using namespace std::chrono_literals;
using test::Reply;

namespace {

// What a subscription heard.
struct Heard {
    std::vector<EnvelopeStreamEvent> events;
    // Stays null unless the stream fails. A failed stream also sets done, so tests wait for done
    // first and read this afterwards.
    std::exception_ptr error;
    bool done = false;
};

// The three callbacks each hold the shared record, so it outlives this function however late an
// event arrives. The pair's order matters to callers, who unpack it as heard, then sub.
std::pair<std::shared_ptr<Heard>, async::Subscription> listen(
    const async::Stream<EnvelopeStreamEvent>& stream) {
    auto heard = std::make_shared<Heard>();
    auto sub = stream.listen([heard](const EnvelopeStreamEvent& e) { heard->events.push_back(e); },
                             [heard](std::exception_ptr e) { heard->error = e; },
                             [heard] { heard->done = true; });
    return {heard, std::move(sub)};
}

// Both arguments are pasted in unescaped, so they must not contain quotes or backslashes.
std::string envelopeJson(const std::string& id, const std::string& type = "envelope") {
    return R"({"type":")" + type + R"(","envelope_id":")" + id +
           R"(","conversation_id":"c","envelope_kind":"mls_application","ciphertext":"AA==","received_at":"2026-01-01T00:00:00Z"})";
}

// The envelope decoder over a body given in chunks.
std::vector<EnvelopeStreamEvent> decodeEnvelopeBody(const std::vector<std::string_view>& chunks) {
    // The options come from EnvelopeApi itself, so the parser runs under the API's settings and
    // not under a copy that could drift.
    net::SseDecoder decoder(EnvelopeApi::envelopeSseOptions());
    std::vector<net::SseItem> items;
    for (auto c : chunks)
        decoder.feed(c, items);
    // Flushes an event whose closing blank line never came; without it the last envelope of a body
    // ending right after its data would be lost.
    decoder.finish(items);
    std::vector<EnvelopeStreamEvent> out;
    for (const auto& item : items) {
        const auto* e = std::get_if<net::SseEvent>(&item);
        if (e == nullptr) continue;
        // An event can be refused by a throw or by an empty result. Either way only that event is
        // skipped and the loop goes on to the next.
        try {
            if (auto event = envelopeEventFromSse(e->name, e->data)) out.push_back(*event);
        } catch (const std::exception&) {
        }
    }
    return out;
}

// Turns events into short strings so that one comparison checks kind, key value, order and count.
// An event kind with no branch here adds no string, so a new kind needs its own branch to be
// noticed.
std::vector<std::string> describe(const std::vector<EnvelopeStreamEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
        if (const auto* r = std::get_if<EnvelopeReceived>(&e))
            out.push_back("envelope " + r->envelope.envelopeId);
        if (const auto* d = std::get_if<ConversationDeleted>(&e))
            out.push_back("deleted " + d->conversationId);
        if (const auto* p = std::get_if<KeyPackagePoolLow>(&e))
            out.push_back("low " + std::to_string(p->remaining));
        if (std::holds_alternative<RejoinRequested>(e)) out.push_back("rejoin");
        if (std::holds_alternative<RequestStateChanged>(e)) out.push_back("state");
    }
    return out;
}

}  // namespace

using OwnerStreamTest = LaneFixture;

TEST_F(OwnerStreamTest, DeliversTheLanesEventsAndDropsMalformedOnes) {
    auto [heard, sub] = listen(api.subscribeAllEnvelopes());
    // The subscription connects asynchronously; until the host has the stream, there is neither a
    // request to inspect nor a connection to write to.
    ASSERT_TRUE(test::spinUntil([&] { return !lanes.ownerStreams.empty(); }));
    const auto& r = host.last();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, "/v1/chat/envelopes/events");
    EXPECT_EQ(*r.header("Accept"), "text/event-stream");
    EXPECT_EQ(*r.header("Authorization"), "Bearer tok");
    // A first subscription has no position to resume from, so the header must be absent, which
    // header() reports as a null pointer.
    EXPECT_EQ(r.header("Last-Event-ID"), nullptr);

    lanes.deliver("conv-1", "c2VhbGVk", "mls_welcome", "bob.example");
    auto& stream = lanes.ownerStream();
    stream.write("data: not json\n\n");
    // The event name and the type inside the data disagree. The type decides, so this counts as a
    // deletion and is the second of the three expected events.
    stream.write(
        "event: envelope\ndata: "
        "{\"type\":\"conversation_deleted\",\"conversation_id\":\"c9\"}\n\n");
    stream.write("data: [1,2]\n\n");
    // 1e400 is valid JSON syntax but exceeds the range of a double (about 1.8e308), so it gives no
    // usable count and the event is dropped.
    stream.write("event: key_package_pool_low\ndata: {\"remaining\":1e400}\n\n");
    stream.send("key_package_pool_low", jsonOf(R"({"remaining":3})"));
    // The good event was written last, so its arrival shows that the malformed ones before it were
    // already handled without ending the stream.
    ASSERT_TRUE(test::spinUntil([&] { return heard->events.size() == 3; }));
    const auto& env = std::get<EnvelopeReceived>(heard->events[0]).envelope;
    EXPECT_EQ(env.conversationId, "conv-1");
    EXPECT_EQ(env.envelopeKind, "mls_welcome");
    EXPECT_EQ(env.cursor, 1);
    EXPECT_EQ(describe(heard->events),
              (std::vector<std::string>{"envelope env-1", "deleted c9", "low 3"}));
    EXPECT_FALSE(heard->error);
    EXPECT_FALSE(heard->done);
}

TEST_F(OwnerStreamTest, ABodyCutMidwayEndsTheStreamWithoutErrorAfterItsLastEvent) {
    // The body stops without its final chunk, stops far short of the 100000 bytes it declared, or
    // loses its connection to a reset.
    enum class Cut { chunked, declaredLength, reset };
    for (Cut how : {Cut::chunked, Cut::declaredLength, Cut::reset}) {
        SCOPED_TRACE(static_cast<int>(how));
        // Each round needs its own channel, since the previous one has been cut or reset.
        auto channel = std::make_shared<test::EventChannel>();
        host.on("GET", "/v1/chat/envelopes/events",
                how == Cut::declaredLength ? Reply::eventsWithLength(channel, 100000)
                                           : Reply::events(channel));
        auto [heard, sub] = listen(api.subscribeAllEnvelopes());
        ASSERT_TRUE(test::spinUntil([&] { return channel->attached(); }));
        channel->write("data: " + envelopeJson("e1") + "\n\n");
        if (how == Cut::reset) {
            // A reset may discard what the client has not read yet.
            channel->write("data: " + envelopeJson("e2") + "\n\n");
            ASSERT_TRUE(test::spinUntil([&] { return heard->events.size() == 2; }));
            channel->reset();
        } else {
            channel->write("data: " + envelopeJson("e2"));  // no blank line: still an event
            channel->cut();
        }
        ASSERT_TRUE(test::spinUntil([&] { return heard->done; }));
        // Once the stream has opened, all three endings look alike to the listener: both
        // envelopes, then done, with no error.
        EXPECT_EQ(describe(heard->events),
                  (std::vector<std::string>{"envelope e1", "envelope e2"}));
        EXPECT_FALSE(heard->error);
    }
    // A reset before the status is a failure to open: the stream's error.
    host.on("GET", "/v1/chat/envelopes/events", Reply::reset());
    auto [heard, sub] = listen(api.subscribeAllEnvelopes());
    ASSERT_TRUE(test::spinUntil([&] { return heard->done; }));
    EXPECT_TRUE(heard->error);
}

TEST_F(OwnerStreamTest, MalformedUtf8FailsTheStream) {
    auto [heard, sub] = listen(api.subscribeAllEnvelopes());
    ASSERT_TRUE(test::spinUntil([&] { return !lanes.ownerStreams.empty(); }));
    // The two bytes at the end begin a three-byte UTF-8 sequence. At the end of a chunk that is
    // still legal, as the next chunk could complete it; the "x" that follows is no continuation
    // byte and makes it malformed.
    lanes.ownerStream().write("data: " + envelopeJson("e1") + "\n\ndata: \xE2\x82");
    lanes.ownerStream().write("x\n\n");
    ASSERT_TRUE(test::spinUntil([&] { return heard->done; }));
    // The envelope completed before the bad bytes is still delivered; the failure does not take it
    // back.
    EXPECT_EQ(describe(heard->events), std::vector<std::string>{"envelope e1"});
    ASSERT_TRUE(heard->error);
    EXPECT_THROW(std::rethrow_exception(heard->error), net::SseFormatError);
}

TEST_F(OwnerStreamTest, CancellingClosesTheConnectionAtTheHost) {
    auto [heard, sub] = listen(api.subscribeAllEnvelopes());
    ASSERT_TRUE(test::spinUntil([&] { return !lanes.ownerStreams.empty(); }));
    lanes.deliver("conv-1", "AA==");
    ASSERT_TRUE(test::spinUntil([&] { return heard->events.size() == 1; }));
    sub.cancel();
    // The host learns of the close only when the connection ends, hence the wait.
    EXPECT_TRUE(test::spinUntil([&] { return lanes.ownerStream().clientClosed(); }));
    // Cancelling is not completion: the done callback stays silent.
    EXPECT_FALSE(heard->done);
}

TEST_F(OwnerStreamTest, AFailureToOpenIsTheStreamsError) {
    struct Case {
        int status;
        std::string body;
        const char* text;
    };
    // Code and message are taken from the body only when it has the expected error shape. HTML, a
    // numeric code or an empty body fall back to sse_failed with a fixed text, and 204 fails to
    // open although it is a success status.
    const Case cases[] = {
        {401, R"({"error":{"code":"unauthorized","message":"who?"}})",
         "EnvelopeApiException(401, unauthorized): who?"},
        {502, "<html>bad gateway</html>",
         "EnvelopeApiException(502, sse_failed): failed to open envelope stream"},
        {500, R"({"error":{"code":3}})",
         "EnvelopeApiException(500, sse_failed): failed to open envelope stream"},
        {200 + 4, "", "EnvelopeApiException(204, sse_failed): failed to open envelope stream"},
    };
    for (const auto& c : cases) {
        host.on("GET", "/v1/chat/envelopes/events", Reply::bytes(c.status, c.body));
        auto [heard, sub] = listen(api.subscribeAllEnvelopes());
        ASSERT_TRUE(test::spinUntil([&] { return heard->done; }));
        ASSERT_TRUE(heard->error);
        try {
            // Only EnvelopeApiException is caught, so an error of another type escapes the loop
            // and fails the test.
            std::rethrow_exception(heard->error);
        } catch (const EnvelopeApiException& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
}

TEST_F(OwnerStreamTest, StaysOpenThroughQuietMinutesBesideOtherRequests) {
    auto [first, sub1] = listen(api.subscribeAllEnvelopes());
    auto [second, sub2] = listen(api.subscribeAllEnvelopes());
    ASSERT_TRUE(test::spinUntil([&] { return lanes.ownerStreams.size() == 2; }));
    // A third request on the same client completes beside the two streams.
    EXPECT_TRUE(async::waitFor(api.pending(std::nullopt)).events.empty());
    // Ten steps of 60 s move the fixture's clock by 600 s. Running until idle after each step lets
    // timers that came due act before the next one.
    for (int minute = 0; minute < 10; ++minute) {
        clock->advance(60s);
        async::runUntilIdle();
    }
    lanes.deliver("conv-1", "AA==");
    // A single delivery must reach both subscriptions, so neither takes events away from the
    // other.
    ASSERT_TRUE(
        test::spinUntil([&] { return first->events.size() == 1 && second->events.size() == 1; }));
    EXPECT_FALSE(first->done || second->done);
}

TEST(EnvelopeDecoder, EdgeCasesHoldAtEverySplit) {
    struct Case {
        const char* what;
        std::string input;
        std::vector<std::string> expected;
    };
    // In the third case the blank line ends an event that had a name but no data, so the name is
    // gone when the data arrives and nothing comes out. The fourth also uses two bare carriage
    // returns as a blank line and ends without one. In the last, the data lines are joined by a
    // newline, which JSON allows between tokens.
    const Case cases[] = {
        {"the type wins over the event name",
         "event: envelope\r\ndata: "
         "{\"type\":\"conversation_deleted\",\"conversation_id\":\"c\"}\r\n\r\n",
         {"deleted c"}},
        {"the name alone", "event: key_package_pool_low\ndata: {\"remaining\":2}\n\n", {"low 2"}},
        {"a name is not inherited",
         "event: key_package_pool_low\n\ndata: {\"remaining\":2}\n\n",
         {}},
        {"a bad event between good ones",
         "data: " + envelopeJson("a") + "\n\ndata: {\"type\":\"envelope\"}\n\ndata: " +
             envelopeJson("b") + "\r\rdata: " + envelopeJson("c"),
         {"envelope a", "envelope b", "envelope c"}},
        {"data split over lines",
         "event: conversation_deleted\ndata: {\"conversation_id\":\ndata: \"c\"}\n\n",
         {"deleted c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string_view in = c.input;
        EXPECT_EQ(describe(decodeEnvelopeBody({in})), c.expected);
        // Runs up to and including the size, so the first and last splits pass an empty chunk.
        // Splits also fall between CR and LF, inside field names and inside the JSON, and none may
        // change the result.
        for (std::size_t k = 0; k <= in.size(); ++k) {
            EXPECT_EQ(describe(decodeEnvelopeBody({in.substr(0, k), in.substr(k)})), c.expected)
                << "split at " << k;
        }
    }
}
