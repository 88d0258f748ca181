/*
 * Covers the parsing of client events and of their cursors, and the two streams the clients object
 * opens, one for client events and one for ingress frames. The table tests call the parsers
 * directly, while the stream tests write raw event text through the fake's channels and look at
 * what reaches the listener and the callbacks. The central rule is the order of event and cursor:
 * an id is reported after its event was heard, or when its event gave nothing to hear, because a
 * later subscription resumes behind that id. Tests that write must first listen and wait for the
 * connection, since subscribing alone sends nothing.
 */
#include "app/data/api/client_event.h"

#include <gtest/gtest.h>

#include "app/data/api/clients_api.h"
#include "app/data/api/service_errors.h"
#include "app/data/api/tests/host_fixture.h"
#include "toolkit/async/microtask.h"

using namespace velmarin;
using namespace velmarin::data;
using namespace velmarin::data::testing;
using jsonkit::Value;
using test::Reply;

namespace {

using ClientEventStreamTest = HostFixture;

// One line per event, with what it carries.
std::string describe(const ClientEvent& e) {
    // An absent optional prints as "-", while text that defaults to empty is printed in brackets
    // below. So "join r1 [] [] - -" tells two empty strings from two missing values.
    const auto opt = [](const std::optional<std::string>& s) { return s.value_or("-"); };
    // The chain has no final else. A new event type needs its own line here, as control would
    // otherwise reach the end of the lambda without a returned string.
    return std::visit(
        [&](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, KeepAliveEvent>) return "keep-alive";
            if constexpr (std::is_same_v<T, HandshakePendingEvent>) return "handshake";
            if constexpr (std::is_same_v<T, DeliveryStatusEvent>) return "delivery";
            if constexpr (std::is_same_v<T, KeyRotationNoticeEvent>)
                return "rotation " + v.velmarin;
            if constexpr (std::is_same_v<T, RootRecoveryPendingEvent>)
                return "recovery " + v.velmarin + " " + v.requestId + " " + v.scheduledFor;
            // The reason is printed as it was received and the trailing word comes from isIdle(),
            // so a revocation with the reason idle reads "revoked e d idle idle".
            if constexpr (std::is_same_v<T, SiblingRevokedEvent>)
                return "revoked " + v.revokedEnrollmentId + " " + opt(v.revokedDeviceId) + " " +
                       opt(v.reason) + (v.isIdle() ? " idle" : "");
            if constexpr (std::is_same_v<T, DeviceJoinRequestedEvent>)
                return "join " + v.requestId + " [" + v.deviceLabel + "] [" + v.expiresAt + "] " +
                       opt(v.deviceClass) + " " + opt(v.renews);
            if constexpr (std::is_same_v<T, DeviceJoinApprovedEvent>)
                return "approved " + v.requestId;
            if constexpr (std::is_same_v<T, DeviceJoinDeclinedEvent>)
                return "declined " + v.requestId;
            if constexpr (std::is_same_v<T, SiblingEnrolledEvent>)
                return "enrolled " + v.enrollmentId + " " + v.deviceLabel + " " + v.enrolledAt;
            if constexpr (std::is_same_v<T, ShellHostLinkedEvent>)
                return "linked " + v.machineId + " [" + v.hostLabel + "] [" + v.at + "]";
            if constexpr (std::is_same_v<T, ShellAttentionEvent>)
                return "attention " + v.state + " [" + v.hostLabel + "] " + opt(v.profileLabel) +
                       " [" + v.at + "]";
            if constexpr (std::is_same_v<T, PublicationBlockChangedEvent>) return "publication";
        },
        e);
}

// There is no try block here, unlike in the chat stream tests: fields of the wrong type must come
// back as an empty result, and an exception out of parseClientEvent fails the test.
std::optional<std::string> parsed(const char* name, const char* json) {
    std::optional<std::string> n;
    if (name) n = name;
    auto e = parseClientEvent(n, jsonOf(json));
    if (!e) return std::nullopt;
    return describe(*e);
}

}  // namespace

