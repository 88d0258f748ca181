// The account server's clients (enrollment tokens, the account itself) and
// "/v1/me" on the operator host.
#include <gtest/gtest.h>

#include "app/data/api/account_api.h"
#include "app/data/api/enrollment_api.h"
#include "app/data/api/hub_enrollment_api.h"
#include "app/data/api/me_api.h"
#include "app/data/api/tests/endpoints_fixture.h"
#include "app/services/mls/tests/log_lines.h"

using namespace velmarin;
using namespace velmarin::data;
using namespace velmarin::data::testing;
using test::Reply;
using namespace std::chrono_literals;

namespace {

struct AccountApisTest : EndpointsFixture {
    net::Url accountUrl = *net::Url::parse(account.baseUrl() + "/issuer/path");
    HubEnrollmentApi hub{accountUrl, clock};

    AccountApisTest() { account.state.own("ann.test", host.baseUrl()); }
};

}  // namespace

TEST_F(AccountApisTest, AnEnrollmentTokenEnrollsThisDevice) {
    const auto minted =
        async::waitFor(hub.requestEnrollmentToken("acct-access-1", "ann.test", hostUrl().host()));
    const auto& r = account.host.last();
    EXPECT_EQ(r.path, "/v1/enrollment-tokens");
    EXPECT_EQ(*r.header("Authorization"), "Bearer acct-access-1");
    EXPECT_EQ(*r.header("Content-Type"), "application/json");
    EXPECT_EQ(*r.header("Accept"), "application/json");
    EXPECT_EQ(memberNames(r.json()), (std::vector<std::string>{"velmarin", "operator_fqdn"}));
    EXPECT_EQ(r.json()["operator_fqdn"], "127.0.0.1");

    EnrollmentApi enrollment({mem, clock});
    const auto session = async::waitFor(
        enrollment.enroll("ann.test", HubTokenCredential{minted.token}, "Laptop", hostUrl()));
    EXPECT_EQ(session.velmarin, "ann.test");
    // A token is good for one enrollment.
    const auto replayed = failure<EnrollFailure>(
        enrollment.enroll("ann.test", HubTokenCredential{minted.token}, "Laptop", hostUrl()));
    EXPECT_EQ(enrollFailureMessage(replayed), "This link has already been used — try again.");
}

TEST_F(AccountApisTest, ARefusedTokenCarriesTheTopLevelCode) {
    struct Case {
        int status;
        const char* body;
        std::optional<std::string> code;
        const char* text;
    };
    const Case cases[] = {
        {403, R"({"error":"velmarin_not_owned"})", "velmarin_not_owned",
         "HubEnrollmentException(403): velmarin_not_owned"},
        {403, R"({"error":{"code":"velmarin_not_owned"}})", std::nullopt,
         "HubEnrollmentException(403)"},
        {400, R"({"code":"bad_velmarin","error":"velmarin_not_owned"})", "bad_velmarin",
         "HubEnrollmentException(400): bad_velmarin"},
        {400, R"({"code":5,"error":"e"})", "e", "HubEnrollmentException(400): e"},
        {502, "<html>", std::nullopt, "HubEnrollmentException(502)"},
        {200, R"({"token":"t","expires_at":"2026-01-01T00:05:00Z"})", std::nullopt,
         "HubEnrollmentException(200)"},
    };
    for (const auto& c : cases) {
        account.host.on("POST", "/v1/enrollment-tokens", Reply::bytes(c.status, c.body));
        const auto e = failure<HubEnrollmentException>(
            hub.requestEnrollmentToken("acct-access-1", "ann.test", "op"));
        EXPECT_EQ(e.status(), c.status);
        EXPECT_EQ(e.code(), c.code) << c.body;
        EXPECT_STREQ(e.what(), c.text);
    }
    // Through the fake: a Velmarin the account does not own.
    installAccountServer(account.host);
    EXPECT_EQ(failure<HubEnrollmentException>(
                  hub.requestEnrollmentToken("acct-access-1", "bob.test", "op"))
                  .code(),
              "velmarin_not_owned");

    // A 201 that does not read is a format error; no answer stays what it is.
    for (const char* body : {R"({"token":"t"})", R"({"token":"t","expires_at":"soon"})"}) {
        account.host.on("POST", "/v1/enrollment-tokens", Reply::bytes(201, body));
        EXPECT_TRUE(failsToRead(hub.requestEnrollmentToken("acct-access-1", "ann.test", "op")))
            << body;
    }
    account.host.on("POST", "/v1/enrollment-tokens", Reply::close());
    failure<net::HttpError>(hub.requestEnrollmentToken("acct-access-1", "ann.test", "op"));
}

