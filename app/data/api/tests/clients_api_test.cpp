/*
 * Exercises the client management calls: the request each one sends, the statuses it takes, and
 * how replies become records or errors. Answers come from the fake, which keeps state between
 * calls, or from host.on overrides, which replace the fake's answer for a route. The first test
 * runs a table of operations on overrides alone, and the later ones walk through the fake's state,
 * the encoding of ids, refused pairing codes and malformed bodies. The last two tests need no host
 * and check the defaults of the records and of the feature switches.
 */
#include "app/data/api/clients_api.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/data/api/service_errors.h"
#include "app/data/api/tests/host_fixture.h"

using namespace velmarin;
using namespace velmarin::data;
using namespace velmarin::data::testing;
using jsonkit::Value;
using test::Reply;

namespace {

using ClientsApiTest = HostFixture;

}  // namespace

TEST_F(ClientsApiTest, EveryOperationSendsItsRequestAndTakesOnlyItsStatuses) {
    // Has each field the reader requires. One incomplete enrollment makes the whole list fail, and
    // then a reply with the right status would look like a refused one.
    const Value enrollment = jsonOf(
        R"({"id":"e1","device_label":"Laptop","role":"human_held","key_custody":"client_held",)"
        R"("transport_profile":"qr","created_at":"2026-01-01T00:00:00Z"})");
    Value enrollments = Value::object();
    enrollments["enrollments"] = Value::array();
    enrollments["enrollments"].push_back(enrollment);
    const Value minted = jsonOf(
        R"({"pair_uri":"velmarin-chat://pair?a=x","code":"K7","expires_at":"2026-01-01T00:05:00Z"})");
    // After the name and the call come the method, the route pattern, the path as sent, the query,
    // the body, its content type, the accepted statuses, one status to refuse and the reply body.
    // The refused status is mostly another success, such as 201 where 200 is expected, so a
    // general check for 2xx would not pass. acceptConversation is the exception: it takes 299 and
    // refuses 300. Clearing the published name sends an explicit null, not an empty object. asVoid
    // drops the results so that the calls share one type.
    const std::vector<OperationCase> ops = {
        {"getMe",
         [&] { return asVoid(clients.getMe()); },
         "GET",
         "/v1/chat/clients/me",
         "/v1/chat/clients/me",
         "",
         "",
         nullptr,
         {200},
         201,
         Value::object()},
        {"getAccountBinding",
         [&] { return asVoid(clients.getAccountBinding()); },
         "GET",
         "/v1/me/account-binding",
         "/v1/me/account-binding",
         "",
         "",
         nullptr,
         {200},
         204,
         Value::object()},
        {"startAccountBindingSignIn",
         [&] { return asVoid(clients.startAccountBindingSignIn()); },
         "POST",
         "/v1/me/account-binding/sign-in",
         "/v1/me/account-binding/sign-in",
         "",
         "",
         nullptr,
         {200},
         201,
         jsonOf(R"({"sign_in_url":"https://accounts.example/b"})")},
        {"listEnrollments",
         [&] { return asVoid(clients.listEnrollments()); },
         "GET",
         "/v1/endpoints/enrollments",
         "/v1/endpoints/enrollments",
         "",
         "",
         nullptr,
         {200},
         201,
         enrollments},
        {"revokeEnrollment",
         [&] { return clients.revokeEnrollment("e1"); },
         "DELETE",
         "/v1/endpoints/enrollments/:id",
         "/v1/endpoints/enrollments/e1",
         "",
         "",
         nullptr,
         {204},
         200,
         Value::object()},
        {"mintPairingCodeFor",
         [&] { return asVoid(clients.mintPairingCodeFor("p2", true)); },
         "POST",
         "/v1/endpoints/pairing-codes",
         "/v1/endpoints/pairing-codes",
         "",
         R"({"role":"human_held","key_custody":"client_held","transport_profile":"qr","ttl_seconds":300,"principal_id":"p2"})",
         "application/json",
         {201},
         200,
         minted},
        {"getPublication",
         [&] { return asVoid(clients.getPublication()); },
         "GET",
         "/v1/me/publication",
         "/v1/me/publication",
         "",
         "",
         nullptr,
         {200},
         204,
         Value::object()},
        {"publishSelf",
         [&] { return clients.publishSelf(); },
         "PUT",
         "/v1/me/publication",
         "/v1/me/publication",
         "",
         "",
         nullptr,
         {204},
         200,
         Value::object()},
        {"unpublishSelf",
         [&] { return clients.unpublishSelf(); },
         "DELETE",
         "/v1/me/publication",
         "/v1/me/publication",
         "",
         "",
         nullptr,
         {204},
         200,
         Value::object()},
        {"setPublishedName",
         [&] { return clients.setPublishedName(std::nullopt); },
         "PATCH",
         "/v1/me",
         "/v1/me",
         "",
         R"({"published_name":null})",
         "application/json",
         {200},
         204,
         Value::object()},
        {"putAvatar",
         [&] { return clients.putAvatar("RIFF....WEBP", "image/webp"); },
         "PUT",
         "/v1/me/avatar",
         "/v1/me/avatar",
         "",
         "",
         "image/webp",
         {200},
         204,
         Value::object()},
        {"deleteAvatar",
         [&] { return clients.deleteAvatar(); },
         "DELETE",
         "/v1/me/avatar",
         "/v1/me/avatar",
         "",
         "",
         nullptr,
         {200, 204},
         202,
         Value::object()},
        {"listSubUsers",
         [&] { return asVoid(clients.listSubUsers()); },
         "GET",
         "/v1/admin/sub-users",
         "/v1/admin/sub-users",
         "",
         "",
         nullptr,
         {200},
         201,
         Value::array()},
        {"createMember",
         [&] { return asVoid(clients.createMember("Kim")); },
         "POST",
         "/v1/admin/sub-users",
         "/v1/admin/sub-users",
         "",
         R"({"display_name":"Kim"})",
         "application/json",
         {201},
         200,
         jsonOf(R"({"id":"u1"})")},
        {"offerAccountBinding",
         [&] { return clients.offerAccountBinding("u1"); },
         "POST",
         "/v1/admin/sub-users/:id/account-binding",
         "/v1/admin/sub-users/u1/account-binding",
         "",
         "",
         nullptr,
         {201},
         200,
         Value::object()},
        {"acceptConversation",
         [&] { return clients.acceptConversation("c1"); },
         "POST",
         "/v1/chat/conversations/:id/accept",
         "/v1/chat/conversations/c1/accept",
         "",
         "",
         nullptr,
         {200, 202, 299},
         300,
         Value::object()},
        {"declineConversation",
         [&] { return clients.declineConversation("c1"); },
         "POST",
         "/v1/chat/conversations/:id/decline",
         "/v1/chat/conversations/c1/decline",
         "",
         "",
         nullptr,
         {204},
         404,
         Value::object()},
        {"getIngressEventList",
         [&] { return asVoid(clients.getIngressEventList()); },
         "GET",
         "/ingest/v1/events/list",
         "/ingest/v1/events/list",
         "limit=50",
         "",
         nullptr,
         {200},
         201,
         Value::array()},
        {"getIngressEventDetail",
         [&] { return asVoid(clients.getIngressEventDetail("ev1")); },
         "GET",
         "/ingest/v1/events/:id",
         "/ingest/v1/events/ev1",
         "",
         "",
         nullptr,
         {200},
         204,
         Value::object()},
    };
    for (const auto& op : ops)
        expectOperation(op);
    EXPECT_FALSE(fake.avatar.has_value());  // every answer above came from the overrides
}

TEST_F(ClientsApiTest, TheFakeServesTheManagementEndpoints) {
    // The configuration goes out without the token the client holds.
    fake.config = jsonOf(R"({"features":{"person_mls":true}})");
    const Value config = async::waitFor(clients.getConfig());
    EXPECT_EQ(host.last().header("Authorization"), nullptr);
    EXPECT_TRUE(personMlsEnabled(config));

    // For this call a 404 means that nothing is published and gives an empty result. It is not an
    // error, unlike the 404 from revokeEnrollment further down.
    EXPECT_EQ(async::waitFor(clients.getPublication()), std::nullopt);  // none yet: 404
    async::waitFor(clients.publishSelf());
    const auto published = async::waitFor(clients.getPublication());
    ASSERT_TRUE(published);
    EXPECT_TRUE(published->published);
    EXPECT_FALSE(published->blocked);
    // No name has been set at this point, and publishing does not invent one.
    EXPECT_EQ(published->displayName, std::nullopt);

    // The length is passed because the first byte is zero, which would end a plain C string at
    // once. 0xFF occurs nowhere in valid UTF-8, so the image has to travel as raw bytes and not as
    // text.
    async::waitFor(clients.putAvatar(std::string("\x00\xFF\x10", 3), "image/webp"));
    ASSERT_TRUE(fake.avatar);
    EXPECT_EQ(fake.avatar->bytes, std::string("\x00\xFF\x10", 3));
    EXPECT_EQ(fake.avatar->contentType, "image/webp");
    async::waitFor(clients.setPublishedName("Ann"));
    EXPECT_EQ(fake.publishedNames.back(), "Ann");

    // The first flag asks for an account offer and the second for a member without an account. A
    // flag that is false is left out of the body instead of being sent as false.
    EXPECT_EQ(async::waitFor(clients.createMember("Kim", {true, false})), "u1");
    EXPECT_EQ(jsonkit::write(fake.memberRequests.back()),
              R"({"display_name":"Kim","account_offer":true})");
    async::waitFor(clients.createMember("Lee", {false, true}));
    EXPECT_EQ(jsonkit::write(fake.memberRequests.back()),
              R"({"display_name":"Lee","without_account":true})");
    const auto members = async::waitFor(clients.listSubUsers());
    // The list follows the order of creation, so index 1 is Lee. ASSERT keeps that access within
    // bounds.
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[1].displayName, "Lee");
    EXPECT_FALSE(members[1].signInBound);

    const auto minted = async::waitFor(clients.mintPairingCodeFor("p2", false));
    EXPECT_EQ(minted.pairUri.scheme, "velmarin-chat");
    // The second argument picks who holds the key: false sends operator_held, while true sends
    // client_held, as in the operation table.
    EXPECT_EQ(fake.mintRequests.back()["key_custody"], "operator_held");

    fake.ingressEvents = {jsonOf(R"({"id":"ev1","source":"s"})")};
    EXPECT_EQ(async::waitFor(clients.getIngressEventList()).size(), 1u);
    EXPECT_EQ(async::waitFor(clients.getIngressEventDetail("ev1"))["source"], "s");
    // The space and the slash are escaped, so "c 1/2" goes out as c%201%2F2 and stays a single
    // path segment. The fake records the decoded id, which shows that nothing is lost on the way.
    async::waitFor(clients.declineConversation("c 1/2"));
    EXPECT_EQ(host.last().path, "/v1/chat/conversations/c%201%2F2/decline");
    EXPECT_EQ(fake.requestAnswers.back(),
              (std::pair<std::string, std::string>{"c 1/2", "decline"}));
    // The reply's sign_in_url is returned as a parsed address, so its host can be read directly.
    EXPECT_EQ(async::waitFor(clients.startAccountBindingSignIn()).host, "accounts.example");
}

TEST_F(ClientsApiTest, IdsGoOutAsOneSegmentAndDotSegmentsMakeNoRequest) {
    // Unescaped, the slash would add a path segment and the question mark would start a query. The
    // fake knows no such enrollment, hence the 404, but the request did go out and its decoded id
    // is checked below.
    EXPECT_EQ(failure<ChatApiException>(clients.revokeEnrollment("e/1?x")).status(), 404);
    EXPECT_EQ(host.last().path, "/v1/endpoints/enrollments/e%2F1%3Fx");
    ASSERT_EQ(fake.revocations.size(), 1u);
    EXPECT_EQ(fake.revocations[0].enrollmentId, "e/1?x");
    EXPECT_EQ(fake.revocations[0].bearer, "Bearer tok");
    // Empties the record so that the final check counts only what the refused ids might send.
    host.clearRequests();
    // Dot segments are removed when a path is normalised, so ".." would address the parent
    // resource. Escaping does not help, because %2E is equivalent to a dot, and an empty id would
    // leave no segment at all. Such ids are therefore refused before a request is made.
    for (const char* bad : {"", ".", ".."}) {
        SCOPED_TRACE(bad);
        failure<net::InvalidPathSegment>(clients.revokeEnrollment(bad));
        failure<net::InvalidPathSegment>(clients.offerAccountBinding(bad));
        failure<net::InvalidPathSegment>(clients.acceptConversation(bad));
        failure<net::InvalidPathSegment>(clients.getIngressEventDetail(bad));
    }
    EXPECT_TRUE(host.requests().empty());
}

TEST_F(ClientsApiTest, AnOperatorThatCannotMintForOthersYetSaysSo) {
    // Makes the fake refuse codes that are minted for a named principal, as the call below asks
    // for.
    fake.refuseNamedMint = true;
    EXPECT_THROW(async::waitFor(clients.mintPairingCodeFor("p2", true)),
                 PairingCodeEscalationException);
    EXPECT_EQ(std::string(PairingCodeEscalationException().what()),
              "PairingCodeEscalationException");
    // A 403 by itself is no escalation. Another code, a code that is no text, an error that is a
    // bare string instead of an object, and a body that is not JSON all have to fail as something
    // else.
    for (const char* body : {R"({"error":{"code":"forbidden"}})", R"({"error":{"code":5}})",
                             R"({"error":"pairing_code_escalation"})", "not json"}) {
        SCOPED_TRACE(body);
        host.on("POST", "/v1/endpoints/pairing-codes", Reply::bytes(403, body));
        try {
            async::waitFor(clients.mintPairingCodeFor("p2", true));
            // ADD_FAILURE records the failure without throwing, so the handlers below do not
            // swallow it and the loop goes on with the next body.
            ADD_FAILURE() << "did not fail";
        } catch (const PairingCodeEscalationException&) {
            ADD_FAILURE() << "taken for an escalation";
        } catch (const std::exception&) {
        }
    }
}

TEST_F(ClientsApiTest, SuccessBodiesItsReadersRejectFailWithAFormatError) {
    // A complete enrollment, placed ahead of a broken one below. It shows that a single bad entry
    // fails the whole list and is not skipped, unlike a bad event in a stream.
    const std::string good =
        R"({"id":"e1","device_label":"L","role":"human_held","key_custody":"client_held",)"
        R"("transport_profile":"qr","created_at":"t"})";
    struct Case {
        const char* what;
        const char* method;
        const char* pattern;
        int status;
        std::string body;
        // Held as a function and not as a future, so the call starts after the override with its
        // bad body is in place.
        std::function<async::Future<void>()> call;
    };
    // The statuses are those the calls accept, so the failure has to come from reading the body.
    // The last case differs: the status is 500 and the error body itself is malformed, which gives
    // a format error as well. An expiry of "soon" fails although it is text, because it must be a
    // date.
    const std::vector<Case> cases = {
        {"enrollments without their list", "GET", "/v1/endpoints/enrollments", 200, "{}",
         [&] { return asVoid(clients.listEnrollments()); }},
        {"one bad enrollment fails the list", "GET", "/v1/endpoints/enrollments", 200,
         R"({"enrollments":[)" + good + R"(,{"id":"e2"}]})",
         [&] { return asVoid(clients.listEnrollments()); }},
        {"an enrollment label that is no text", "GET", "/v1/endpoints/enrollments", 200,
         R"({"enrollments":[{"id":"e1","device_label":5}]})",
         [&] { return asVoid(clients.listEnrollments()); }},
        {"a code whose expiry is no date", "POST", "/v1/endpoints/pairing-codes", 201,
         R"({"pair_uri":"velmarin-chat://pair?a=x","code":"K","expires_at":"soon"})",
         [&] { return asVoid(clients.mintPairingCodeFor("p", false)); }},
        {"a sub-user list with an entry that is no object", "GET", "/v1/admin/sub-users", 200,
         "[1]", [&] { return asVoid(clients.listSubUsers()); }},
        {"a new member without an id", "POST", "/v1/admin/sub-users", 201, "{}",
         [&] { return asVoid(clients.createMember("Kim")); }},
        {"a sign-in answer without its URL", "POST", "/v1/me/account-binding/sign-in", 200,
         R"({"sign_in_url":7})", [&] { return asVoid(clients.startAccountBindingSignIn()); }},
        {"a publication whose flag is text", "GET", "/v1/me/publication", 200,
         R"({"published":"yes"})", [&] { return asVoid(clients.getPublication()); }},
        {"an ingress list of numbers", "GET", "/ingest/v1/events/list", 200, "[1,2]",
         [&] { return asVoid(clients.getIngressEventList()); }},
        {"a configuration that is a list", "GET", "/v1/chat/clients/config", 200, "[]",
         [&] { return asVoid(clients.getConfig()); }},
        {"an error message that is no text", "GET", "/v1/chat/clients/me", 500,
         R"({"error":{"message":[]}})", [&] { return asVoid(clients.getMe()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases that share a route replace one another's override, so each call meets its own
        // body.
        host.on(c.method, c.pattern, Reply::bytes(c.status, c.body));
        expectFormatError(c.call());
    }
}

TEST(ClientsRecords, ReadTheirMembersWithTheirDefaults) {
    // last_seen_at is present but null. The record keeps that apart from a missing key:
    // lastSeenKeyPresent is true while lastSeenAt is empty. The device class is missing and
    // defaults to human.
    const auto e = Enrollment::fromJson(jsonOf(
        R"({"id":"e1","device_label":"L","role":"human_held","key_custody":"client_held",)"
        R"("transport_profile":"qr","created_at":"t","last_seen_at":null,"device_id":"d"})"));
    EXPECT_EQ(e.deviceClass, "human");
    EXPECT_TRUE(e.isHuman());
    EXPECT_TRUE(e.lastSeenKeyPresent);
    EXPECT_EQ(e.lastSeenAt, std::nullopt);
    EXPECT_EQ(e.delegationOnly, std::nullopt);
    auto agent = e;
    // Only the class changes here and the role stays human_held, so isHuman() goes by the class
    // and not by the role.
    agent.deviceClass = "agent";
    EXPECT_FALSE(agent.isHuman());
    // harness may be left out, as in the record above, but when it is there with the wrong type
    // the whole record is refused.
    EXPECT_THROW(
        Enrollment::fromJson(jsonOf(R"({"id":"e1","device_label":"L","role":"r","key_custody":"k",)"
                                    R"("transport_profile":"qr","created_at":"t","harness":3})")),
        jsonkit::TypeError);

    // Only a JSON true sets these flags: the text "true" reads as false and raises no error. A
    // text field such as expires_at is stricter and throws on a number. The flag of a publication
    // is strict too, as the "yes" case above shows.
    const auto binding =
        AccountBindingState::fromJson(jsonOf(R"({"offered":"true","sign_in_bound":true})"));
    EXPECT_FALSE(binding.offered);
    EXPECT_TRUE(binding.signInBound);
    EXPECT_THROW(AccountBindingState::fromJson(jsonOf(R"({"expires_at":1})")), jsonkit::TypeError);

    // An empty object is a valid publication with both flags off and no avatar address.
    const auto none = OwnPublication::fromJson(Value::object());
    EXPECT_FALSE(none.published);
    EXPECT_FALSE(none.blocked);
    EXPECT_EQ(none.avatarUrl, std::nullopt);

    // The number 1 does not count as true for the bound flag.
    const auto u = SubUser::fromJson(jsonOf(
        R"({"id":"u1","display_name":"Kim","created_at":"t","sign_in_bound":1,"revoked_at":"r"})"));
    EXPECT_FALSE(u.signInBound);
    EXPECT_EQ(u.revokedAt, "r");
    // created_at is missing and is required, so there is no default to fall back on.
    EXPECT_THROW(SubUser::fromJson(jsonOf(R"({"id":"u1","display_name":"Kim"})")),
                 jsonkit::TypeError);
}

TEST(ClientFeatures, EachSwitchFallsBackOnItsOwn) {
    // Holds no configuration at all, the state a reader has to cope with when none could be
    // obtained.
    const ClientConfig failed;
    const ClientConfig noFeatures = jsonOf("{}");
    const ClientConfig textFeatures = jsonOf(R"({"features":"all"})");
    const ClientConfig on =
        jsonOf(R"({"features":{"mls_v2_cutover":true,"group_conversations":true,"person_mls":true,)"
               R"("delivery_quiet":true,"location_enabled":true,"ptt_enabled":true,)"
               R"("group_sequencer":{"fqdn":"seq.example","kid":"k1"},)"
               R"("location_sharing_level":"live","location_track_heartbeat_seconds":3600}})");
    // Each member is off in its own way: text or a number for a flag, null, a sequencer without
    // its kid, a level in the wrong case and a heartbeat just under its minimum. Reading one of
    // them must not disturb the others.
    const ClientConfig odd =
        jsonOf(R"({"features":{"mls_v2_cutover":"true","group_conversations":1,"person_mls":null,)"
               R"("group_sequencer":{"fqdn":"seq.example"},"location_sharing_level":"LIVE",)"
               R"("location_track_heartbeat_seconds":59.9,"ptt_enabled":false}})");
    using Reader = std::function<bool(const ClientConfig&)>;
    const std::vector<std::pair<const char*, Reader>> switches = {
        {"mls_v2_cutover", mlsV2Cutover},      {"group_conversations", groupConversationsEnabled},
        {"person_mls", personMlsEnabled},      {"delivery_quiet", deliveryQuiet},
        {"location_enabled", locationEnabled}, {"ptt_enabled", pttEnabled},
    };
    for (const auto& [name, read] : switches) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(read(on));
        // Four ways to have no usable switch: no configuration, no features, features that are no
        // object, and members that are absent, false or of another type. The readers answer false
        // to all of them and do not throw.
        for (const auto* config : {&failed, &noFeatures, &textFeatures, &odd})
            EXPECT_FALSE(read(*config));
    }
    EXPECT_EQ(groupSequencer(on)->kid, "k1");
    // A sequencer object that lacks its kid is an error, whereas a missing sequencer or one that
    // is no object counts as none. Half a description is not quietly treated as absent.
    EXPECT_THROW(groupSequencer(odd), jsonkit::TypeError);
    EXPECT_EQ(groupSequencer(noFeatures), std::nullopt);
    EXPECT_EQ(groupSequencer(jsonOf(R"({"features":{"group_sequencer":"seq.example"}})")),
              std::nullopt);
    EXPECT_EQ(locationSharingLevel(on), LocationSharingLevel::live);
    // The level is matched by exact case, so "LIVE" is unknown and falls back to off, the same as
    // having no configuration.
    EXPECT_EQ(locationSharingLevel(odd), LocationSharingLevel::off);
    EXPECT_EQ(locationSharingLevel(failed), LocationSharingLevel::off);
    EXPECT_EQ(locationTrackHeartbeat(on), std::chrono::seconds(3600));
    // Values outside 60 to 3600 and values that are no number give the default of 600 and are not
    // clamped: 3601 becomes 600, not 3600, and 59.9 is not rounded up to 60. 1e400 is beyond the
    // range of a double.
    for (const char* seconds : {"59.9", "3601", "\"600\"", "-1", "1e400"}) {
        SCOPED_TRACE(seconds);
        auto text =
            std::string(R"({"features":{"location_track_heartbeat_seconds":)") + seconds + "}}";
        auto parsed = jsonkit::parse(text);
        // Should the parser refuse the text itself, the configuration stays empty, and the same
        // default is expected of it.
        const ClientConfig config = parsed ? parsed : std::nullopt;
        EXPECT_EQ(locationTrackHeartbeat(config), std::chrono::seconds(600));
    }
    // The lower bound is included, as 3600 above shows for the upper one.
    EXPECT_EQ(
        locationTrackHeartbeat(jsonOf(R"({"features":{"location_track_heartbeat_seconds":60}})")),
        std::chrono::seconds(60));
}
