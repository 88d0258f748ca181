// The identity entries of the state container against the account server
// fake: a browser sign-in that ends with the profile on screen and in the
// account database, the authenticated client's refresh-and-retry, and the
// account state following sign-outs and refusals.
#include <gtest/gtest.h>

#include "app/data/account/account_repository.h"
#include "app/data/local/tests/store_fixture.h"
#include "app/providers/database_providers.h"
#include "app/providers/identity_providers.h"
#include "app/providers/preferences.h"
#include "app/providers/version_providers.h"
#include "app/services/identity/tests/identity_fixture.h"

using namespace velmarin;
using namespace velmarin::identity;
using namespace velmarin::identity::testing;
using test::Reply;
using namespace std::chrono_literals;

namespace {

// Joins the identity fixture with local stores and a provider container built over both. The
// fixture is a base and `stores` is declared before `c`, so what the overrides refer to exists
// before the container does.
struct AccountStateTest : IdentityFixture, ::testing::Test {
    data::testing::StoreFixture stores;
    std::unique_ptr<state::ProviderContainer> c =
        std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
            providers::oidcConfigProvider.overrideWithValue(config()),
            providers::secureStorageProvider.overrideWithValue(keyring),
            startup::appClockProvider.overrideWithValue(clock),
            providers::uriLauncherProvider.overrideWithValue(browser->launcher()),
            providers::accountRepositoryProvider.overrideWith([this](state::Ref&) {
                return std::make_shared<data::AccountRepository>(stores.environment());
            }),
        });

    AccountStateTest() { server.own("ann.test", "https://op.example.test"); }
    // The container goes first, while the stores and the fixture its providers use still exist.
    ~AccountStateTest() override { c.reset(); }

    std::shared_ptr<IdentityService> service() {
        return c->read(providers::identityServiceProvider);
    }
    std::shared_ptr<HubClient> client() { return c->read(providers::hubClientProvider); }
    // What the entry holds now, once its build finished.
    providers::AccountValue profileNow() {
        (void)wait(c->read(providers::accountProvider.future()));
        // Two kinds of absence meet here: a null pointer means the entry holds no value, an empty
        // optional means it holds "no profile". Both come back as none, and an error is thrown
        // again so that the test fails.
        const auto value = c->read(providers::accountProvider);
        if (value.hasError()) std::rethrow_exception(value.error());
        return value.valueOrNull() != nullptr ? *value.valueOrNull() : std::nullopt;
    }
    bool needsReauth() { return c->read(providers::needsReauthProvider); }
    // Opens a repository of its own on the same environment, so it sees what was really stored and
    // not what the container remembers.
    std::optional<models::AccountProfile> cached() {
        auto repo = std::make_shared<data::AccountRepository>(stores.environment());
        auto profile = async::waitFor(repo->loadProfile());
        async::waitFor(repo->close());
        return profile;
    }
    // Closes its repository before returning, so the container's own one opens afterwards on
    // finished data.
    void cacheProfile(std::string email) {
        models::AccountProfile profile;
        profile.userId = "acct-ann";
        profile.email = std::move(email);
        auto repo = std::make_shared<data::AccountRepository>(stores.environment());
        async::waitFor(repo->saveProfile(profile));
        async::waitFor(repo->close());
    }
    // Writes through a separate TokenStore on the shared keyring. The tests call it before they
    // first touch the service, so that the service starts with a stored session.
    void storeSession(async::Duration expiresIn = 1h) {
        async::waitFor(TokenStore(keyring).write(grantedSession(expiresIn)));
    }
    std::size_t count(const char* method, const char* path) const {
        return account.host.requests(method, path).size();
    }
    // The status of the AccountClientError `f` fails with.
    std::optional<int> failedStatus(const async::Future<net::HttpResponse>& f) {
        try {
            wait(f);
        } catch (const data::AccountClientError& e) {
            return e.status();
        }
        // An answer is itself a failure; the none returned then also differs from any status the
        // caller expects.
        ADD_FAILURE() << "answered";
        return std::nullopt;
    }
};

}  // namespace

