/*
 * Drives the client for resetting an account's root against two fakes: the account server, which
 * mints an assertion, and the operator host, which takes it and schedules or performs the reset.
 * The usual path is to mint, present, list what is pending, and then approve or cancel with the
 * session of an enrolled device. Both fakes keep state that the tests read back, such as the
 * resets and the published roots. Tests of odd answers put a canned reply on the route, which
 * stays there until it is replaced.
 */
#include "app/data/api/root_recovery_api.h"

#include <gtest/gtest.h>

#include "app/data/api/tests/endpoints_fixture.h"
#include "crypto_core/encoding.h"

using namespace velmarin;
using namespace velmarin::data;
using namespace velmarin::data::testing;
using test::Reply;

namespace {

const char* kRecovery = "/v1/endpoints/root-recovery";
const char* kMint = "/v1/root-recovery-tokens";

struct RootRecoveryTest : EndpointsFixture {
    // The path "/issuer" is not kept: minting is expected at the bare token route.
    RootRecoveryApi api{*net::Url::parse(account.baseUrl() + "/issuer"), clock};
    std::string session;

    // Minting needs a name the account owns, and listing or deciding on the host needs a device
    // session, so both are set up before each test.
    RootRecoveryTest() {
        account.state.own("ann.test", "https://ann.test");
        session = endpoints.addEnrollment("ann.test", "Laptop").token;
    }

    std::string assertion() {
        return async::waitFor(api.mintAssertion("acct-access-1", "ann.test"));
    }
    template <class T>
    RecoveryException refused(const async::Future<T>& f) {
        return failure<RecoveryException>(f);
    }
};

// Gives a missing status a readable form, so a failed comparison prints "null" against a number.
std::string statusOf(const std::optional<int>& s) {
    return s ? std::to_string(*s) : "null";
}

}  // namespace

TEST_F(RootRecoveryTest, MintsAnAssertionAtTheAccountServer) {
    const std::string minted = assertion();
    // The fake remembers which name each assertion was minted for.
    EXPECT_EQ(account.state.recoveryAssertions.at(minted), "ann.test");
    const auto& r = account.host.last();
    EXPECT_EQ(r.path, kMint);
    EXPECT_EQ(*r.header("Authorization"), "Bearer acct-access-1");
    EXPECT_EQ(*r.header("Content-Type"), "application/json");
    EXPECT_EQ(*r.header("Accept"), "application/json");
    EXPECT_EQ(r.json(), jsonOf(R"({"velmarin":"ann.test","operator_fqdn":"ann.test"})"));

    struct Case {
        Reply reply;
        const char* text;
    };
    // A 401 means a fresh sign-in is needed only when its error says so; another 401 is plain
    // unavailability. A 201 without a usable token, and a closed connection, carry no status,
    // since no refusing status was received.
    const Case cases[] = {
        {Reply::json(401, jsonOf(R"({"error":"reauthentication_required"})")),
         "RecoveryMintException(RecoveryMintFailure.needsFreshSignIn, status: 401)"},
        {Reply::json(401, jsonOf(R"({"error":"invalid_token"})")),
         "RecoveryMintException(RecoveryMintFailure.unavailable, status: 401)"},
        {Reply::json(403, jsonOf(R"({"error":"velmarin_not_owned"})")),
         "RecoveryMintException(RecoveryMintFailure.notOwned, status: 403)"},
        {Reply::status(429), "RecoveryMintException(RecoveryMintFailure.rateLimited, status: 429)"},
        {Reply::status(500), "RecoveryMintException(RecoveryMintFailure.unavailable, status: 500)"},
        {Reply::json(201, jsonOf(R"({"token":""})")),
         "RecoveryMintException(RecoveryMintFailure.unavailable, status: null)"},
        {Reply::bytes(201, "token"),
         "RecoveryMintException(RecoveryMintFailure.unavailable, status: null)"},
        {Reply::close(), "RecoveryMintException(RecoveryMintFailure.unavailable, status: null)"},
    };
    for (const auto& c : cases) {
        account.host.on("POST", kMint, c.reply);
        const auto e = failure<RecoveryMintException>(api.mintAssertion("acct-access-1", "a"));
        EXPECT_STREQ(e.what(), c.text);
    }
    // Through the fake: a sign-in that is too old.
    installAccountServer(account.host).reauthenticationRequired = true;
    // Installing the account server again puts its own routes back over the canned replies above;
    // the last of those closed the connection and would give unavailable.
    EXPECT_EQ(
        failure<RecoveryMintException>(api.mintAssertion("acct-access-1", "ann.test")).failure(),
        RecoveryMintFailure::needsFreshSignIn);
}

