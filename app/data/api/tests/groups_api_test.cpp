/*
 * Checks the group calls of GroupsApi against the lane host: what each call sends, how a failed
 * answer becomes a GroupRefusal and how strictly a successful body is read. The first test lets
 * the lanes answer and inspects the last request and the lanes' group state. The others put fixed
 * replies on single routes, so the result depends only on status and body.
 */
#include "app/data/api/groups_api.h"

#include <gtest/gtest.h>

#include "app/data/api/tests/lane_fixture.h"

using namespace velmarin;
using namespace velmarin::data;
using namespace velmarin::data::testing;
using test::Reply;

namespace {

// The members of LaneFixture are built before groups, which relies on that order: its initializer
// reads the host's base URL and the clock. The key-package callback goes through the fixture's
// api.
struct GroupsApiTest : LaneFixture {
    GroupsApi groups{*net::Url::parse(host.baseUrl()), "tok",
                     [this](std::string address) { return api.fetchPeerKeyPackage(address); },
                     clock};

    GroupRefusal refusal(const async::Future<GroupRegistration>& f) {
        return failure<GroupRefusal>(f);
    }
};

}  // namespace

TEST_F(GroupsApiTest, RegisterSendJoinAndLeave) {
    // The slash in the reference is deliberate. It travels unchanged in a JSON body but must
    // become %2F in a path, or it would split into two segments.
    auto registration = async::waitFor(groups.registerGroup("grp/1"));
    EXPECT_EQ(registration.conversationId, "conv-group-1");
    const auto& r = host.last();
    EXPECT_EQ(r.path, "/v1/chat/groups");
    EXPECT_EQ(*r.header("Authorization"), "Bearer tok");
    EXPECT_EQ(*r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.json(), jsonOf(R"({"group_ref":"grp/1"})"));

    GroupSendOptions options;
    options.toVelmarins = {"bob.example", "cy.example"};
    options.toVelmarin = "dee.example";
    options.commitFromEpoch = 5;
    async::waitFor(groups.send("grp/1", bytes("sealed"), "mls_commit", options));
    EXPECT_EQ(host.last().path, "/v1/chat/groups/grp%2F1/envelopes");
    const auto sent = host.last().json();
    // The list comparison also pins the order of the members, not just their presence.
    EXPECT_EQ(memberNames(sent),
              (std::vector<std::string>{"envelope_kind", "ciphertext", "to_velmarins",
                                        "to_velmarin", "commit_from_epoch"}));
    EXPECT_EQ(sent["to_velmarins"], jsonOf(R"(["bob.example","cy.example"])"));
    async::waitFor(groups.send("grp/1", bytes("m"), "mls_application"));
    // Options left unset are omitted from the body altogether, not sent as null or empty.
    EXPECT_EQ(memberNames(host.last().json()),
              (std::vector<std::string>{"envelope_kind", "ciphertext"}));
    // Both sends are filed under the unescaped reference, so the encoded path led back to the same
    // group.
    EXPECT_EQ(lanes.groups["grp/1"].envelopes.size(), 2u);

    EXPECT_EQ(async::waitFor(groups.join("grp/2", {"seq.example", "k7"})), "conv-group-2");
    EXPECT_EQ(host.last().path, "/v1/chat/groups/grp%2F2/join");
    EXPECT_EQ(host.last().json(), jsonOf(R"({"sequencer":{"fqdn":"seq.example","kid":"k7"}})"));

    async::waitFor(groups.leave("grp/2"));
    EXPECT_EQ(host.last().path, "/v1/chat/groups/grp%2F2/leave");
    // Leaving sends no body but still declares JSON as its content type.
    EXPECT_EQ(host.last().body, "");
    EXPECT_EQ(*host.last().header("Content-Type"), "application/json");
    EXPECT_TRUE(lanes.groups["grp/2"].left);

    // The key-package fetch of the group service.
    lanes.keyPackages.push_back({"bob.example", "d", "n", "a3Ax"});
    EXPECT_EQ(async::waitFor(groups.fetchKeyPackage()("bob.example")), bytes("kp1"));
}

