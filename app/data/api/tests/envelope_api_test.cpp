/*
 * Runs the envelope API client against a loopback HTTP host and checks both halves of an exchange:
 * the request that leaves, and the value or exception made from the answer. The fixture shares
 * `api`, `host`, `clock` and `lanes` with its tests; `lanes` is the state behind the host's ready
 * handlers, so a test can seed it before a call or inspect it after. `host.on` swaps a canned
 * reply in for one route, and it stays until the route is set again, so the order of steps inside
 * a test matters. `async::waitFor` yields a call's result or throws its error, while `failure<E>`
 * hands the expected exception back for inspection. The event parser and the commit group tag are
 * static, so their tests need no host.
 */
#include "app/data/api/envelope_api.h"

#include <gtest/gtest.h>

#include <regex>

#include "app/data/api/tests/lane_fixture.h"
#include "test_support/loopback_host.h"
#include "toolkit/async/microtask.h"
#include "toolkit/net/url.h"

using namespace velmarin;
using namespace velmarin::data;
using namespace velmarin::data::testing;
using namespace std::chrono_literals;
using test::Reply;

using EnvelopeApiTest = LaneFixture;

// Sends twice: once with defaults, where just three members may appear, and once with the options
// filled in, where the optional members follow in a fixed order. `memberNames` is compared as a
// vector, so a reordered member fails the test as surely as a missing one.
TEST_F(EnvelopeApiTest, SendPostsTheEnvelopeWithItsMembersInOrder) {
    auto id = async::waitFor(api.sendConversationEnvelope("conv-1", bytes("sealed")));
    EXPECT_EQ(id, "sent-1");
    const auto& r = host.last();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/v1/chat/conversations/conv-1/envelopes");
    EXPECT_EQ(r.rawQuery, "");
    EXPECT_EQ(*r.header("Authorization"), "Bearer tok");
    EXPECT_EQ(*r.header("content-type"), "application/json");
    const auto body = r.json();
    EXPECT_EQ(memberNames(body),
              (std::vector<std::string>{"envelope_kind", "ciphertext", "idempotency_key"}));
    EXPECT_EQ(body["envelope_kind"], "mls_application");
    // Standard base64 of the six bytes of "sealed"; six divides by three, so there is no padding.
    EXPECT_EQ(body["ciphertext"], "c2VhbGVk");
    // The generated key has the shape of a random (version 4) UUID in lower case: the third group
    // starts with 4 and the fourth with 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(
        body["idempotency_key"].get<std::string>(),
        std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));

    EnvelopeSendOptions all;
    all.commitFromEpoch = 4;
    all.commitGroup = EnvelopeApi::commitGroupTag(bytes("group"));
    all.durationMs = 1500;
    all.delivery = "quiet";
    async::waitFor(api.sendConversationEnvelope("conv-1", bytes("c"), "mls_commit",
                                                std::string("bob.humans.example"), all));
    const auto full = host.last().json();
    EXPECT_EQ(memberNames(full),
              (std::vector<std::string>{"envelope_kind", "ciphertext", "idempotency_key",
                                        "target_velmarin", "commit_from_epoch", "commit_group",
                                        "duration_ms", "delivery"}));
    EXPECT_EQ(full["target_velmarin"], "bob.humans.example");
    EXPECT_EQ(full["commit_from_epoch"], 4);
    EXPECT_EQ(full["commit_group"].get<std::string>().size(), 32u);
    // Without a key from the caller, a separate send gets a key of its own; a shared one would
    // make the host take the second envelope for a repeat of the first.
    EXPECT_NE(full["idempotency_key"], body["idempotency_key"]);
}

// Plays a retry after a lost answer. The caller has to pass the same key on both sends, since a
// generated key would differ and the host would store a second envelope.
TEST_F(EnvelopeApiTest, ARepeatedSendKeepsTheCallersKeySoTheHostKeepsOneEnvelope) {
    EnvelopeSendOptions options;
    options.idempotencyKey = "5f0c7e52-4a0e-4c6b-9d83-0f1a2b3c4d5e";
    // The first answer is lost on the way back.
    host.on("POST", "/v1/chat/conversations/:c/envelopes", [&](const test::HandlerRequest&) {
        // Does what the host does on a successful send, storing the envelope and remembering its
        // key, before the connection is reset. The client sees a failure although the envelope is
        // already stored.
        lanes.sent.push_back({"sent-1", "conv-1", host.last().json()});
        lanes.idempotencyKeys[*options.idempotencyKey] = "sent-1";
        return Reply::reset();
    });
    EXPECT_THROW(async::waitFor(api.sendConversationEnvelope(
                     "conv-1", bytes("x"), "mls_application", std::nullopt, options)),
                 net::HttpError);
    // `lanes` keeps what the handler above stored, so the ready handler finds the key and answers
    // with the old id instead of adding an entry.
    test::installLanes(host);  // the ready handler again
    auto id = async::waitFor(api.sendConversationEnvelope("conv-1", bytes("x"), "mls_application",
                                                          std::nullopt, options));
    EXPECT_EQ(id, "sent-1");
    EXPECT_EQ(lanes.sent.size(), 1u);
    EXPECT_EQ(host.last().json()["idempotency_key"], *options.idempotencyKey);
}