TEST_F(AccountApisTest, ThePrincipalIsTheIdOrNoneAndNeverAFailure) {
    crypto::testing::LogLines logs{"velmarin.me"};
    const auto enrolled = endpoints.addEnrollment("ann.test", "Laptop");
    MeApi me(hostUrl("/p"), enrolled.token, clock);
    EXPECT_EQ(async::waitFor(me.principalId()), enrolled.principalId);
    EXPECT_EQ(host.last().path, "/v1/me");
    EXPECT_EQ(*host.last().header("Authorization"), "Bearer " + enrolled.token);

    MeApi stranger(hostUrl(), "wrong", clock);
    EXPECT_EQ(async::waitFor(stranger.principalId()), std::nullopt);
    host.on("GET", "/v1/me", Reply::json(200, jsonOf("{}")));
    EXPECT_EQ(async::waitFor(me.principalId()), std::nullopt);
    host.on("GET", "/v1/me", Reply::bytes(200, "[]"));
    EXPECT_EQ(async::waitFor(me.principalId()), std::nullopt);
    MeApi unreachable(closedUrl(), "t", clock);
    EXPECT_EQ(async::waitFor(unreachable.principalId()), std::nullopt);

    ASSERT_EQ(logs.lines.size(), 5u);
    EXPECT_EQ(logs.lines[0].text, "principal resolved: " + enrolled.principalId);
    EXPECT_EQ(logs.lines[1].text, "/v1/me returned 401; sender attribution falls back to role");
    EXPECT_EQ(logs.lines[2].text, "principal resolved: <no id in response>");
    EXPECT_EQ(logs.lines[3].text,
              "/v1/me failed: the answer is not an object; sender attribution falls back to role");
    EXPECT_EQ(logs.lines[4].text.rfind("/v1/me failed: ", 0), 0u);
    EXPECT_EQ(logs.count(enrolled.token), 0);
}

