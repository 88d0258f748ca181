/*
 * Drives DeviceJoinApi from both ends against a loopback host: one object plays the device asking
 * to be let in, the other the enrolled device that decides. The first test follows the whole path,
 * from an enrollment token through request, list, slot and approval to the collected bytes, on the
 * fake host's own endpoints. The later tests mostly put canned replies on a route and check how
 * each one turns into a value, an empty optional or a DeviceJoinException. Host and clients share
 * one fake clock, so time moves only when a test advances it.
 */
#include "app/data/api/device_join_api.h"

#include <gtest/gtest.h>

#include "app/data/api/hub_enrollment_api.h"
#include "app/data/api/root_transfer_api.h"
#include "app/data/api/tests/endpoints_fixture.h"
#include "toolkit/json/base64.h"

using namespace velmarin;
using namespace velmarin::data;
using namespace velmarin::data::testing;
using jsonkit::Value;
using test::Reply;
using namespace std::chrono_literals;

namespace {

// Serves both as the path that requests are compared with and as the stem of route patterns such
// as kJoin + "/:id/approve", so the two cannot drift apart.
const char* kJoin = "/v1/endpoints/device-join-requests";

// All 32 bytes are the same, so two keys differ exactly when their fill numbers do: key(1) is the
// asking device's key and key(2) the approver's throughout these tests.
Key32 key(uint8_t fill) {
    Key32 k{};
    k.fill(fill);
    return k;
}
std::string b64(const Key32& k) {
    return jsonkit::base64UrlEncode(jsonkit::Bytes(k.begin(), k.end()));
}
// Takes a length so that a test can encode a key of the wrong size, such as 31 or 33 bytes, which
// the Key32 overload cannot express.
std::string b64(size_t n, uint8_t fill) {
    return jsonkit::base64UrlEncode(jsonkit::Bytes(n, fill));
}

// Both clients talk to the same host, but `asking` is given a base URL with a path. Since requests
// are still expected at kJoin, that path must not end up in front of the endpoint.
struct DeviceJoinTest : EndpointsFixture {
    // The asking device has no token; the approving one its session's.
    DeviceJoinApi asking{hostUrl("/base"), clock};
    DeviceJoinApi approving{hostUrl(), clock};
    std::string session;

    // Prepares the two credentials the fake accepts: a session token for the approving device, and
    // a hub token that stands for ann.test when a device asks.
    DeviceJoinTest() {
        session = endpoints.addEnrollment("ann.test", "Desktop").token;
        endpoints.hubTokens["hub-ann"] = "ann.test";
    }
    // For futures that are expected to fail: waits and hands back the exception, so that a test
    // can look at failure() and status() separately.
    DeviceJoinException refused(const auto& f) { return failure<DeviceJoinException>(f); }
    // Sends the same hub token and key every time. The fake refuses a second request while one is
    // pending, so a test has to let the former one expire, be withdrawn or be decided before
    // calling this again.
    std::string created() {
        return async::waitFor(asking.create("New laptop", "hub-ann", key(1))).requestId;
    }
};

// Turns an absent status into the word "null", so that one string comparison covers both a wrong
// number and a missing one.
std::string statusOf(const std::optional<int>& s) {
    return s ? std::to_string(*s) : "null";
}

}  // namespace