TEST_F(RootRecoveryTest, PresentingSchedulesAResetOnceOrResetsAtOnce) {
    const std::string minted = assertion();
    const auto outcome = async::waitFor(api.present(minted, hostUrl("/x")));
    const auto* scheduled = std::get_if<RecoveryScheduled>(&outcome);
    ASSERT_TRUE(scheduled);
    EXPECT_EQ(scheduled->requestId, endpoints.resets.at(0).id);
    // The fake schedules 72 hours, that is 259200 s, after its base time. The LL suffix keeps the
    // sum and the product in microseconds in 64 bits.
    EXPECT_EQ(scheduled->scheduledFor.unixMicros(), (1767225600LL + 72 * 3600) * 1000000);
    const auto& r = host.last();
    EXPECT_EQ(r.path, kRecovery);
    // The assertion in the body is the only credential sent; no session goes along, as the device
    // may have none.
    EXPECT_EQ(r.header("Authorization"), nullptr);
    EXPECT_EQ(*r.header("Accept"), "application/json");
    EXPECT_EQ(r.json(), jsonOf(("{\"assertion\":\"" + minted + "\"}").c_str()));

    // Presenting the same assertion again starts no second reset: it answers with the id of the
    // one already pending.
    const auto again = async::waitFor(api.present(minted, hostUrl()));
    ASSERT_TRUE(std::holds_alternative<RecoveryAlreadyPending>(again));
    EXPECT_EQ(std::get<RecoveryAlreadyPending>(again).requestId, scheduled->requestId);

    endpoints.resetImmediately = true;
    // An old root is planted so that its removal shows the reset really took place at the host.
    mls.roots["ann.test"] = "old";
    EXPECT_TRUE(
        std::holds_alternative<RecoveryReset>(async::waitFor(api.present(assertion(), hostUrl()))));
    EXPECT_EQ(mls.roots.count("ann.test"), 0u);
    EXPECT_STREQ(refused(api.present("forged", hostUrl())).what(),
                 "RecoveryException(RecoveryFailure.rejected, status: 401)");
}

TEST_F(RootRecoveryTest, PresentingReadsEveryOtherAnswerAsAFailure) {
    struct Case {
        Reply reply;
        RecoveryFailure failure;
        std::optional<int> status;
    };
    // Readable JSON with status 200 that does not say "reset": true is unsupported and carries no
    // status, while an unreadable 200 keeps its status. The status must fit too: a 201 saying the
    // reset happened is still a failure. A 429 counts as rate limiting only with a JSON body; with
    // an empty one it is unavailable.
    const Case cases[] = {
        {Reply::json(200, jsonOf("{}")), RecoveryFailure::unsupported, std::nullopt},
        // Only a reset that says it happened is one.
        {Reply::json(200, jsonOf(R"({"reset":false})")), RecoveryFailure::unsupported,
         std::nullopt},
        {Reply::json(200, jsonOf(R"({"reset":"yes"})")), RecoveryFailure::unsupported,
         std::nullopt},
        {Reply::bytes(200, "<html>"), RecoveryFailure::unsupported, 200},
        {Reply::json(201, jsonOf(R"({"reset":true})")), RecoveryFailure::unavailable, 201},
        {Reply::json(401, jsonOf("{}")), RecoveryFailure::rejected, 401},
        {Reply::json(429, jsonOf("{}")), RecoveryFailure::rateLimited, 429},
        {Reply::bytes(429, ""), RecoveryFailure::unavailable, 429},
        {Reply::json(503, jsonOf("{}")), RecoveryFailure::unavailable, 503},
        {Reply::close(), RecoveryFailure::unavailable, std::nullopt},
    };
    for (const auto& c : cases) {
        host.on("POST", kRecovery, c.reply);
        const auto e = refused(api.present("a", hostUrl()));
        EXPECT_EQ(e.failure(), c.failure) << e.what();
        EXPECT_EQ(statusOf(e.status()), statusOf(c.status)) << e.what();
    }
    // The counterpart to the cases above: a literal true with status 200 is accepted.
    host.on("POST", kRecovery, Reply::json(200, jsonOf(R"({"reset":true})")));
    EXPECT_TRUE(std::holds_alternative<RecoveryReset>(async::waitFor(api.present("a", hostUrl()))));

    // A scheduled answer that does not read is a format error.
    host.on("POST", kRecovery,
            Reply::json(202, jsonOf(R"({"scheduled_for":"2026-01-04T00:00:00Z"})")));
    // The request id is missing, which is a type error and not a RecoveryException, so callers
    // must expect both kinds.
    EXPECT_THROW(async::waitFor(api.present("a", hostUrl())), jsonkit::TypeError);
    host.on("POST", kRecovery,
            Reply::json(409, jsonOf(R"({"request_id":"r","scheduled_for":"soon"})")));
    // The 409 answer is read like the 202 one, so a time that does not parse fails here as well.
    EXPECT_THROW(async::waitFor(api.present("a", hostUrl())), jsonkit::FormatError);
}