TEST_F(AccountApisTest, TheProfileComesFromBothRequestsSentTogether) {
    AccountApi api(std::make_shared<FixedTokenAccountClient>(accountUrl, "acct-access-1", clock),
                   clock);
    // Both answers wait on the clock: they are asked for before either comes.
    const auto info = jsonOf(R"({"sub":"acct-ann","picture":"https://cdn.test/u/avatars/av1/x"})");
    account.host.on("GET", "/userinfo", Reply::after(1s, Reply::json(200, info)));
    account.host.on("GET", "/me/velmarins",
                    Reply::after(1s, Reply::json(200, jsonOf(R"({"velmarins":[
        {"velmarin":"ann.test","enrolled_at":"2026-01-01T00:00:00Z"},
        {"velmarin":"cy.test","operator_base_url":"https://op.cy","enrolled_at":"2026-01-02T00:00:00Z"}]})"))));
    auto fetching = api.getMe();
    ASSERT_TRUE(test::spinUntil([&] { return account.host.requests().size() == 2; }));
    EXPECT_FALSE(fetching.isReady());
    clock->advance(1s);
    const models::AccountProfile profile = async::waitFor(fetching);
    EXPECT_EQ(profile.userId, "acct-ann");
    EXPECT_EQ(profile.email, "");
    EXPECT_EQ(profile.displayName, std::nullopt);
    EXPECT_EQ(profile.avatarId, "av1");
    ASSERT_EQ(profile.velmarins.size(), 2u);
    EXPECT_EQ(profile.velmarins[0].resolvedOperatorBaseUrl(), "https://ann.test");
    EXPECT_EQ(profile.velmarins[1].operatorBaseUrl, "https://op.cy");
    EXPECT_EQ(profile.fetchedAt.unixMicros(), (1767225600LL + 1) * 1000000);
    EXPECT_TRUE(profile.fetchedAt.isUtc());
    for (const auto& r : account.host.requests())
        EXPECT_EQ(*r.header("Authorization"), "Bearer acct-access-1");

    // The fake's own answers; then no "velmarins" owns none.
    installAccountServer(account.host);
    EXPECT_EQ(async::waitFor(api.getMe()).email, "ann@example.test");
    account.host.on("GET", "/me/velmarins", Reply::json(200, jsonOf("{}")));
    EXPECT_TRUE(async::waitFor(api.getMe()).velmarins.empty());
}

TEST_F(AccountApisTest, AProfileThatDoesNotReadFailsTheFetch) {
    AccountApi api(std::make_shared<FixedTokenAccountClient>(accountUrl, "acct-access-1", clock),
                   clock);
    const auto fails = [&](const char* info, const char* velmarins) {
        account.host.on("GET", "/userinfo", Reply::bytes(200, info));
        account.host.on("GET", "/me/velmarins", Reply::bytes(200, velmarins));
        return failsToRead(api.getMe());
    };
    const char* owned = R"({"velmarins":[]})";
    EXPECT_TRUE(fails(R"({"email":"a@b"})", owned));
    EXPECT_TRUE(fails(R"({"sub":"s","email":5})", owned));
    EXPECT_TRUE(fails(R"({"sub":"s","picture":5})", owned));
    EXPECT_TRUE(fails("[]", owned));
    EXPECT_TRUE(fails(R"({"sub":"s"})", R"({"velmarins":[{"velmarin":"v"}]})"));
    EXPECT_TRUE(fails(R"({"sub":"s"})", R"({"velmarins":{}})"));
    EXPECT_TRUE(fails(R"({"sub":"s"})", "nope"));

    // A refused request fails with the client's error and its status.
    account.host.on("GET", "/me/velmarins", Reply::status(503));
    EXPECT_EQ(failure<AccountClientError>(api.getMe()).status(), 503);
    AccountApi stranger(std::make_shared<FixedTokenAccountClient>(accountUrl, "nope", clock),
                        clock);
    installAccountServer(account.host);
    EXPECT_EQ(failure<AccountClientError>(stranger.getMe()).status(), 401);
}

TEST_F(AccountApisTest, DeletingTheAccountCarriesTheStatusOfARefusal) {
    AccountApi api(std::make_shared<FixedTokenAccountClient>(accountUrl, "acct-access-1", clock),
                   clock);
    async::waitFor(api.deleteAccount());
    EXPECT_TRUE(account.state.deleted);
    EXPECT_EQ(account.host.last().method, "DELETE");
    EXPECT_EQ(account.host.last().path, "/me/account");

    account.host.on("DELETE", "/me/account", Reply::status(500));
    EXPECT_STREQ(failure<DeleteAccountException>(api.deleteAccount()).what(),
                 "DeleteAccountException(500)");
    account.host.on("DELETE", "/me/account", Reply::close());
    const auto unanswered = failure<DeleteAccountException>(api.deleteAccount());
    EXPECT_EQ(unanswered.status(), std::nullopt);
    EXPECT_STREQ(unanswered.what(), "DeleteAccountException(null)");
}

TEST(AvatarIdFromPicture, TakesTheSegmentAfterAvatars) {
    const std::pair<const char*, std::optional<std::string>> rows[] = {
        {"https://cdn.test/u/avatars/abc", "abc"},
        {"https://cdn.test/avatars/abc/256.webp", "abc"},
        {"https://cdn.test/x/avatars/a%20b/c", "a b"},
        {"/u/avatars/abc", "abc"},
        {"https://cdn.test/avatars/abc", std::nullopt},
        {"https://cdn.test/u/v/avatars", std::nullopt},
        {"https://cdn.test/u/v/w", std::nullopt},
        {"https://cdn.test/avatars/x/avatars/y", "x"},
        {"http://[bad/u/avatars/abc", std::nullopt},
        // A dot segment names no avatar (it could not be a path segment again).
        {"https://cdn.test/u/avatars/../x", std::nullopt},
        {"https://cdn.test/u/avatars/%2e%2E/x", std::nullopt},
        {"https://cdn.test/u/avatars/./x", std::nullopt},
        {"https://cdn.test/u/avatars//x", std::nullopt},
    };
    for (const auto& [picture, id] : rows)
        EXPECT_EQ(avatarIdFromPicture(std::string(picture)), id) << picture;
    EXPECT_EQ(avatarIdFromPicture(std::nullopt), std::nullopt);
}