TEST_F(DeviceJoinTest, AJoinGoesFromRequestToCollectedRoot) {
    // The token comes from the account server.
    account.state.own("ann.test", host.baseUrl());
    HubEnrollmentApi hub(*net::Url::parse(account.baseUrl()), clock);
    // This token is the only link between the account server and the operator host: the join
    // request below carries it in its body, and the host accepts it for ann.test.
    const auto token =
        async::waitFor(hub.requestEnrollmentToken("acct-access-1", "ann.test", "op"));

    const auto request = async::waitFor(asking.create("New laptop", token.token, key(1)));
    EXPECT_EQ(request.state, "pending");
    // The clock starts at 2026-01-01T00:00:00Z, which is 1767225600 seconds; the host adds 600, so
    // a request lives ten minutes.
    EXPECT_EQ(request.expiresAt.unixMicros(), (1767225600LL + 600) * 1000000);
    const auto& posted = host.last();
    EXPECT_EQ(posted.path, kJoin);
    // The asking device has no session yet, so nothing but the hub token in the body speaks for
    // it.
    EXPECT_EQ(posted.header("Authorization"), nullptr);
    EXPECT_EQ(*posted.header("Accept"), "application/json");
    EXPECT_EQ(*posted.header("Content-Type"), "application/json");
    // The lists are compared as vectors, so an added, missing or reordered member fails here.
    EXPECT_EQ(memberNames(posted.json()),
              (std::vector<std::string>{"hub_token", "public_key", "device_label"}));
    EXPECT_EQ(posted.json()["public_key"], b64(key(1)));
    // The line before uses the toolkit's own encoder on both sides and would still hold if that
    // encoder padded. Looking for '=' pins the unpadded form independently.
    EXPECT_EQ(posted.json()["public_key"].get<std::string>().find('='), std::string::npos);

    // Another device of the Velmarin sees it and lets it in through a slot.
    const auto pending = async::waitFor(approving.listPending(session));
    // Must be an ASSERT: front() on an empty list, or on an absent one, would be undefined.
    ASSERT_TRUE(pending && pending->size() == 1u);
    EXPECT_EQ(pending->front().requestId, request.requestId);
    EXPECT_EQ(pending->front().deviceLabel, "New laptop");
    EXPECT_EQ(pending->front().publicKey, jsonkit::Bytes(32, 1));
    EXPECT_FALSE(pending->front().isAgent());
    EXPECT_EQ(*host.last().header("Authorization"), "Bearer " + session);

    // The slot is filled before the approval goes out, because the approval is what tells the
    // asking device the slot's id. In the other order it could collect from a slot that is still
    // empty.
    RootTransferApi sender(hostUrl(), session, clock);
    const auto slot = async::waitFor(sender.mintSlot());
    async::waitFor(sender.deposit(slot.id, jsonkit::Bytes(61, 0xAB)));
    async::waitFor(approving.approve(session, request.requestId, key(2), slot.id));
    EXPECT_EQ(host.last().path, std::string(kJoin) + "/" + request.requestId + "/approve");
    EXPECT_EQ(memberNames(host.last().json()),
              (std::vector<std::string>{"slot_id", "sender_public_key"}));

    // Polling by request id is how the asking device learns the outcome: the slot to collect from
    // and the sender's public key, both still without a token.
    const auto status = async::waitFor(asking.read(request.requestId));
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->isApproved());
    EXPECT_EQ(status->slotId, slot.id);
    EXPECT_EQ(status->senderPublicKey, key(2));
    // An empty token suffices for collecting; knowing the slot id is enough. The second collect
    // gives nothing, as the slot hands out its content once.
    RootTransferApi receiver(hostUrl(), "", clock);
    EXPECT_EQ(async::waitFor(receiver.collect(slot.id)), jsonkit::Bytes(61, 0xAB));
    EXPECT_EQ(async::waitFor(receiver.collect(slot.id)), std::nullopt);

    // Decided requests leave the list and cannot be withdrawn.
    EXPECT_TRUE(async::waitFor(approving.listPending(session))->empty());
    // The two sides treat a decided request differently: withdraw answers false, while decline
    // throws notPending.
    EXPECT_FALSE(async::waitFor(asking.withdraw(request.requestId)));
    EXPECT_EQ(refused(approving.decline(session, request.requestId)).failure(),
              DeviceJoinFailure::notPending);
}

