// The identity service on a fake clock against the account server fake:
// expiry, the single-flight refresh, refusal, the retry schedule, sign-out
// and results that come back late.
#include "app/services/identity/identity_service.h"

#include <gtest/gtest.h>

#include "app/services/identity/tests/identity_fixture.h"

using namespace velmarin;
using namespace velmarin::identity;
using namespace velmarin::identity::testing;
using State = AccountSessionState;
using test::Reply;
using namespace std::chrono_literals;

namespace {

// The store is declared before the service that uses it, and `states` before the subscription that
// writes to it. Both orders matter when the members are built and destroyed.
struct IdentityServiceTest : IdentityFixture, ::testing::Test {
    std::shared_ptr<TokenStore> store = std::make_shared<TokenStore>(keyring);
    std::shared_ptr<IdentityService> service = IdentityService::create(
        {std::make_shared<HubAuthApi>(issuer(), clock), nullptr, config(), driver(), store, clock});
    std::vector<State> states;
    async::Subscription subscription =
        service->stateStream().listen([this](const State& s) { states.push_back(s); });

    // Disposes in the destructor body, while `states` and the other members still exist.
    ~IdentityServiceTest() override { async::waitFor(service->dispose()); }

    // Stores `session` and starts the service on it.
    void startWith(const models::AccountSession& session) {
        // The session has to be in the store before initialize(), which picks it up from there.
        // Clearing `states` afterwards leaves a test with just the changes that follow the start.
        async::waitFor(store->write(session));
        async::waitFor(service->initialize());
        states.clear();
    }
    // Counts refreshes and sign-in exchanges alike, since both post to /token.
    std::size_t tokenRequests() const { return account.host.requests("POST", "/token").size(); }
    std::optional<models::AccountSession> stored() { return async::waitFor(store->read()); }
};

}  // namespace

TEST(RefreshTimers, BackoffAndScheduler) {
    BackoffSchedule backoff;
    std::vector<async::Duration> delays;
    for (int i = 0; i < 7; ++i)
        delays.push_back(backoff.next());
    // The last delay repeats for as long as next() is called without a reset.
    EXPECT_EQ(delays, (std::vector<async::Duration>{250ms, 1s, 5s, 30s, 300s, 300s, 300s}));
    backoff.reset();
    EXPECT_EQ(backoff.next(), 250ms);

    auto clock = std::make_shared<async::FakeClock>();
    RefreshScheduler scheduler(clock);
    int runs = 0;
    // The two callbacks add 1 and 10, so the total shows which of them ran.
    scheduler.schedule(10s, [&] { ++runs; });
    scheduler.schedule(-5s, [&] { runs += 10; });  // replaces the first; runs at once
    // Even an overdue timer waits for the clock, so advancing by nothing is what runs it. The
    // later 20 s pass the first timer's 10 s and show that it was dropped.
    clock->advance(0ms);
    EXPECT_EQ(runs, 10);
    clock->advance(20s);
    EXPECT_EQ(runs, 10);
    scheduler.dispose();
    // After dispose() a new schedule is ignored: nothing is pending and the clock holds no timer.
    scheduler.schedule(1s, [&] { ++runs; });
    EXPECT_FALSE(scheduler.pending());
    EXPECT_EQ(clock->pendingTimers(), 0u);
}

TEST_F(IdentityServiceTest, AStartWithoutASessionMakesNoRequest) {
    async::waitFor(service->initialize());
    EXPECT_EQ(service->state(), State::unauthenticated);
    EXPECT_EQ(states, std::vector<State>{State::unauthenticated});
    EXPECT_THROW(async::waitFor(service->accessToken()), NotAuthenticated);
    EXPECT_FALSE(async::waitFor(service->sharesSignIn()));
    EXPECT_EQ(async::waitFor(service->signInFromSibling()), std::nullopt);
    // With no session there is nothing to revoke, and the empty request list below covers this
    // call too.
    async::waitFor(service->signOut());
    EXPECT_TRUE(account.host.requests().empty());
    EXPECT_TRUE(keyring->entries().empty());
}