TEST_F(RootRecoveryTest, ListsPendingResetsOfEitherShape) {
    // Three of the six entries survive: r1, r4 and r5. An empty id, an unreadable time or an entry
    // that is no object drops just that entry. Fractions are cut, so 2.9 reads as 2.
    const char* entries = R"([
        {"request_id":"r1","scheduled_for":"2026-01-04T00:00:00Z","approved":1,"outstanding":2.9},
        {"request_id":"","scheduled_for":"2026-01-04T00:00:00Z"},
        {"request_id":"r2","scheduled_for":"whenever"},
        "r3",
        {"request_id":"r4","scheduled_for":"2026-01-05T00:00:00Z","approved_by_count":3,
         "outstanding":"1"},
        {"request_id":"r5","scheduled_for":"2026-01-05T00:00:00Z","approved":"2",
         "approved_by_count":3}])";
    // The host may send the array bare or under "requests"; both must give the same list.
    for (const std::string& body :
         {std::string(entries), "{\"requests\":" + std::string(entries) + "}"}) {
        host.on("GET", kRecovery, Reply::bytes(200, body));
        const auto list = async::waitFor(api.listPending("tok", hostUrl()));
        ASSERT_TRUE(list);
        ASSERT_EQ(list->size(), 3u);
        EXPECT_EQ((*list)[0].requestId, "r1");
        EXPECT_EQ((*list)[0].approved, 1);
        EXPECT_EQ((*list)[0].outstanding, 2);
        EXPECT_EQ((*list)[1].requestId, "r4");
        // r4 has no "approved", so the count comes from "approved_by_count"; its outstanding
        // number is text and reads as unknown.
        EXPECT_EQ((*list)[1].approved, 3);
        EXPECT_EQ((*list)[1].outstanding, std::nullopt);
        // r5 does have "approved", but as text. Its presence alone rules out the fallback, so the
        // 3 beside it is not used.
        EXPECT_EQ((*list)[2].approved, std::nullopt);
    }
    EXPECT_EQ(*host.last().header("Authorization"), "Bearer tok");
    EXPECT_EQ(*host.last().header("Accept"), "application/json");
    // A list that cannot be fetched or read gives no value instead of an empty list, so callers
    // can tell "nothing pending" from "not known". No exception reaches them.
    for (const Reply& bad : {Reply::status(500), Reply::bytes(200, "nope"),
                             Reply::json(200, jsonOf(R"({"requests":{}})")), Reply::close()}) {
        host.on("GET", kRecovery, bad);
        EXPECT_EQ(async::waitFor(api.listPending("tok", hostUrl())), std::nullopt);
    }
}