TEST_F(DeviceJoinTest, RequestsExpireOnTheHostsClockAndCanBeWithdrawn) {
    const std::string first = created();
    // Same hub token and key while the first request is still open, so the host refuses it; the
    // different label makes no difference.
    EXPECT_EQ(refused(asking.create("Again", "hub-ann", key(1))).failure(),
              DeviceJoinFailure::alreadyPending);
    // Lands exactly on the expiry moment, 600 seconds after creation, so the boundary itself
    // already counts as expired.
    clock->advance(10min);
    EXPECT_TRUE(async::waitFor(asking.read(first))->isExpired());
    EXPECT_TRUE(async::waitFor(approving.listPending(session))->empty());
    EXPECT_FALSE(async::waitFor(asking.withdraw(first)));

    // Succeeds although the key is the same as before, since an expired request no longer blocks a
    // new one. The withdrawn, declined and approved ones that follow rely on the same freeing.
    const std::string second = created();
    EXPECT_TRUE(async::waitFor(asking.withdraw(second)));
    EXPECT_TRUE(async::waitFor(asking.read(second))->isWithdrawn());
    // An unknown id is not an error to the asking side: read gives an empty optional and withdraw
    // gives false, the same false as for a request that has already expired.
    EXPECT_EQ(async::waitFor(asking.read("djr-none")), std::nullopt);
    EXPECT_FALSE(async::waitFor(asking.withdraw("djr-none")));

    const std::string third = created();
    async::waitFor(approving.decline(session, third));
    // Declining needs no more than the id in the path, so the body stays empty and no Content-Type
    // is announced for it.
    EXPECT_EQ(host.last().body, "");
    EXPECT_EQ(host.last().header("Content-Type"), nullptr);
    EXPECT_TRUE(async::waitFor(asking.read(third))->isDeclined());

    const std::string fourth = created();
    const Value delegation = jsonOf(R"({"device_id":"d1","signature":"s"})");
    // The second way of approving: the signed delegation goes into the request itself, so neither
    // a slot nor a sender key is sent. Mind the argument order, with the delegation before the
    // session and the id.
    async::waitFor(approving.approveByDelegation(delegation, session, fourth));
    EXPECT_EQ(host.last().json(), jsonOf(R"({"approval":"delegation",
                                             "delegation":{"device_id":"d1","signature":"s"}})"));
    EXPECT_EQ(endpoints.joinRequest(fourth)->delegation, delegation);
}