TEST(ClientEvents, EveryKindWithAndWithoutItsOptionalFields) {
    struct Case {
        const char* what;
        const char* name;
        const char* json;
        std::optional<std::string> expected;
    };
    // A missing required field refuses the event, while missing labels and times of a join request
    // or a linked host read as empty text. Optional fields of the wrong type are not treated
    // alike: a reason that is no text refuses the event, but a profile label that is a number, or
    // empty, merely counts as absent. As with chat events, a type in the JSON wins over the event
    // name and is not replaced by it when it is no text.
    const Case cases[] = {
        {"handshake", nullptr,
         R"({"type":"handshake_pending","id":"h","from_velmarin":"a","local_velmarin":"b","received_at":"t"})",
         "handshake"},
        {"handshake without its time", nullptr,
         R"({"type":"handshake_pending","id":"h","from_velmarin":"a","local_velmarin":"b"})",
         std::nullopt},
        {"delivery", "delivery_status", R"({"message_id":"m","status":"read","updated_at":"t"})",
         "delivery"},
        {"key rotation", nullptr,
         R"({"type":"key_rotation_notice","velmarin":"ann","new_kid":"k","rotated_at":"t"})",
         "rotation ann"},
        {"root recovery", nullptr,
         R"({"type":"root_recovery_pending","velmarin":"ann","request_id":"r","scheduled_for":"2026-02-01"})",
         "recovery ann r 2026-02-01"},
        {"sibling revoked, bare", nullptr,
         R"({"type":"sibling_revoked","revoked_enrollment_id":"e","revoked_device_label":"L","revoked_at":"t"})",
         "revoked e - -"},
        {"sibling revoked for idleness", nullptr,
         R"({"type":"sibling_revoked","revoked_enrollment_id":"e","revoked_device_label":"L","revoked_at":"t","revoked_device_id":"d","reason":"idle"})",
         "revoked e d idle idle"},
        {"sibling revoked without its label", nullptr,
         R"({"type":"sibling_revoked","revoked_enrollment_id":"e","revoked_at":"t"})",
         std::nullopt},
        {"sibling revoked with a reason that is no text", nullptr,
         R"({"type":"sibling_revoked","revoked_enrollment_id":"e","revoked_device_label":"L","revoked_at":"t","reason":1})",
         std::nullopt},
        {"join request, bare", nullptr, R"({"type":"device_join_requested","request_id":"r1"})",
         "join r1 [] [] - -"},
        {"join request, full", nullptr,
         R"({"type":"device_join_requested","request_id":"r1","device_label":"Phone","expires_at":"t","device_class":"agent","renews":"e0"})",
         "join r1 [Phone] [t] agent e0"},
        {"join approved without an event line", nullptr,
         R"({"type":"device_join_approved","request_id":"r1"})", "approved r1"},
        {"the type decides over the event name", "sibling_enrolled",
         R"({"type":"device_join_approved","request_id":"r1"})", "approved r1"},
        {"join declined with a reason", nullptr,
         R"({"type":"device_join_declined","request_id":"r1","reason":"no"})", "declined r1"},
        {"join declined with a reason that is no text", nullptr,
         R"({"type":"device_join_declined","request_id":"r1","reason":false})", std::nullopt},
        {"sibling enrolled", nullptr,
         R"({"type":"sibling_enrolled","enrolled_enrollment_id":"e2","enrolled_device_label":"Tab","enrolled_at":"t","enrolled_device_id":"d"})",
         "enrolled e2 Tab t"},
        {"shell host linked, bare", nullptr,
         R"({"type":"shell_host_linked","principal_id":"p","machine_id":"m"})", "linked m [] []"},
        {"shell host linked, full", nullptr,
         R"({"type":"shell_host_linked","principal_id":"p","machine_id":"m","host_label":"box","at":"t"})",
         "linked m [box] [t]"},
        {"shell attention, empty profile label", nullptr,
         R"({"type":"shell_attention","state":"waiting","profile_label":""})",
         "attention waiting [] - []"},
        {"shell attention, profile label of another type", nullptr,
         R"({"type":"shell_attention","state":"waiting","profile_label":3,"host_label":"box","at":"t"})",
         "attention waiting [box] - [t]"},
        {"shell attention, full", nullptr,
         R"({"type":"shell_attention","state":"done","profile_label":"dev"})",
         "attention done [] dev []"},
        {"shell attention without its state", nullptr,
         R"({"type":"shell_attention","host_label":"box"})", std::nullopt},
        {"publication", nullptr,
         R"({"type":"publication_block_changed","principal_id":"p","blocked":true})",
         "publication"},
        {"publication with a flag that is text", nullptr,
         R"({"type":"publication_block_changed","principal_id":"p","blocked":"true"})",
         std::nullopt},
        {"a type that is no text", "device_join_approved", R"({"type":1,"request_id":"r1"})",
         std::nullopt},
        {"an unknown kind", nullptr, R"({"type":"weather","request_id":"r1"})", std::nullopt},
        {"no kind", nullptr, R"({"request_id":"r1"})", std::nullopt},
        {"no object", "device_join_approved", "[1]", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(parsed(c.name, c.json), c.expected);
    }
}

TEST(ClientEvents, OnlyDecimalIdsThatFitAreCursors) {
    // The accepted form is decimal digits with an optional plus sign, within the range of int64_t.
    // 9223372036854775807 is the largest such value.
    EXPECT_EQ(parseEventCursor("42"), 42);
    EXPECT_EQ(parseEventCursor("+7"), 7);
    EXPECT_EQ(parseEventCursor("9223372036854775807"), INT64_MAX);
    // One above the maximum gives no cursor instead of wrapping round or being clamped.
    // Hexadecimal, fractions, inner spaces, a doubled sign and a sign without digits are refused
    // as a whole, so "4 2" does not read as 4.
    for (const char* bad : {"", "abc", "4 2", "0x10", "9223372036854775808", "+-1", "-", "1.0"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(parseEventCursor(bad), std::nullopt);
    }
}

TEST_F(ClientEventStreamTest, NothingIsSentUntilTheStreamIsListenedTo) {
    // Both calls merely prepare a stream; listening is what sends the request.
    auto stream = clients.subscribeToEvents(7);
    auto ingress = clients.subscribeToIngressFrames();
    // A negative check: it passes when the wait runs out without a request having arrived. The 50
    // bounds that wait, since this is the outcome expected on each run.
    EXPECT_FALSE(test::spinUntil([&] { return !host.requests().empty(); }, 50));
    auto [heard, sub] = listenTo(stream);
    ASSERT_TRUE(test::spinUntil([&] { return !fake.clientEventStreams.empty(); }));
    const auto& r = host.last();
    EXPECT_EQ(r.path, "/v1/chat/clients/events");
    EXPECT_EQ(*r.header("Accept"), "text/event-stream");
    EXPECT_EQ(*r.header("Last-Event-ID"), "7");
    EXPECT_EQ(*r.header("Authorization"), "Bearer tok");
    // The ingress stream was prepared but has no listener, so it stays unopened even though the
    // other one is now running.
    EXPECT_TRUE(fake.ingressStreams.empty());
}

TEST_F(ClientEventStreamTest, KeepAlivesEventsAndTheCursorOnlyAfterItsEventWasHeard) {
    // Listener and cursor callback write to the same log, which is what makes their relative order
    // testable.
    std::vector<std::string> log;
    int accepted = 0;
    auto stream = clients.subscribeToEvents(
        std::nullopt, [&] { ++accepted; },
        [&](int64_t cursor) { log.push_back("cursor " + std::to_string(cursor)); });
    auto sub = stream.listen([&](const ClientEvent& e) { log.push_back(describe(e)); });
    // The callback runs once the server has accepted the stream. Waiting for it also makes sure
    // that the fake has a channel to hand out below.
    ASSERT_TRUE(test::spinUntil([&] { return accepted == 1; }));
    EXPECT_EQ(host.last().header("Last-Event-ID"), nullptr);
    auto& channel = fake.clientEventStream();

    // A comment line is reported as a keep-alive as soon as the line itself ends. It needs no
    // empty line after it, unlike an event.
    channel.write(": ping\n");
    // The id and the data of an event, but not yet its end.
    channel.write("id: 41\ndata: {\"type\":\"device_join_approved\",\"request_id\":\"r1\"}\n");
    ASSERT_TRUE(test::spinUntil([&] { return log.size() == 1; }));
    // Neither the event nor its cursor may appear while the closing empty line is missing. The
    // connection could still break here, and a cursor of 41 reported now would make a resumed
    // stream skip r1.
    EXPECT_FALSE(test::spinUntil([&] { return log.size() > 1; }, 50));
    // Completes the event: "approved r1" is logged first and "cursor 41" after it.
    channel.write("\n");
    // The label and the time are missing, so there is no event to hear. The cursor still moves to
    // 42, as resuming at 41 would bring the same unusable event again.
    channel.write(
        "id: 42\ndata: {\"type\":\"sibling_revoked\",\"revoked_enrollment_id\":\"e\"}\n\n");
    // The event itself is good and is delivered, but its id is no number, so the cursor stays
    // where it was.
    channel.write(
        "id: not-a-number\ndata: {\"type\":\"device_join_declined\",\"request_id\":\"r2\"}\n\n");
    // Twenty digits do not fit into int64_t, so this adds neither an event nor a cursor to the
    // log.
    channel.write("id: 99999999999999999999\n\n");
    channel.write("id: 43\n\n");  // an id without an event
    // The last event lacks its empty line and is delivered when the body ends. It has no id of its
    // own, and the expected log does not repeat cursor 43 for it.
    channel.write("event: device_join_approved\ndata: {\"request_id\":\"r3\"}");
    channel.end();
    // Seven entries: one keep-alive, three events and three cursors.
    ASSERT_TRUE(test::spinUntil([&] { return log.size() == 7; }));
    EXPECT_EQ(log, (std::vector<std::string>{"keep-alive", "approved r1", "cursor 41", "cursor 42",
                                             "declined r2", "cursor 43", "approved r3"}));
    EXPECT_EQ(accepted, 1);
}

TEST_F(ClientEventStreamTest, AStopBeforeAnEventReachedTheListenerKeepsTheCursorBehindIt) {
    std::vector<int64_t> cursors;
    std::vector<std::string> events;
    auto stream =
        clients.subscribeToEvents(std::nullopt, {}, [&](int64_t c) { cursors.push_back(c); });
    // Declared ahead of the listener, which captures it by reference in order to cancel from
    // within. The first event is written further down, so the assignment is complete by the time
    // the listener runs.
    async::Subscription sub;
    sub = stream.listen([&](const ClientEvent& e) {
        events.push_back(describe(e));
        sub.cancel();  // the consumer stops after the first event
    });
    ASSERT_TRUE(test::spinUntil([&] { return !fake.clientEventStreams.empty(); }));
    auto& channel = fake.clientEventStream();
    ASSERT_TRUE(test::spinUntil([&] { return channel.attached(); }));
    // Both events go out in one write, so the second can already have been read when the listener
    // cancels during the first.
    channel.write(
        "id: 1\ndata: {\"type\":\"device_join_approved\",\"request_id\":\"a\"}\n\n"
        "id: 2\ndata: {\"type\":\"device_join_approved\",\"request_id\":\"b\"}\n\n");
    ASSERT_TRUE(test::spinUntil([&] { return channel.clientClosed(); }));
    // Runs the callbacks that are still queued after the close. A late event b or cursor 2 would
    // then show up before the checks instead of after them.
    async::runUntilIdle();
    EXPECT_EQ(events, (std::vector<std::string>{"approved a"}));
    // Event b never reached the listener, so its id is not the cursor.
    EXPECT_EQ(std::count(cursors.begin(), cursors.end(), 2), 0);
}

TEST_F(ClientEventStreamTest, ARefusedStreamFailsWithSseFailedAndCallsNothing) {
    // Both routes are overridden with refusals of different status, so the two messages below
    // cannot be mistaken for one another.
    host.on("GET", "/v1/chat/clients/events",
            Reply::json(401, jsonOf(R"({"error":{"code":"unauthorized"}})")));
    host.on("GET", "/ingest/v1/events", Reply::status(503));
    int accepted = 0;
    auto [heard, sub] = listenTo(clients.subscribeToEvents(5, [&] { ++accepted; }));
    auto [frames, framesSub] = listenTo(clients.subscribeToIngressFrames());
    ASSERT_TRUE(test::spinUntil([&] { return heard->done && frames->done; }));
    // A refusal must not look like an accepted stream, so the callback has not run even though a
    // reply arrived.
    EXPECT_EQ(accepted, 0);
    // Turns the stored exception into text. Another type becomes "another error", so it shows up
    // as a failed comparison and does not escape from the test.
    const auto what = [](std::exception_ptr e) -> std::string {
        try {
            std::rethrow_exception(e);
        } catch (const ChatApiException& x) {
            return x.what();
        } catch (...) {
            return "another error";
        }
    };
    // The message names the stream that failed and the status of its reply. The code is sse_failed
    // for both, whatever code the body of the 401 carries.
    EXPECT_EQ(what(heard->error),
              "ChatApiException(401, sse_failed): failed to open consent SSE stream");
    EXPECT_EQ(what(frames->error),
              "ChatApiException(503, sse_failed): failed to open ingress SSE stream");
}

TEST_F(ClientEventStreamTest, IngressFramesWrapWhatIsNoObjectAndDropWhatIsNoJson) {
    auto [heard, sub] = listenTo(clients.subscribeToIngressFrames());
    ASSERT_TRUE(test::spinUntil([&] { return !fake.ingressStreams.empty(); }));
    EXPECT_EQ(*host.last().header("Accept"), "text/event-stream");
    // The ingress subscription takes no cursor, so it has no position to resume from.
    EXPECT_EQ(host.last().header("Last-Event-ID"), nullptr);
    auto& channel = fake.ingressStream();
    // Comments are swallowed on this stream, whereas the client event stream turns them into
    // keep-alive events.
    channel.comment("keep-alive");
    // Without an event line the type falls back to inbound_event. An array is no object, so it is
    // wrapped: [1,2] arrives as {"payload":[1,2]}. The id has no influence on the frame.
    channel.write("id: 5\ndata: [1,2]\n\n");
    channel.write("data: not json\n\n");
    // An object is passed on unwrapped, and the event line becomes the type of the frame.
    channel.write("event: metrics\ndata: {\"delivered\":3}\n\n");
    channel.write("data: \"hello\"\n\n");
    channel.write("data:\n\n");  // nothing to dispatch
    channel.end();
    ASSERT_TRUE(test::spinUntil([&] { return heard->done; }));
    // Six writes leave three frames: the comment, the text that is not JSON and the empty data
    // line produce none. This is an ASSERT because the lines below index into the list.
    ASSERT_EQ(heard->events.size(), 3u);
    EXPECT_EQ(heard->events[0].type, "inbound_event");
    EXPECT_EQ(jsonkit::write(heard->events[0].data), R"({"payload":[1,2]})");
    EXPECT_EQ(heard->events[1].type, "metrics");
    EXPECT_EQ(jsonkit::write(heard->events[1].data), R"({"delivered":3})");
    EXPECT_EQ(heard->events[2].type, "inbound_event");
    EXPECT_EQ(jsonkit::write(heard->events[2].data), R"({"payload":"hello"})");
    EXPECT_FALSE(heard->error);
}