// A token is handed out while at least 60 s of its life remain. At exactly 60 s it is still used,
// at 59 s it is refreshed first.
TEST_F(IdentityServiceTest, ATokenSixtySecondsFromExpiryIsUsedThenRefreshed) {
    const auto session = grantedSession(60s);
    startWith(session);
    EXPECT_EQ(service->state(), State::authenticated);
    EXPECT_EQ(wait(service->accessToken()), session.tokens.accessToken);
    EXPECT_EQ(tokenRequests(), 0u);

    // Leaves 59 s. This also fires the proactive run, which was due at 60 - 60 = 0 s;
    // accessToken() joins it, hence the single request.
    clock->advance(1s);
    const std::string fresh = wait(service->accessToken());
    EXPECT_NE(fresh, session.tokens.accessToken);
    EXPECT_EQ(fresh, server.accessToken);
    EXPECT_EQ(tokenRequests(), 1u);
    EXPECT_EQ(states, (std::vector<State>{State::refreshing, State::authenticated}));
    // The refresh answer has no id token: the one held before is kept.
    EXPECT_EQ(stored()->tokens.accessToken, fresh);
    EXPECT_EQ(stored()->idToken, session.idToken);
}

TEST_F(IdentityServiceTest, ConcurrentCallersShareOneRefresh) {
    // Expired an hour ago: Authenticated, and a refresh is due at once.
    startWith(grantedSession(-1h));
    EXPECT_EQ(service->state(), State::authenticated);
    // All four calls are made before the loop runs again, so none of them can find a finished
    // refresh.
    auto a = service->accessToken();
    auto b = service->accessToken();
    auto c = service->refreshNow();
    auto d = service->accessToken();
    clock->advance(0ms);  // the proactive run joins too
    EXPECT_EQ(wait(a), server.accessToken);
    EXPECT_EQ(wait(b), server.accessToken);
    wait(c);
    EXPECT_EQ(wait(d), server.accessToken);
    EXPECT_EQ(tokenRequests(), 1u);
}

TEST_F(IdentityServiceTest, ARefusedRefreshNeedsASignIn) {
    // 30 s is below the 60 s margin, so accessToken() has to refresh, with a token the fake never
    // issued.
    auto session = grantedSession(30s);
    session.tokens.refreshToken = "revoked";
    startWith(session);
    try {
        wait(service->accessToken());
        ADD_FAILURE() << "refreshed";
    } catch (const InvalidGrant& e) {
        EXPECT_EQ(e.detail(), "refresh token unknown");
    }
    EXPECT_EQ(states, (std::vector<State>{State::refreshing, State::needsReauth}));
    EXPECT_EQ(service->state(), State::needsReauth);
    // The keyring entry is named after the user id, and a refusal removes it along with the
    // session.
    EXPECT_FALSE(keyring->contains("velmarin_account_session.acct-ann"));
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_THROW(wait(service->accessToken()), NotAuthenticated);
    EXPECT_THROW(wait(service->refreshNow()), NotAuthenticated);
    // A refusal is final: no retry is scheduled, and an hour later the request count is still the
    // one from before.
    EXPECT_EQ(clock->pendingTimers(), 0u);
    clock->advance(1h);
    EXPECT_EQ(tokenRequests(), 1u);
}