TEST_F(DeviceJoinTest, CreatingReadsEveryAnswer) {
    const std::string soon = R"("expires_at":"2026-01-01T00:10:00Z")";
    struct Case {
        int status;
        std::string body;
        DeviceJoinFailure failure;
    };
    // An error code is found in three shapes: "error" as a plain string, "error.code", or "code"
    // beside an "error" object. Only join_request_pending changes the meaning of a 400; another
    // code falls to unavailable. Success statuses can fail too: an HTML page, a missing or empty
    // request_id or an unreadable time count as unsupported, whereas an array, or a 200 that has
    // an id but no time, counts as unavailable.
    const Case cases[] = {
        {200, "<html>join?</html>", DeviceJoinFailure::unsupported},
        {404, "{}", DeviceJoinFailure::unsupported},
        {201, "{" + soon + "}", DeviceJoinFailure::unsupported},
        {201, R"({"request_id":"","expires_at":"2026-01-01T00:10:00Z"})",
         DeviceJoinFailure::unsupported},
        {201, R"({"request_id":"r","expires_at":"later"})", DeviceJoinFailure::unsupported},
        {201, "[]", DeviceJoinFailure::unavailable},
        {200, R"({"request_id":"r"})", DeviceJoinFailure::unavailable},
        {400, R"({"error":"join_request_pending"})", DeviceJoinFailure::alreadyPending},
        {400, R"({"error":{"code":"join_request_pending"}})", DeviceJoinFailure::alreadyPending},
        {400, R"({"error":{"message":"m"},"code":"join_request_pending"})",
         DeviceJoinFailure::alreadyPending},
        {400, R"({"error":"other"})", DeviceJoinFailure::unavailable},
        {401, "{}", DeviceJoinFailure::rejected},
        {403, "{}", DeviceJoinFailure::rejected},
        {409, "{}", DeviceJoinFailure::alreadyPending},
        {422, "{}", DeviceJoinFailure::invalid},
        {429, "{}", DeviceJoinFailure::rateLimited},
        {500, "{}", DeviceJoinFailure::unavailable},
    };
    for (const auto& c : cases) {
        // Registering the route again replaces its former reply, which is what lets one loop walk
        // through all rows.
        host.on("POST", kJoin, Reply::bytes(c.status, c.body));
        const auto e = refused(asking.create("L", "h", key(1)));
        EXPECT_EQ(e.failure(), c.failure) << c.status << " " << c.body;
        EXPECT_EQ(e.status(), c.status);
    }
    // An empty state on an otherwise good answer is read as "pending", while a named state such as
    // "unanswerable" is passed on.
    host.on("POST", kJoin, Reply::json(201, jsonOf(R"({"request_id":"r","state":"",
                                                       "expires_at":"2026-01-01T00:10:00Z"})")));
    EXPECT_EQ(async::waitFor(asking.create("L", "h", key(1))).state, "pending");
    host.on("POST", kJoin, Reply::json(201, jsonOf(R"({"request_id":"r","state":"unanswerable",
                                                       "expires_at":"2026-01-01T00:10:00Z"})")));
    EXPECT_TRUE(async::waitFor(asking.create("L", "h", key(1))).isUnanswerable());
    // The host drops the connection without answering, so there is no status to report and the
    // exception's text says null in its place.
    host.on("POST", kJoin, Reply::close());
    const auto unanswered = refused(asking.create("L", "h", key(1)));
    EXPECT_STREQ(unanswered.what(),
                 "DeviceJoinException(DeviceJoinFailure.unavailable, status: null)");
}

TEST_F(DeviceJoinTest, AStatusKeepsOnlyWhatReads) {
    const std::string route = std::string(kJoin) + "/:id";
    // Sets the reply and reads at once, so each call below tests one body; the id "r" matters only
    // for matching the route.
    const auto read = [&](const std::string& body) {
        host.on("GET", route, Reply::bytes(200, body));
        return async::waitFor(asking.read("r"));
    };
    const auto full = read(R"({"state":"approved","expires_at":"2026-01-01T00:10:00Z",
                              "slot_id":"s1","sender_public_key":")" +
                           b64(key(4)) + "\"}");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->slotId, "s1");
    EXPECT_EQ(full->senderPublicKey, key(4));
    EXPECT_TRUE(full->expiresAt.has_value());

    // Same answer with each optional member spoiled: a time that is no date, an empty slot id, a
    // key one byte short. Each becomes an empty optional by itself and the approved status
    // survives.
    const auto thin = read(R"({"state":"approved","expires_at":"never","slot_id":"",
                              "sender_public_key":")" +
                           b64(31, 4) + "\"}");
    ASSERT_TRUE(thin);
    EXPECT_EQ(thin->slotId, std::nullopt);
    EXPECT_EQ(thin->senderPublicKey, std::nullopt);
    EXPECT_EQ(thin->expiresAt, std::nullopt);
    // A 32-byte key takes 43 characters unpadded. One more makes 44, which decodes to 33 bytes;
    // two more make 45, a length no base64 text can have. "+/+/" belongs to the standard alphabet,
    // not the URL-safe one, and is too short besides.
    for (const std::string& sender :
         {b64(key(4)) + "A", b64(key(4)) + "AA", std::string("+/+/"), b64(33, 4)}) {
        const auto s = read(R"({"state":"approved","sender_public_key":")" + sender + "\"}");
        ASSERT_TRUE(s);
        EXPECT_EQ(s->senderPublicKey, std::nullopt) << sender;
    }
    // The state is the one member a status cannot do without. If it is empty or not a string, the
    // whole read gives an empty optional, just as for an unknown id.
    EXPECT_EQ(read(R"({"state":""})"), std::nullopt);
    EXPECT_EQ(read(R"({"state":3})"), std::nullopt);
    EXPECT_EQ(read("[]"), std::nullopt);

    // Error statuses throw, unlike bodies that do not read, so a caller can tell a failing host
    // from a request that is not there.
    host.on("GET", route, Reply::status(429));
    EXPECT_EQ(refused(asking.read("r")).failure(), DeviceJoinFailure::rateLimited);
    host.on("GET", route, Reply::status(500));
    EXPECT_EQ(statusOf(refused(asking.read("r")).status()), "500");
    host.on("POST", route + "/withdraw", Reply::status(500));
    EXPECT_EQ(statusOf(refused(asking.withdraw("r")).status()), "500");
}