TEST_F(GroupsApiTest, EveryFailedAnswerIsARefusalOfItsKind) {
    struct Case {
        int status;
        std::string body;
        GroupRefusalKind kind;
        std::string message;
    };
    const std::string conflict = R"({"error":{"code":"epoch_conflict","message":"later"}})";
    // The status picks the kind, and the error code refines it only for 409 and 403: a 503 with
    // code "whatever" is still sequencerUnavailable. The message comes from the error object if it
    // has one, otherwise it is the raw body, as with "<html>" for 404. A 300 counts as a failure
    // too.
    const Case cases[] = {
        {409, conflict, GroupRefusalKind::epochConflict, "later"},
        {409, R"({"error":{"code":"taken","message":"m"}})", GroupRefusalKind::other, "m"},
        {410, "", GroupRefusalKind::sequencerMoved, ""},
        {503, R"({"error":{"code":"whatever","message":"busy"}})",
         GroupRefusalKind::sequencerUnavailable, "busy"},
        {403, R"({"error":{"code":"not_a_member_operator"}})", GroupRefusalKind::notMemberOperator,
         R"({"error":{"code":"not_a_member_operator"}})"},
        {403, R"({"error":{"code":"not_enabled","message":"off"}})", GroupRefusalKind::notEnabled,
         "off"},
        {403, "", GroupRefusalKind::other, ""},
        {404, "<html>", GroupRefusalKind::notFound, "<html>"},
        {413, R"({"error":{"code":9}})", GroupRefusalKind::tooLarge, R"({"error":{"code":9}})"},
        {502, "", GroupRefusalKind::unreachable, ""},
        {300, "", GroupRefusalKind::other, ""},
        {500, "", GroupRefusalKind::other, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Several cases share a status, so the body is traced as well to tell them apart.
        SCOPED_TRACE(c.body);
        host.on("POST", "/v1/chat/groups", Reply::bytes(c.status, c.body));
        const auto e = refusal(groups.registerGroup("g"));
        EXPECT_EQ(e.kind(), c.kind);
        EXPECT_EQ(e.status(), c.status);
        EXPECT_EQ(e.message(), c.message);
        // The same mapping is checked without a request, so both routes must agree on the kind.
        EXPECT_EQ(GroupsApi::refusalOf(c.status, c.body).kind(), c.kind);
    }
}

TEST_F(GroupsApiTest, SuccessAnswersAreReadStrictly) {
    // leave takes any success; register needs its conversation id.
    host.on("POST", "/v1/chat/groups/:g/leave", Reply::status(204));
    async::waitFor(groups.leave("g"));
    host.on("POST", "/v1/chat/groups", Reply::status(200));
    // A success status without a conversation id is a type error, not a refusal.
    EXPECT_THROW(async::waitFor(groups.registerGroup("g")), jsonkit::TypeError);
    // An array, text that is not JSON, a sequencer whose fqdn is a number, and a repeated key must
    // each be turned down.
    for (const char* bad :
         {R"([])", R"(nope)", R"({"conversation_id":"c","sequencer":{"fqdn":1,"kid":"k"}})",
          R"({"conversation_id":"c","conversation_id":"d"})"}) {
        host.on("POST", "/v1/chat/groups", Reply::bytes(200, bad));
        // Handlers are tried in order, so a refusal is reported before the general one can accept
        // it. A body that was understood as success is reported by the line after the call.
        try {
            async::waitFor(groups.registerGroup("g"));
            ADD_FAILURE() << "accepted " << bad;
        } catch (const GroupRefusal&) {
            ADD_FAILURE() << "a refusal for " << bad;
        } catch (const std::runtime_error&) {
        }
    }
    // A sequencer that is no object at all is passed over, unlike an object with a wrongly typed
    // field, and 201 is as good as 200.
    host.on("POST", "/v1/chat/groups",
            Reply::bytes(201, R"({"conversation_id":"c","sequencer":"elsewhere"})"));
    EXPECT_EQ(async::waitFor(groups.registerGroup("g")).conversationId, "c");

    lanes.groups["g"];
    // The first body lacks the envelope id; the others give a string where a boolean and a number
    // belong.
    for (const char* bad : {R"({})", R"({"envelope_id":"e","duplicate":"no"})",
                            R"({"envelope_id":"e","epoch":"5"})"}) {
        host.on("POST", "/v1/chat/groups/:g/envelopes", Reply::bytes(200, bad));
        EXPECT_THROW(async::waitFor(groups.send("g", bytes("x"), "mls_application")),
                     std::runtime_error)
            << bad;
    }
    host.on("POST", "/v1/chat/groups/:g/join", Reply::bytes(200, ""));
    EXPECT_THROW(async::waitFor(groups.join("g", {"f", "k"})), jsonkit::TypeError);
    // URL handling treats ".." as a step up, which would aim the request at another route, so it
    // is rejected as a path segment.
    EXPECT_THROW(async::waitFor(groups.join("..", {"f", "k"})), net::InvalidPathSegment);
}