TEST_F(AccountStateTest, ABrowserSignInShowsAndCachesTheProfile) {
    EXPECT_EQ(profileNow(), std::nullopt);
    // Building the entry while signed out must not contact the account server.
    EXPECT_TRUE(account.host.requests().empty());

    const auto session = wait(service()->signIn());
    EXPECT_EQ(service()->state(), AccountSessionState::authenticated);
    EXPECT_EQ(keyring->entries().at("velmarin_accounts.v1"),
              R"({"active":"acct-ann","accounts":["acct-ann"]})");
    EXPECT_EQ(keyring->entries().at("velmarin_account_session.acct-ann"),
              encodeAccountSession(session));

    // The end of signIn does not promise that the profile has arrived, so this polls the entry.
    // Both levels are checked, because a present but empty value still means signed out.
    ASSERT_TRUE(test::spinUntil([&] {
        const auto value = c->read(providers::accountProvider);
        return value.valueOrNull() != nullptr && value.valueOrNull()->has_value();
    }));
    const auto profile = *profileNow();
    EXPECT_EQ(profile.userId, "acct-ann");
    EXPECT_EQ(profile.email, "ann@example.test");
    ASSERT_EQ(profile.velmarins.size(), 1u);
    EXPECT_EQ(profile.velmarins[0].velmarin, "ann.test");
    // The latest request must carry the access token of the session just granted.
    EXPECT_EQ(*account.host.requests("GET", "/me/velmarins").back().header("Authorization"),
              "Bearer " + session.tokens.accessToken);
    ASSERT_TRUE(cached());
    EXPECT_EQ(cached()->email, "ann@example.test");

    // Signing out empties the entry and the cache, and revokes the token.
    wait(service()->signOut());
    EXPECT_EQ(profileNow(), std::nullopt);
    // The cache is emptied separately from the sign-out future, hence the polling.
    ASSERT_TRUE(test::spinUntil([&] { return !cached(); }));
    // It is the refresh token that is revoked, once, and not the access token.
    EXPECT_EQ(server.revoked, std::vector<std::string>{session.tokens.refreshToken});
    EXPECT_TRUE(keyring->entries().empty());
}

TEST_F(AccountStateTest, SignedOutRequestsAreCancelledUnsent) {
    wait(service()->initialize());
    try {
        wait(client()->send(net::Method::GET, net::Path("/userinfo")));
        ADD_FAILURE() << "sent";
    } catch (const HubRequestCancelled& e) {
        // The cancellation wraps its reason, so the cause is rethrown to check its type.
        EXPECT_THROW(std::rethrow_exception(e.cause()), NotAuthenticated);
    }
    EXPECT_TRUE(account.host.requests().empty());
}

TEST_F(AccountStateTest, A401BringsOneRefreshAndOneRetry) {
    storeSession();
    wait(service()->initialize());
    // Copied now because the refresh replaces the server's current token; the two attempts are
    // told apart by it below.
    const std::string first = server.accessToken;
    int answered = 0;
    account.host.on("GET", "/userinfo", [&](const test::HandlerRequest&) {
        // Only the first request is refused, so the 200 can come only from the retry.
        return ++answered == 1 ? Reply::status(401) : Reply::json(200, server.userInfo);
    });
    const auto answer = wait(client()->send(net::Method::GET, net::Path("/userinfo")));
    EXPECT_EQ(answer.status, 200);
    const auto sent = account.host.requests("GET", "/userinfo");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(*sent[0].header("Authorization"), "Bearer " + first);
    EXPECT_EQ(*sent[1].header("Authorization"), "Bearer " + server.accessToken);
    EXPECT_NE(first, server.accessToken);
    EXPECT_EQ(count("POST", "/token"), 1u);
    // The marker stays in memory.
    for (const auto& r : sent) {
        for (const auto& [name, value] : r.headers)
            EXPECT_EQ(name.find("velmarin"), std::string::npos) << name;
    }

    // A second 401 reaches the caller; no third attempt.
    account.host.on("GET", "/userinfo", Reply::status(401));
    EXPECT_EQ(failedStatus(client()->send(net::Method::GET, net::Path("/userinfo"))), 401);
    // Two requests from the first call and two from this one make 4; each call refreshed once,
    // which makes 2 token requests.
    EXPECT_EQ(count("GET", "/userinfo"), 4u);
    EXPECT_EQ(count("POST", "/token"), 2u);

    // 403 and 500 pass unchanged, without a refresh.
    for (int status : {403, 500}) {
        account.host.on("GET", "/userinfo", Reply::status(status));
        EXPECT_EQ(failedStatus(client()->send(net::Method::GET, net::Path("/userinfo"))), status);
    }
    // Each of the two statuses adds a single request, 4 + 2 = 6, and the token count stays at 2.
    EXPECT_EQ(count("GET", "/userinfo"), 6u);
    EXPECT_EQ(count("POST", "/token"), 2u);
}