TEST_F(DeviceJoinTest, DecisionsMapTheirStatus) {
    const std::string route = std::string(kJoin) + "/:id/approve";
    struct Case {
        int status;
        DeviceJoinFailure failure;
    };
    // Differs from the table for creating: a 403 is unavailable here and not rejected, and both
    // 404 and 409 mean that the request is no longer open to a decision.
    const Case cases[] = {
        {401, DeviceJoinFailure::rejected},   {403, DeviceJoinFailure::unavailable},
        {404, DeviceJoinFailure::notPending}, {409, DeviceJoinFailure::notPending},
        {422, DeviceJoinFailure::invalid},    {500, DeviceJoinFailure::unavailable},
    };
    for (const auto& c : cases) {
        host.on("POST", route, Reply::status(c.status));
        const auto e = refused(approving.approve("t", "r", key(2), "s"));
        EXPECT_EQ(e.failure(), c.failure) << c.status;
        EXPECT_EQ(e.status(), c.status);
    }
    // No answer at all, so no status. The request did arrive, though, and its header shows that
    // "t" was taken as the token and "r" as the id.
    host.on("POST", route, Reply::close());
    EXPECT_EQ(refused(approving.approveByDelegation(Value::object(), "t", "r")).status(),
              std::nullopt);
    EXPECT_EQ(*host.last().header("Authorization"), "Bearer t");

    // Ids go in as one segment; one that cannot be makes no request.
    host.clearRequests();
    // Unescaped, the slash would add a path segment and the question mark would start a query, so
    // the request would reach some other endpoint.
    refused(approving.decline(session, "a/b?c"));
    EXPECT_EQ(host.last().path, std::string(kJoin) + "/a%2Fb%3Fc/decline");
    async::waitFor(asking.read("a b"));
    EXPECT_EQ(host.last().path, std::string(kJoin) + "/a%20b");
    // A ".." would climb out of the path and escaping cannot prevent that, so the call fails
    // before sending. The count of two covers the decline and the read above.
    EXPECT_EQ(refused(asking.withdraw("..")).status(), std::nullopt);
    EXPECT_EQ(host.requests().size(), 2u);
}