// Checks how the status and the error body together pick the exception and its text. The code
// alone or the status alone is not enough: a 503 is SequencerUnavailable just for its own code,
// and a 409 without an accepted epoch stays a general error.
TEST_F(EnvelopeApiTest, SendAnswersMapToTheLanesErrors) {
    struct Case {
        const char* what;
        int status;
        std::string body;
        const char* expected;  // the error's text
    };
    // When the body has no usable string code, the code becomes "unknown". The message comes from
    // the error object if there is one, as with the numeric code 7, and otherwise is the raw body,
    // as with the HTML page.
    const Case cases[] = {
        {"epoch conflict", 409,
         R"({"error":{"code":"epoch_conflict","message":"later","accepted_from_epoch":7}})",
         "EpochConflict(accepted_from_epoch: 7): later"},
        {"epoch conflict without epoch", 409,
         R"({"error":{"code":"epoch_conflict","message":"m"}})",
         "EnvelopeApiException(409, epoch_conflict): m"},
        {"sequencer", 503, R"({"error":{"code":"sequencer_unavailable","message":"down"}})",
         "SequencerUnavailable: down"},
        {"another 503", 503, R"({"error":{"code":"maintenance","message":"soon"}})",
         "EnvelopeApiException(503, maintenance): soon"},
        {"html", 500, "<html>oops</html>", "EnvelopeApiException(500, unknown): <html>oops</html>"},
        {"numeric code", 400, R"({"error":{"code":7,"message":"m"}})",
         "EnvelopeApiException(400, unknown): m"},
        {"a success status that is not 202", 200, R"({"envelope_id":"e"})",
         "EnvelopeApiException(200, unknown): {\"envelope_id\":\"e\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host.on("POST", "/v1/chat/conversations/:c/envelopes", Reply::bytes(c.status, c.body));
        // The epoch conflict and sequencer rows are also awaited as EnvelopeApiException, so a
        // caller that handles the general type handles the special ones too.
        auto e = failure<EnvelopeApiException>(api.sendConversationEnvelope("conv-1", bytes("x")));
        EXPECT_STREQ(e.what(), c.expected);
        EXPECT_EQ(e.status(), c.status);
    }
    // Repeats the first case under its own type, because the epoch to resume from, 7 here, is read
    // through EpochConflict.
    auto conflict = [&] {
        host.on("POST", "/v1/chat/conversations/:c/envelopes", Reply::bytes(409, cases[0].body));
        return failure<EpochConflict>(api.sendConversationEnvelope("conv-1", bytes("x")));
    }();
    EXPECT_EQ(conflict.acceptedFromEpoch(), 7);

    // Success answers that cannot be read are format errors.
    for (const char* body : {"[]", "not json", R"({"envelope_id":1})", R"({"id":"e"})",
                             R"({"envelope_id":"a","envelope_id":"b"})"}) {
        host.on("POST", "/v1/chat/conversations/:c/envelopes", Reply::bytes(202, body));
        try {
            async::waitFor(api.sendConversationEnvelope("conv-1", bytes("x")));
            ADD_FAILURE() << "accepted " << body;
        } catch (const EnvelopeApiException&) {
            // The host did answer 202, so reporting a service error would tell the caller that the
            // send was turned down.
            ADD_FAILURE() << "a service error for " << body;
        } catch (const jsonkit::TypeError&) {
        } catch (const jsonkit::FormatError&) {
        }
    }
}

// Uses the fixture's clock, so the thirty seconds pass without real waiting.
TEST_F(EnvelopeApiTest, AHostThatNeverAnswersFailsASendAtThirtySeconds) {
    host.on("POST", "/v1/chat/conversations/:c/envelopes", Reply::hang());
    auto f = api.sendConversationEnvelope("conv-1", bytes("x"));
    // The request must have reached the host before the clock moves; otherwise the time could be
    // advanced before the send has started to count it.
    ASSERT_TRUE(test::spinUntil([&] { return host.hungCount() == 1; }));
    clock->advance(29s);
    // Runs whatever became due at 29 seconds, so that the unready future below shows that no
    // timeout fired early, not merely that its work had not run yet.
    async::runUntilIdle();
    EXPECT_FALSE(f.isReady());
    // 29 + 1 reaches exactly 30 seconds, and the timeout is due at that point, not after it.
    clock->advance(1s);
    EXPECT_THROW(async::waitFor(f), net::TimeoutError);
}

// Ids come from elsewhere and may hold characters with a meaning in URLs. They are escaped to stay
// within one path segment, and ids that cannot form a segment fail before anything is sent.
TEST_F(EnvelopeApiTest, IdsGoIntoPathsAsOneSegmentAndDotSegmentsMakeNoRequest) {
    lanes.deliverEvent(jsonOf(
        R"({"type":"envelope","envelope_id":"e/1","conversation_id":"a/b?c#d","envelope_kind":"k","ciphertext":"","received_at":"2026-01-01T00:00:00Z"})"));
    async::waitFor(api.ack("a/b?c#d", "e/1"));
    // The slash in the id becomes %2F, the question mark %3F and the hash %23, so none of them
    // starts a new segment, a query or a fragment. The host finds the delivered entry by the
    // unescaped ids, as the next check shows.
    EXPECT_EQ(host.last().path, "/v1/chat/conversations/a%2Fb%3Fc%23d/envelopes/e%2F1/ack");
    EXPECT_TRUE(lanes.lane.back().acked);
    host.clearRequests();
    // Escaping cannot help here: "." and ".." are path steps to URL handling, and an empty id
    // would leave a segment out, so the request could land on another route.
    for (const char* bad : {"..", ".", ""}) {
        EXPECT_THROW(async::waitFor(api.ack(bad, "e")), net::InvalidPathSegment);
        EXPECT_THROW(async::waitFor(api.ack("conv", bad)), net::InvalidPathSegment);
        EXPECT_THROW(async::waitFor(api.sendConversationEnvelope(bad, bytes("x"))),
                     net::InvalidPathSegment);
        EXPECT_THROW(async::waitFor(api.fetchPeerKeyPackage(bad)), net::InvalidPathSegment);
        EXPECT_THROW(async::waitFor(api.listConversationAssignments(bad)), net::InvalidPathSegment);
        EXPECT_THROW(async::waitFor(api.openAgentSessionConversation(bad)),
                     net::InvalidPathSegment);
    }
    // Lets queued work finish first, since a request still waiting to go out would not yet show in
    // the host's list.
    async::runUntilIdle();
    EXPECT_TRUE(host.requests().empty());
}

TEST_F(EnvelopeApiTest, AckSucceedsOnlyWith204) {
    const auto& entry = lanes.deliver("conv-1", "c2VhbGVk");
    async::waitFor(api.ack("conv-1", entry.envelopeId));
    EXPECT_EQ(host.last().method, "POST");
    EXPECT_EQ(host.last().body, "");
    auto e = failure<EnvelopeApiException>(api.ack("conv-1", "unknown"));
    EXPECT_EQ(e.status(), 404);
    EXPECT_EQ(e.code(), "not_found");
    // Even another success status is a failure: only 204 confirms the ack.
    host.on("POST", "/v1/chat/conversations/:c/envelopes/:e/ack", Reply::status(200));
    EXPECT_EQ(failure<EnvelopeApiException>(api.ack("conv-1", entry.envelopeId)).status(), 200);
}

TEST_F(EnvelopeApiTest, PendingPagesByCursorInTheLanesOrder) {
    // One more entry than a page of 50, spread over three conversations to show that the lane is
    // paged as a whole and not per conversation.
    for (int i = 0; i < 51; ++i)
        lanes.deliver("conv-" + std::to_string(i % 3), "c2VhbGVk", "mls_application",
                      "bob.example");
    auto first = async::waitFor(api.pending(std::nullopt));
    EXPECT_EQ(host.last().rawQuery, "limit=50");
    EXPECT_EQ(host.last().path, "/v1/chat/envelopes/pending");
    ASSERT_EQ(first.events.size(), 50u);
    EXPECT_TRUE(first.more);
    const auto& last = std::get<EnvelopeReceived>(first.events.back()).envelope;
    // The fiftieth entry has cursor 50, so cursors here count deliveries from 1. Passing it back
    // as `after` excludes that entry itself, leaving just the fifty-first for the second page.
    EXPECT_EQ(last.cursor, 50);
    EXPECT_EQ(last.senderAddress, "bob.example");
    EXPECT_EQ(last.ciphertext, bytes("sealed"));
    auto second = async::waitFor(api.pending(last.cursor));
    EXPECT_EQ(host.last().query, (test::Pairs{{"after", "50"}, {"limit", "50"}}));
    ASSERT_EQ(second.events.size(), 1u);
    EXPECT_FALSE(second.more);
}

// A page is read leniently and its frame strictly: one unreadable entry is dropped so that it
// cannot block the others, but an answer that is not a proper page throws.
TEST_F(EnvelopeApiTest, PendingSkipsEntriesItCannotReadAndRefusesBadAnswers) {
    // Dropped are the entry without a type, as there is no event name here to stand in for it; the
    // cursor 9223372036854775808, one above the largest signed 64-bit value; the bad base64; the
    // bad time; and the three values that are not objects. The last three entries remain, in their
    // order.
    host.on("GET", "/v1/chat/envelopes/pending", Reply::bytes(200, R"({"envelopes":[
        {"envelope_id":"untyped","conversation_id":"c","envelope_kind":"k","ciphertext":"","received_at":"2026-01-01T00:00:00Z"},
        {"type":"envelope","envelope_id":"big","conversation_id":"c","envelope_kind":"k","ciphertext":"","received_at":"2026-01-01T00:00:00Z","cursor":9223372036854775808},
        {"type":"envelope","envelope_id":"b64","conversation_id":"c","envelope_kind":"k","ciphertext":"!!","received_at":"2026-01-01T00:00:00Z"},
        {"type":"envelope","envelope_id":"when","conversation_id":"c","envelope_kind":"k","ciphertext":"","received_at":"yesterday"},
        7, "x", null,
        {"type":"rejoin_request","envelope_id":"r","conversation_id":"c","device_id":"","received_at":"2026-01-01T00:00:00Z","cursor":3},
        {"type":"key_package_pool_low","remaining":2},
        {"type":"envelope","envelope_id":"ok","conversation_id":"c","envelope_kind":"k","ciphertext":"-_8","received_at":"2026-01-01T00:00:00Z","cursor":4}
    ],"more":"true"})"));
    auto page = async::waitFor(api.pending(std::nullopt));
    ASSERT_EQ(page.events.size(), 3u);
    const auto& rejoin = std::get<RejoinRequested>(page.events[0]);
    // An empty device id reads as absent, so callers have one case to handle instead of two.
    EXPECT_EQ(rejoin.deviceId, std::nullopt);
    EXPECT_EQ(rejoin.cursor, 3);
    EXPECT_EQ(std::get<KeyPackagePoolLow>(page.events[1]).remaining, 2);
    // "-_8" is unpadded URL-safe base64. The characters stand for 62, 63 and 60, giving the bits
    // 111110 111111 111100; the first sixteen are fb ff and the two left over are zero.
    EXPECT_EQ(std::get<EnvelopeReceived>(page.events[2]).envelope.ciphertext,
              (jsonkit::Bytes{0xfb, 0xff}));
    EXPECT_FALSE(page.more);  // only the JSON value true

    for (const char* body :
         {"[]", "<html>", R"({"envelopes":[],"envelopes":[]})", R"({"envelopes":{}})"}) {
        host.on("GET", "/v1/chat/envelopes/pending", Reply::bytes(200, body));
        EXPECT_THROW(async::waitFor(api.pending(std::nullopt)), std::runtime_error) << body;
    }
    // The arrays nest one level deeper than the limit, and the object around them adds another, so
    // the parser has to stop with a format error instead of recursing on.
    std::string deep(jsonkit::kMaxDepth + 1, '[');
    deep += std::string(jsonkit::kMaxDepth + 1, ']');
    host.on("GET", "/v1/chat/envelopes/pending",
            Reply::bytes(200, R"({"envelopes":)" + deep + "}"));
    EXPECT_THROW(async::waitFor(api.pending(std::nullopt)), jsonkit::FormatError);
    // A missing list is an empty page, unlike the list of the wrong type above.
    host.on("GET", "/v1/chat/envelopes/pending", Reply::bytes(200, "{}"));
    EXPECT_TRUE(async::waitFor(api.pending(std::nullopt)).events.empty());
}

// parseEvent has three outcomes: an event, nothing for input to be ignored, and an exception for
// some malformed events. Callers have to deal with both of the latter.
TEST(EnvelopeEvents, ParseEventCases) {
    const auto parse = [](std::optional<std::string> name, const char* text) {
        return EnvelopeApi::parseEvent(name, jsonOf(text));
    };
    const std::string envelope =
        R"("envelope_id":"e","conversation_id":"c","envelope_kind":"mls_commit","ciphertext":"AAE=","received_at":"2026-01-02T03:04:05Z")";
    auto received =
        parse("envelope", ("{" + envelope + R"(,"commit_from_epoch":3,"cursor":12})").c_str());
    ASSERT_TRUE(received);
    const auto& env = std::get<EnvelopeReceived>(*received).envelope;
    EXPECT_EQ(env.envelopeKind, "mls_commit");
    EXPECT_EQ(env.ciphertext, (jsonkit::Bytes{0, 1}));
    // The text form always carries milliseconds, so it is not the same string that was parsed.
    EXPECT_EQ(env.receivedAt.toIso8601(), "2026-01-02T03:04:05.000Z");
    EXPECT_EQ(env.cursor, 12);
    EXPECT_EQ(env.senderAddress, std::nullopt);

    // The type wins over the event name.
    auto deleted = parse("envelope", R"({"type":"conversation_deleted","conversation_id":"c"})");
    ASSERT_TRUE(deleted);
    EXPECT_EQ(std::get<ConversationDeleted>(*deleted).conversationId, "c");
    // With neither a type nor an event name there is nothing to choose a parser by, so the event
    // is ignored. On the next line a null type counts as missing and the name is used.
    EXPECT_FALSE(parse(std::nullopt, R"({"conversation_id":"c"})"));
    EXPECT_TRUE(parse("conversation_deleted", R"({"type":null,"conversation_id":"c"})"));
    // For this event an ill-typed id gives nothing instead of throwing, and so do the unknown
    // state and the missing conversation id in the request state cases below.
    EXPECT_FALSE(parse("conversation_deleted", R"({"conversation_id":5})"));
    EXPECT_FALSE(parse("something_new", "{}"));
    auto state = parse("request_state_changed",
                       R"({"conversation_id":"c","request_state":"accepted","from_velmarin":"b"})");
    ASSERT_TRUE(state);
    EXPECT_EQ(std::get<RequestStateChanged>(*state).requestState, "accepted");
    EXPECT_FALSE(
        parse("request_state_changed", R"({"conversation_id":"c","request_state":"maybe"})"));
    EXPECT_FALSE(parse("request_state_changed", R"({"request_state":"pending"})"));
    auto rejoin = parse(
        "rejoin_request",
        R"({"envelope_id":"e","conversation_id":"c","from_velmarin":"b","enrollment_id":"n","device_id":"d","received_at":"2026-01-01T00:00:00Z"})");
    ASSERT_TRUE(rejoin);
    EXPECT_EQ(std::get<RejoinRequested>(*rejoin).deviceId, "d");
    EXPECT_EQ(std::get<RejoinRequested>(*rejoin).enrollmentId, "n");

    // Missing or ill-typed required members throw; the callers drop the entry.
    for (const char* bad : {
             R"({"type":5})",
             R"({"type":"key_package_pool_low"})",
             R"({"type":"key_package_pool_low","remaining":"2"})",
             R"({"type":"key_package_pool_low","remaining":18446744073709551615})",
             R"({"type":"rejoin_request","envelope_id":"e","conversation_id":"c"})",
             R"({"type":"envelope","envelope_id":"e"})",
         }) {
        EXPECT_THROW(parse(std::nullopt, bad), std::exception) << bad;
    }
    // Optional members may be left out, but once present they must have the right type, or the
    // whole envelope is refused.
    EXPECT_THROW(parse("envelope", ("{" + envelope + R"(,"duration_ms":"long"})").c_str()),
                 std::exception);
    EXPECT_THROW(parse("envelope", ("{" + envelope + R"(,"from_velmarin":1})").c_str()),
                 std::exception);
}

// The tag is the first 16 bytes of the SHA-256 digest in lower-case hex, hence 32 characters. Both
// sides of a conversation can compare tags only while this form stays fixed.
TEST(EnvelopeEvents, CommitGroupTag) {
    EXPECT_EQ(EnvelopeApi::commitGroupTag({}), "e3b0c44298fc1c149afbf4c8996fb924");
    EXPECT_EQ(EnvelopeApi::commitGroupTag(bytes("abc")), "ba7816bf8f01cfea414140de5dae2223");
}

// Covers publishing and retiring together, because retiring counts what was published: two
// packages and then one make the 3 expected below.
TEST_F(EnvelopeApiTest, PublishesAndRetiresKeyPackages) {
    auto stored =
        async::waitFor(api.publishKeyPackages({bytes("kp1"), bytes("kp2")}, "self.local"));
    EXPECT_EQ(stored, 2);
    auto body = host.last().json();
    EXPECT_EQ(host.last().path, "/v1/chat/key-packages");
    EXPECT_EQ(memberNames(body), (std::vector<std::string>{"key_packages", "velmarin"}));
    EXPECT_EQ(body["key_packages"], jsonOf(R"(["a3Ax","a3Ay"])"));
    EXPECT_EQ(async::waitFor(api.publishKeyPackagesReportingPool({bytes("kp3")})), 1);
    // Without an address the member is left out altogether, not sent as null or empty.
    EXPECT_EQ(memberNames(host.last().json()), (std::vector<std::string>{"key_packages"}));
    EXPECT_EQ(async::waitFor(api.retireOwnKeyPackages()), 3);
    EXPECT_EQ(host.last().method, "DELETE");

    // The stored count is required to be a number, so the string "2" throws, whereas the pool size
    // may be unknown and a null becomes an empty result.
    host.on("POST", "/v1/chat/key-packages", Reply::json(201, jsonOf(R"({"stored":"2"})")));
    EXPECT_THROW(async::waitFor(api.publishKeyPackages({bytes("k")})), jsonkit::TypeError);
    host.on("POST", "/v1/chat/key-packages", Reply::json(201, jsonOf(R"({"pool":null})")));
    EXPECT_EQ(async::waitFor(api.publishKeyPackagesReportingPool({bytes("k")})), std::nullopt);
    host.on("POST", "/v1/chat/key-packages",
            Reply::json(400, jsonOf(R"({"error":{"code":"too_many"}})")));
    EXPECT_EQ(failure<EnvelopeApiException>(api.publishKeyPackages({bytes("k")})).code(),
              "too_many");

    // An empty `result` means that the host does not offer retiring to this caller, which is
    // different from 0 packages retired.
    struct Retire {
        Reply reply;
        std::optional<int64_t> result;
    };
    // A 200 without a count gives 0. The 404, the 405 and the 403 with this one code are expected
    // refusals and give no value; a 403 with another code is a real error, checked after the loop.
    for (const auto& [reply, result] :
         {Retire{Reply::json(200, jsonOf("{}")), 0}, Retire{Reply::status(404), std::nullopt},
          Retire{Reply::status(405), std::nullopt},
          Retire{Reply::json(403, jsonOf(R"({"error":{"code":"sub_user_forbidden"}})")),
                 std::nullopt}}) {
        host.on("DELETE", "/v1/chat/key-packages", reply);
        EXPECT_EQ(async::waitFor(api.retireOwnKeyPackages()), result);
    }
    host.on("DELETE", "/v1/chat/key-packages",
            Reply::json(403, jsonOf(R"({"error":{"code":"no"}})")));
    EXPECT_EQ(failure<EnvelopeApiException>(api.retireOwnKeyPackages()).status(), 403);
}

// Four fetches share one route and differ in their query. The plain fetch and the list fetch throw
// when no package comes back, while the device and sibling fetches return an empty result.
TEST_F(EnvelopeApiTest, FetchesKeyPackagesByTheListRule) {
    lanes.keyPackages.push_back({"bob.humans.example", "d1", "n1", "a3Ax"});
    lanes.keyPackages.push_back({"bob.humans.example", "d2", "n2", "a3Ay"});
    lanes.keyPackages.push_back({"ann/x y", "d9", "n9", "a3Az"});
    EXPECT_EQ(async::waitFor(api.fetchPeerKeyPackage("bob.humans.example")), bytes("kp1"));
    EXPECT_EQ(host.last().path, "/v1/chat/key-packages/bob.humans.example");
    EXPECT_EQ(async::waitFor(api.fetchPeerKeyPackage("ann/x y")), bytes("kp3"));
    EXPECT_EQ(host.last().path, "/v1/chat/key-packages/ann%2Fx%20y");
    EXPECT_EQ(async::waitFor(api.fetchPeerKeyPackages("bob.humans.example")),
              (std::vector<jsonkit::Bytes>{bytes("kp1"), bytes("kp2")}));
    EXPECT_EQ(host.last().rawQuery, "devices=all");
    EXPECT_EQ(async::waitFor(api.fetchPeerDeviceKeyPackage("bob.humans.example", "d2")),
              bytes("kp2"));
    EXPECT_EQ(host.last().rawQuery, "device=d2");
    // A device without a package is a normal answer here, so the caller gets no exception to
    // handle.
    EXPECT_EQ(async::waitFor(api.fetchPeerDeviceKeyPackage("bob.humans.example", "d7")),
              std::nullopt);
    EXPECT_EQ(async::waitFor(api.fetchSiblingKeyPackage("bob.humans.example", "n1")), bytes("kp1"));
    EXPECT_EQ(host.last().rawQuery, "enrollment=n1");
    EXPECT_EQ(async::waitFor(api.fetchSiblingKeyPackage("bob.humans.example", "n7")), std::nullopt);

    // Replaces the route for all four fetches, since the query is not part of the route; each
    // answer below holds until the next one is set.
    const auto answer = [&](int status, const std::string& body) {
        host.on("GET", "/v1/chat/key-packages/:a", Reply::bytes(status, body));
    };
    // An empty list falls back to the single member, so a host that fills only that one still
    // works. With both lacking, the next case throws.
    answer(200, R"({"key_packages":[],"key_package":"a3Ax"})");
    EXPECT_EQ(async::waitFor(api.fetchPeerKeyPackages("b")),
              std::vector<jsonkit::Bytes>{bytes("kp1")});
    answer(200, R"({"key_packages":[]})");
    EXPECT_STREQ(
        failure<EnvelopeApiException>(api.fetchPeerKeyPackages("b")).what(),
        "EnvelopeApiException(200, unexpected_body): key-package fetch returned no key package");
    // The number and the bad base64 are skipped and the order of the rest is kept, so one broken
    // package does not hide the others.
    answer(200, R"({"key_packages":["a3Ax",5,"a3Az","%%"]})");
    EXPECT_EQ(async::waitFor(api.fetchPeerKeyPackages("b")),
              (std::vector<jsonkit::Bytes>{bytes("kp1"), bytes("kp3")}));
    answer(200, "<html>");
    EXPECT_EQ(failure<EnvelopeApiException>(api.fetchPeerKeyPackages("b")).code(),
              "unexpected_body");
    EXPECT_STREQ(
        failure<EnvelopeApiException>(api.fetchPeerKeyPackage("b")).what(),
        "EnvelopeApiException(200, unexpected_body): key-package fetch returned a non-JSON body");
    // The body is valid JSON but not an object: the device fetch takes that as no package, the
    // plain fetch as an unexpected body.
    answer(200, "[1]");
    EXPECT_EQ(async::waitFor(api.fetchPeerDeviceKeyPackage("b", "d")), std::nullopt);
    EXPECT_EQ(failure<EnvelopeApiException>(api.fetchPeerKeyPackage("b")).code(),
              "unexpected_body");
    answer(200, R"({"key_package":"***"})");
    EXPECT_THROW(async::waitFor(api.fetchPeerKeyPackage("b")), jsonkit::FormatError);
    // The sibling fetch takes standard base64 as it is, and nothing else.
    answer(200, R"({"key_package":"-_8"})");
    EXPECT_EQ(async::waitFor(api.fetchPeerKeyPackage("b")), (jsonkit::Bytes{0xfb, 0xff}));
    EXPECT_THROW(async::waitFor(api.fetchSiblingKeyPackage("b", "n")), jsonkit::FormatError);
    answer(200, R"({"key_package":7})");
    EXPECT_EQ(async::waitFor(api.fetchSiblingKeyPackage("b", "n")), std::nullopt);
    // The lenient fetches forgive a missing package but not a failed request: a 500 still throws
    // with the host's code.
    answer(500, R"({"error":{"code":"boom"}})");
    EXPECT_EQ(failure<EnvelopeApiException>(api.fetchSiblingKeyPackage("b", "n")).code(), "boom");
    EXPECT_EQ(failure<EnvelopeApiException>(api.fetchPeerDeviceKeyPackage("b", "d")).code(),
              "boom");
}

// Covers rejoin requests, then the enrollment list that both the device lookup and the sibling
// list are read from.
TEST_F(EnvelopeApiTest, RejoinAndTheEnrollmentsOfThisVelmarin) {
    EXPECT_TRUE(async::waitFor(api.requestRejoin("conv-1")));
    EXPECT_EQ(host.last().path, "/v1/chat/conversations/conv-1/rejoin-request");
    EXPECT_EQ(host.last().body, "");
    // The second request for the same conversation is a duplicate and gives false; true means that
    // the request was new.
    EXPECT_FALSE(async::waitFor(api.requestRejoin("conv-1")));
    // Only the JSON value true marks a duplicate. The string "true" does not, so the request
    // counts as new.
    host.on("POST", "/v1/chat/conversations/:c/rejoin-request",
            Reply::json(202, jsonOf(R"({"duplicate":"true"})")));
    EXPECT_TRUE(async::waitFor(api.requestRejoin("conv-1")));
    host.on("POST", "/v1/chat/conversations/:c/rejoin-request", Reply::bytes(202, "ok"));
    EXPECT_THROW(async::waitFor(api.requestRejoin("conv-1")), jsonkit::FormatError);

    // The third and fourth entries have no usable string id and are dropped. The last has just an
    // unreadable time, which costs it that field but not its place, so three devices are left.
    lanes.enrollments = jsonOf(R"([
        {"id":"n1","device_id":"d1","principal_id":"p1","last_seen_at":"2026-01-03T00:00:00Z","device_class":"agent"},
        {"id":"n2","device_id":"","last_seen_at":null,"created_at":"2026-01-01T00:00:00Z","device_class":""},
        {"id":3}, "x",
        {"id":"n4","last_seen_at":"not a time"}
    ])");
    EXPECT_EQ(async::waitFor(api.deviceIdOfEnrollment("n1")), "d1");
    EXPECT_EQ(host.last().path, "/v1/endpoints/enrollments");
    // An enrollment without a device id and, below, an unknown enrollment give the same empty
    // result, so callers cannot tell them apart.
    EXPECT_EQ(async::waitFor(api.deviceIdOfEnrollment("n2")), std::nullopt);
    EXPECT_EQ(async::waitFor(api.deviceIdOfEnrollment("n9")), std::nullopt);
    auto siblings = async::waitFor(api.listSiblingDevices());
    ASSERT_EQ(siblings.size(), 3u);
    EXPECT_EQ(siblings[0].deviceClass, "agent");
    EXPECT_EQ(siblings[0].principalId, "p1");
    // An empty class reads as "human", and a null last-seen time falls back to the creation time,
    // which is why the date below is 2026-01-01.
    EXPECT_EQ(siblings[1].deviceClass, "human");
    EXPECT_EQ(siblings[1].deviceId, std::nullopt);
    ASSERT_TRUE(siblings[1].lastSeen);
    EXPECT_EQ(siblings[1].lastSeen->toIso8601(), "2026-01-01T00:00:00.000Z");
    EXPECT_EQ(siblings[2].lastSeen, std::nullopt);

    host.on("GET", "/v1/endpoints/enrollments", Reply::bytes(200, "[]"));
    EXPECT_TRUE(async::waitFor(api.listSiblingDevices()).empty());
    EXPECT_EQ(async::waitFor(api.deviceIdOfEnrollment("n1")), std::nullopt);
    host.on("GET", "/v1/endpoints/enrollments", Reply::status(401));
    EXPECT_EQ(failure<EnvelopeApiException>(api.listSiblingDevices()).status(), 401);
}

// Walks one assignment through its life, in an order the host state depends on: assigned and
// waiting for a commit, reported as added, active, unassigned and reported as removed.
TEST_F(EnvelopeApiTest, AgentAssignmentsFromListToCommit) {
    auto made = async::waitFor(api.assignToAgent("conv-1", "enr-agent"));
    EXPECT_EQ(host.last().path, "/v1/chat/conversations/conv-1/agent-assignments");
    EXPECT_EQ(*host.last().header("Content-Type"), "application/json");
    EXPECT_EQ(host.last().json(), jsonOf(R"({"enrollment_id":"enr-agent"})"));
    EXPECT_TRUE(made.isPendingAdd());
    EXPECT_TRUE(made.commitDue);
    EXPECT_TRUE(made.isLive());

    // The flag picks the last path segment, "added" for true and "removed" for false, and the
    // epoch goes in the body. Until this report arrives the commit stays due.
    async::waitFor(api.reportAssignmentCommit("conv-1", made.id, true, 12));
    EXPECT_EQ(host.last().path,
              "/v1/chat/conversations/conv-1/agent-assignments/" + made.id + "/added");
    EXPECT_EQ(host.last().json(), jsonOf(R"({"epoch":12})"));
    auto listed = async::waitFor(api.listConversationAssignments("conv-1"));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].state, "active");
    EXPECT_FALSE(listed[0].commitDue);
    async::waitFor(api.unassign("conv-1", made.id));
    EXPECT_EQ(host.last().method, "DELETE");
    EXPECT_EQ(host.last().path, "/v1/chat/conversations/conv-1/agent-assignments/" + made.id);
    EXPECT_TRUE(async::waitFor(api.listOpenAssignments()).empty());
    EXPECT_EQ(host.last().path, "/v1/chat/agent-assignments");
    async::waitFor(api.reportAssignmentCommit("conv-1", made.id, false, 13));
    EXPECT_EQ(host.last().path.substr(host.last().path.size() - 8), "/removed");
    EXPECT_EQ(failure<EnvelopeApiException>(api.unassign("conv-1", "asg-9")).status(), 404);

    // The second entry has no state and is dropped with the number 4. The ended one is kept, so
    // the client does not filter by state itself, and "yes" is not the JSON value true, so no
    // commit is due for it.
    host.on("GET", "/v1/chat/agent-assignments", Reply::bytes(200, R"({"assignments":[
        {"id":"a","conversation_id":"c","enrollment_id":"e","state":"ended","device_id":"","commit_due":"yes"},
        {"id":"b","conversation_id":"c","enrollment_id":"e"}, 4,
        {"id":"c","conversation_id":"c","enrollment_id":"e","state":"pending_add","device_id":"dev"}]})"));
    auto open = async::waitFor(api.listOpenAssignments());
    ASSERT_EQ(open.size(), 2u);
    EXPECT_TRUE(open[0].isEnded());
    EXPECT_FALSE(open[0].commitDue);
    EXPECT_EQ(open[0].deviceId, std::nullopt);
    EXPECT_EQ(open[1].deviceId, "dev");
    // A 404 or a body without a proper list reads as no open assignments. A 500 still throws, so
    // an outage is not mistaken for an empty list.
    for (Reply reply : {Reply::status(404), Reply::bytes(200, "<html>"), Reply::bytes(200, "[]"),
                        Reply::bytes(200, R"({"assignments":{}})")}) {
        host.on("GET", "/v1/chat/agent-assignments", reply);
        EXPECT_TRUE(async::waitFor(api.listOpenAssignments()).empty());
    }
    host.on("GET", "/v1/chat/agent-assignments", Reply::status(500));
    EXPECT_EQ(failure<EnvelopeApiException>(api.listOpenAssignments()).status(), 500);

    // A new assignment without its state cannot be used, so this throws instead of being dropped
    // as in a list; the message carries the raw body to show what came back.
    const std::string lacking = R"({"id":"a","conversation_id":"c","enrollment_id":"e"})";
    host.on("POST", "/v1/chat/conversations/:c/agent-assignments", Reply::bytes(201, lacking));
    auto bad = failure<EnvelopeApiException>(api.assignToAgent("c", "e"));
    EXPECT_EQ(bad.code(), "bad_response");
    EXPECT_EQ(bad.message(), lacking);
    // A 200 is accepted like a 201 here, so the body gets parsed and fails as a format error, not
    // as a service error.
    host.on("POST", "/v1/chat/conversations/:c/agent-assignments", Reply::bytes(200, "nope"));
    EXPECT_THROW(async::waitFor(api.assignToAgent("c", "e")), jsonkit::FormatError);
}