TEST_F(RootRecoveryTest, OtherDevicesApproveOrCancelAPendingReset) {
    // With two approvals needed, the first leaves one outstanding and the second completes the
    // reset.
    endpoints.approvalsNeeded = 2;
    async::waitFor(api.present(assertion(), hostUrl()));
    const auto pending = async::waitFor(api.listPending(session, hostUrl()));
    ASSERT_TRUE(pending && pending->size() == 1u);
    const std::string id = pending->front().requestId;

    const auto progress = async::waitFor(api.approve(session, hostUrl(), id));
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->approved, 1);
    EXPECT_EQ(progress->outstanding, 1);
    EXPECT_EQ(host.last().path, "/v1/endpoints/root-recovery/" + id + "/approve");
    EXPECT_EQ(host.last().body, "");
    // The last approval completes the reset: no longer pending.
    EXPECT_EQ(async::waitFor(api.approve(session, hostUrl(), id)), std::nullopt);
    EXPECT_EQ(endpoints.resets.front().state, "completed");

    // The first reset is completed and no longer blocks a new one, so this adds a second entry at
    // the back.
    async::waitFor(api.present(assertion(), hostUrl()));
    const std::string second = endpoints.resets.back().id;
    EXPECT_EQ(async::waitFor(api.cancel(session, hostUrl(), second)), std::nullopt);
    EXPECT_EQ(endpoints.resets.back().state, "cancelled");

    EXPECT_EQ(refused(api.approve("wrong", hostUrl(), id)).failure(), RecoveryFailure::rejected);
    // An id the host does not know keeps its 404 but counts as unavailable; only the 401 above
    // means rejected.
    const auto gone = refused(api.cancel(session, hostUrl(), "rr-none"));
    EXPECT_EQ(gone.failure(), RecoveryFailure::unavailable);
    EXPECT_EQ(gone.status(), 404);

    // Ids reach the host as one segment; one that cannot be sends nothing.
    host.clearRequests();
    // The host refuses this id as unknown, but the request was sent, and its path shows "/", "?"
    // and "#" escaped.
    refused(api.approve(session, hostUrl(), "a/b?c#d"));
    EXPECT_EQ(host.last().path, "/v1/endpoints/root-recovery/a%2Fb%3Fc%23d/approve");
    // ".." cannot be one segment even when escaped, so it fails before sending: there is no status
    // and the request count stays at one.
    const auto unsent = refused(api.cancel(session, hostUrl(), ".."));
    EXPECT_EQ(unsent.status(), std::nullopt);
    EXPECT_EQ(host.requests().size(), 1u);
}

TEST_F(RootRecoveryTest, ADecisionReadsProgressOnlyWhilePending) {
    const char* route = "/v1/endpoints/root-recovery/:id/approve";
    struct Case {
        const char* body;
        std::optional<int64_t> approved;
    };
    // Progress needs the state "pending" and both counts as numbers; fractions are cut, so 2.7
    // reads as 2. Other 200 answers, even an array, mean the decision was accepted without
    // progress to show, and are not errors.
    const Case cases[] = {
        {R"({"state":"pending","approved":2,"outstanding":1})", 2},
        {R"({"state":"pending","approved":2.7,"outstanding":0.2})", 2},
        {R"({"state":"done","approved":2,"outstanding":1})", std::nullopt},
        {R"({"state":"pending","approved":"2","outstanding":1})", std::nullopt},
        {R"({"state":"pending","approved":2})", std::nullopt},
        {R"([1])", std::nullopt},
    };
    for (const auto& c : cases) {
        host.on("POST", route, Reply::bytes(200, c.body));
        const auto progress = async::waitFor(api.approve("t", hostUrl(), "r"));
        EXPECT_EQ(progress ? std::optional<int64_t>(progress->approved) : std::nullopt, c.approved)
            << c.body;
    }
    // Unlike 401, a 403 is reported as unavailable.
    host.on("POST", route, Reply::status(403));
    EXPECT_EQ(refused(api.approve("t", hostUrl(), "r")).failure(), RecoveryFailure::unavailable);
    host.on("POST", route, Reply::close());
    EXPECT_EQ(refused(api.approve("t", hostUrl(), "r")).status(), std::nullopt);
}

TEST_F(RootRecoveryTest, ThePublishedRootTellsNoneFromUnknown) {
    const std::string key = crypto::base64UrlEncode(std::vector<uint8_t>(32, 9));
    // The padded form is published on purpose: it must be accepted and handed back unchanged,
    // padding included.
    mls.roots["ann.test"] = key + "=";
    EXPECT_EQ(async::waitFor(api.readPublishedRoot("ann.test", hostUrl())),
              PublishedRoot{key + "="});
    EXPECT_EQ(*host.last().header("Accept"), "application/json");
    EXPECT_EQ(host.last().header("Authorization"), nullptr);
    mls.roots.erase("ann.test");
    // An empty PublishedRoot means the host answered that there is none. The nullopt results below
    // mean it could not be determined, and a caller must not treat that as "no root".
    EXPECT_EQ(async::waitFor(api.readPublishedRoot("ann.test", hostUrl())), PublishedRoot{});
    // One byte short of the 32 a key needs, so the answer counts as unknown.
    mls.roots["ann.test"] = crypto::base64UrlEncode(std::vector<uint8_t>(31, 9));
    EXPECT_EQ(async::waitFor(api.readPublishedRoot("ann.test", hostUrl())), std::nullopt);
    host.on("GET", "/v1/endpoints/velmarins/:v/root-key", Reply::status(500));
    EXPECT_EQ(async::waitFor(api.readPublishedRoot("ann.test", hostUrl())), std::nullopt);
    EXPECT_EQ(async::waitFor(api.readPublishedRoot("ann.test", closedUrl())), std::nullopt);
}