TEST_F(AccountStateTest, ARefusedRefreshReturnsThe401AndAsksForASignIn) {
    storeSession();
    // Loads the profile while the session still works, so there is something to keep once the
    // refresh is refused.
    ASSERT_TRUE(profileNow());
    EXPECT_FALSE(needsReauth());

    // With no refresh token known to the server, the refresh that follows the 401 is refused, and
    // the caller gets the original 401 rather than a refresh error.
    server.refreshTokens.clear();
    account.host.on("GET", "/userinfo", Reply::status(401));
    EXPECT_EQ(failedStatus(client()->send(net::Method::GET, net::Path("/userinfo"))), 401);
    EXPECT_EQ(service()->state(), AccountSessionState::needsReauth);
    EXPECT_TRUE(needsReauth());
    // The profile shown so far stays.
    ASSERT_TRUE(profileNow());
    EXPECT_EQ(profileNow()->email, "ann@example.test");
    // The stored session is dropped although the profile stays on screen.
    EXPECT_FALSE(keyring->contains("velmarin_account_session.acct-ann"));

    // Signing in again clears the flag.
    test::installAccountServer(account.host);
    wait(service()->signInFresh());
    EXPECT_FALSE(needsReauth());
}

TEST_F(AccountStateTest, TheCachedProfileOutlivesAnUnreachableServer) {
    storeSession();
    cacheProfile("cached@example.test");
    // The connection breaks without any HTTP status, so this is an unreachable server and not a
    // refusal.
    account.host.on("GET", "/userinfo", Reply::reset());
    EXPECT_EQ(profileNow()->email, "cached@example.test");
    // The cached profile is returned without waiting for the server; this makes sure the
    // background fetch was really tried before its effect is judged.
    ASSERT_TRUE(test::spinUntil([&] { return count("GET", "/userinfo") == 1; }));
    // The predicate never holds, so this simply spins up to its limit and gives the failed fetch
    // time to reach the entry. Without it the checks below could pass too early.
    test::spinUntil([] { return false; }, 50);
    const auto held = c->read(providers::accountProvider);
    EXPECT_FALSE(held.hasError());
    ASSERT_TRUE(held.valueOrNull() && held.valueOrNull()->has_value());
    EXPECT_EQ((*held.valueOrNull())->email, "cached@example.test");
}

TEST_F(AccountStateTest, ABackgroundFetchAnsweredAfterSignOutChangesNothing) {
    storeSession();
    cacheProfile("cached@example.test");
    account.host.on("GET", "/userinfo", Reply::hang());
    EXPECT_EQ(profileNow()->email, "cached@example.test");
    // The fetch must be hanging at the server before the sign-out, otherwise no late answer would
    // exist to test.
    ASSERT_TRUE(test::spinUntil([&] { return account.host.hungCount() == 1; }));
    wait(service()->signOut());
    EXPECT_EQ(profileNow(), std::nullopt);
    // The answer is a valid profile, so only the sign-out in between can be the reason for
    // ignoring it.
    account.host.release(Reply::json(200, server.userInfo));
    test::spinUntil([] { return false; }, 50);
    EXPECT_EQ(profileNow(), std::nullopt);
    // The late answer must not write the profile back into the emptied cache either.
    EXPECT_FALSE(cached());
}