TEST_F(EnvelopeApiTest, ConversationAgentsAndAgentSessions) {
    // Names are compared without regard to case, also beyond ASCII, and the first spelling stays:
    // "scout" and "élan" fall to the earlier "Scout" and "Élan". The empty name and the number are
    // dropped.
    lanes.agents["conv-1"] = jsonOf(
        R"({"names":["Scout","", "scout", 3, "Élan", "élan", "Pilot"],"agents":[{"enrollment_id":"e"}]})");
    EXPECT_EQ(async::waitFor(api.listConversationAgents("conv-1")).names,
              (std::vector<std::string>{"Scout", "Élan", "Pilot"}));
    EXPECT_EQ(host.last().path, "/v1/chat/conversations/conv-1/agents");
    // Agent names are optional information, so neither a 404 nor an unreadable body becomes an
    // error.
    host.on("GET", "/v1/chat/conversations/:c/agents", Reply::status(404));
    EXPECT_TRUE(async::waitFor(api.listConversationAgents("conv-1")).names.empty());
    host.on("GET", "/v1/chat/conversations/:c/agents", Reply::bytes(200, "oops"));
    EXPECT_TRUE(async::waitFor(api.listConversationAgents("conv-1")).names.empty());

    // A session needs a non-empty name and an enrollment id, which leaves the first and last
    // entries. The device label, host and conversation may be absent.
    lanes.agentSessions = jsonOf(R"([
        {"name":"build","enrollment_id":"e","device_label":"Laptop","host":"","conversation_id":"c1"},
        {"name":"","enrollment_id":"e"}, {"name":"x"}, "y",
        {"name":"lint","enrollment_id":"e2"}])");
    auto sessions = async::waitFor(api.listAgentSessions());
    ASSERT_TRUE(sessions);
    ASSERT_EQ(sessions->size(), 2u);
    EXPECT_EQ((*sessions)[0].deviceLabel, "Laptop");
    EXPECT_EQ((*sessions)[0].host, std::nullopt);
    EXPECT_EQ((*sessions)[1].conversationId, std::nullopt);
    // No value on a 404 says that the host has no agent sessions feature, while the unreadable 200
    // below gives an empty list; callers must check for the value before using it.
    host.on("GET", "/v1/chat/agent-sessions", Reply::status(404));
    EXPECT_EQ(async::waitFor(api.listAgentSessions()), std::nullopt);
    host.on("GET", "/v1/chat/agent-sessions", Reply::bytes(200, "not json"));
    EXPECT_TRUE(async::waitFor(api.listAgentSessions())->empty());

    // The name is escaped in the path, a space as %20 and a slash as %2F, and the host gets it
    // back unescaped, as the id it builds shows.
    EXPECT_EQ(async::waitFor(api.openAgentSessionConversation("my session/2")),
              "conv-session-my session/2");
    EXPECT_EQ(host.last().path, "/v1/chat/agent-sessions/my%20session%2F2/conversation");
    EXPECT_EQ(host.last().body, "");
    // The conversation id is not read from a plain "id" member, so this answer counts as lacking
    // it and throws.
    host.on("POST", "/v1/chat/agent-sessions/:n/conversation", Reply::bytes(200, R"({"id":"c"})"));
    EXPECT_EQ(failure<EnvelopeApiException>(api.openAgentSessionConversation("s")).code(),
              "bad_response");
}