TEST_F(IdentityServiceTest, NetworkFailuresAreRetriedOnTheSchedule) {
    // The proactive run comes 60 s before expiry, so a session of 70 s is refreshed after 10 s.
    startWith(grantedSession(70s));
    account.host.on("POST", "/token", Reply::reset());
    std::size_t expected = 0;
    // Advances to 1 ms before `delay` and checks that nothing was sent, then adds the last
    // millisecond and expects exactly one more request.
    auto failsAfter = [&](async::Duration delay) {
        if (delay > 1ms) clock->advance(delay - 1ms);
        // The condition is never true, so this just runs the loop for a while and gives an early
        // request the chance to show up.
        test::spinUntil([] { return false; }, 20);
        EXPECT_EQ(tokenRequests(), expected) << "early";
        clock->advance(1ms);
        ++expected;
        // Waits for the state as well as the request. Otherwise the next advance could come before
        // the service has dealt with the failure.
        EXPECT_TRUE(test::spinUntil([&] {
            return tokenRequests() == expected && service->state() == State::authenticated;
        }));
    };
    failsAfter(10s);  // the proactive run
    // These delays add up to well over the 70 s the token had left, yet the state returns to
    // authenticated after each failure. Network trouble alone never asks for a new sign-in.
    for (auto delay : {250ms, 1000ms, 5000ms, 30000ms, 300000ms, 300000ms})
        failsAfter(delay);
    EXPECT_EQ(states.front(), State::refreshing);
    EXPECT_EQ(states.back(), State::authenticated);

    // The fake answers again: the next retry succeeds and resets the delays.
    test::installAccountServer(account.host);
    // Read before the clock moves, so that the token issued by the retry can be told from earlier
    // ones.
    const int issued = server.issued;
    clock->advance(300s);
    ++expected;
    EXPECT_TRUE(test::spinUntil(
        [&] { return server.issued > issued && service->state() == State::authenticated; }));
    EXPECT_EQ(stored()->tokens.accessToken, server.accessToken);
    account.host.on("POST", "/token", Reply::reset());
    // The new token lives 3600 s, so the next run is due after 3540 s. The 250 ms after it show
    // that the success put the delays back to the first step.
    failsAfter(3600s - 60s);
    failsAfter(250ms);
}

TEST_F(IdentityServiceTest, ARefreshAnsweredAfterSignOutStoresNothing) {
    const auto session = grantedSession(-1s);
    startWith(session);
    account.host.on("POST", "/token", Reply::hang());
    auto token = service->accessToken();
    // The refresh must have reached the server before the sign-out, or there would be no late
    // answer to test.
    ASSERT_TRUE(test::spinUntil([&] { return account.host.hungCount() == 1; }));
    wait(service->signOut());
    EXPECT_EQ(service->state(), State::unauthenticated);
    EXPECT_EQ(server.revoked, std::vector<std::string>{session.tokens.refreshToken});

    // The late answer is a valid one. It must neither store a session nor bring the state back,
    // and the waiting caller gets NotAuthenticated.
    account.host.release(Reply::json(200, server.issue()));
    EXPECT_THROW(wait(token), NotAuthenticated);
    EXPECT_EQ(service->state(), State::unauthenticated);
    EXPECT_TRUE(keyring->entries().empty());
    EXPECT_EQ(states, (std::vector<State>{State::refreshing, State::unauthenticated}));
    EXPECT_EQ(clock->pendingTimers(), 0u);
}

TEST_F(IdentityServiceTest, SignInStoresTheSessionAndALateOneIsDropped) {
    async::waitFor(service->initialize());
    // Runs the whole flow: the browser fetches the authorisation page, follows the redirect to the
    // callback, and the driver's code is exchanged at /token.
    const auto session = wait(service->signIn());
    EXPECT_EQ(session.userId, "acct-ann");
    EXPECT_EQ(service->state(), State::authenticated);
    EXPECT_EQ(stored()->tokens.accessToken, session.tokens.accessToken);
    EXPECT_EQ(wait(service->accessToken()), session.tokens.accessToken);

    // A second sign-in whose exchange is answered only after a sign-out.
    account.host.on("POST", "/token", Reply::hang());
    auto late = service->signInAnother();
    ASSERT_TRUE(test::spinUntil([&] { return account.host.hungCount() == 1; }));
    // signInAnother() differs in the request it sends: the prompt has the server offer a choice of
    // account.
    EXPECT_EQ(*account.host.requests("GET", "/authorize").back().param("prompt"), "select_account");
    wait(service->signOut());
    account.host.release(Reply::json(200, server.issue()));
    try {
        wait(late);
        ADD_FAILURE() << "signed in";
    } catch (const OidcCancelled& e) {
        // An overtaken sign-in ends as a cancellation, unlike an overtaken refresh, which ends in
        // NotAuthenticated.
        EXPECT_EQ(e.message(), "Sign-in was overtaken.");
    }
    EXPECT_EQ(service->state(), State::unauthenticated);
    // The session from the first sign-in is gone as well, removed by the sign-out.
    EXPECT_TRUE(keyring->entries().empty());
}