TEST_F(DeviceJoinTest, TheListSkipsEntriesThatDoNotRead) {
    const std::string good = b64(key(5));
    Value base = jsonOf(R"({"request_id":"r","device_label":"L","created_at":"2026-01-01T00:00:00Z",
                            "expires_at":"2026-01-01T00:10:00Z"})");
    base["public_key"] = good;
    // The base entry with `patch`'s members set over it.
    const auto entry = [&](const std::string& patch, const Value& over = Value::object()) {
        // `over` is applied first and `patch` last, so a row can take the full `ask` and then
        // spoil a single member of it.
        Value out = base;
        for (const Value& p : {over, jsonOf(patch.c_str())}) {
            for (auto it = p.begin(); it != p.end(); ++it)
                out[it.key()] = it.value();
        }
        return out;
    };
    // A complete delegation ask. Rows below that set delegation_only without the other members, or
    // with one of them malformed, lose the whole entry and not just the ask.
    Value ask = jsonOf(R"({"delegation_only":true,"device_class":"terminal",
                           "device_kind":"cli-host","device_id":"Dev-1"})");
    ask["device_public_key"] = good;
    Value agent = jsonOf(R"({"delegation_only":true,"device_class":"agent",
                             "device_kind":"agent-box","device_id":"a1","harness":"claude-code"})");
    agent["device_public_key"] = good;
    const std::string shortKey = "\"" + b64(31, 5) + "\"";
    // The rows that read come first, so their places in this table are also their places in the
    // result, which the checks on got[0] to got[3] rely on. An upper-case letter is fine in a
    // device_id ("Dev-1") but not in a device_kind or a harness; 33 letters are too long for a
    // kind and 65 for an id.
    const std::pair<Value, bool> entries[] = {
        {entry("{}"), true},
        {entry("{}", ask), true},
        {entry(R"({"renews":"a0"})", agent), true},
        {entry(R"({"device_class":"agent","renews":"x"})"), true},
        {entry("{\"public_key\":" + shortKey + "}"), false},
        {entry("{\"public_key\":\"" + good + "A\"}"), false},
        {entry(R"({"public_key":"not base64!"})"), false},
        {entry(R"({"created_at":"yesterday"})"), false},
        {entry(R"({"request_id":""})"), false},
        {entry(R"({"device_label":5})"), false},
        {entry(R"({"delegation_only":true})"), false},
        {entry(R"({"device_kind":"Agent"})", ask), false},
        {entry("{\"device_kind\":\"" + std::string(33, 'a') + "\"}", ask), false},
        {entry(R"({"device_id":"dev_1"})", ask), false},
        {entry("{\"device_id\":\"" + std::string(65, 'a') + "\"}", ask), false},
        {entry("{\"device_public_key\":" + shortKey + "}", ask), false},
        {entry(R"({"harness":5})", agent), false},
        {entry(R"({"harness":"Claude"})", agent), false},
        {Value("r"), false},
    };
    Value list = Value::array();
    size_t kept = 0;
    for (const auto& [e, reads] : entries) {
        list.push_back(e);
        kept += reads ? 1 : 0;
    }
    Value wrapped = Value::object();
    wrapped["requests"] = list;
    // The host may send the list bare or under "requests"; both must give the same entries.
    for (const Value& body : {list, wrapped}) {
        host.on("GET", kJoin, Reply::json(200, body));
        const auto got = async::waitFor(approving.listPending("t"));
        ASSERT_TRUE(got);
        // Has to stop the test on a mismatch, because the lines below index into the result
        // without a check.
        ASSERT_EQ(got->size(), kept);
        EXPECT_FALSE((*got)[0].delegationAsk);
        ASSERT_TRUE((*got)[1].delegationAsk);
        EXPECT_EQ((*got)[1].delegationAsk->deviceKind, "cli-host");
        EXPECT_EQ((*got)[1].delegationAsk->devicePublicKey, key(5));
        EXPECT_FALSE((*got)[1].isAgent());
        EXPECT_TRUE((*got)[2].isAgent());
        EXPECT_TRUE((*got)[2].isRenewal());
        EXPECT_EQ((*got)[2].delegationAsk->harness, "claude-code");
        // This entry has no delegation ask, yet its device_class and renews members alone make it
        // an agent's and a renewal.
        EXPECT_TRUE((*got)[3].isAgent());
        EXPECT_TRUE((*got)[3].isRenewal());
    }
    // Listing never throws for these: an error status, text that is not JSON, a "requests" of the
    // wrong type and a dropped connection all give an empty optional. That stays distinct from an
    // empty list, which means that nobody is asking.
    for (const Reply& bad : {Reply::status(500), Reply::bytes(200, "nope"),
                             Reply::json(200, jsonOf(R"({"requests":"r"})")), Reply::close()}) {
        host.on("GET", kJoin, bad);
        EXPECT_EQ(async::waitFor(approving.listPending("t")), std::nullopt);
    }
}
