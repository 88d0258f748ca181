/*
 * Drives the real router provider through pairing states and checks the page on top, the stack
 * depth and the log lines. The fixture fixes the account and first-run answers, leaving the
 * pairing state as the input each test varies. Every change is followed by running the async queue
 * until idle, because the phase and the redirect settle there.
 */
#include "app/routing/app_router.h"

#include <gtest/gtest.h>

#include "app/providers/chat_pairing.h"
#include "app/providers/clients_providers.h"
#include "app/providers/identity_providers.h"
#include "app/providers/onboarding.h"
#include "app/push/tests/notification_fixture.h"
#include "toolkit/async/microtask.h"
#include "toolkit/log/logger.h"

using namespace velmarin;
using namespace velmarin::providers;
using state::AsyncValue;

namespace {

// Declare it before the Fixture: the first redirect is logged while the router is being built, and
// reverse destruction then keeps the capture subscribed until the fixture is gone. The callback
// holds `this`, so the object must stay where it was made.
struct LogCapture {
    std::vector<std::string> lines;
    std::uint64_t id;
    LogCapture() {
        id = log::subscribe([this](const log::LogRecord& r) {
            if (r.loggerName == "velmarin.router") lines.push_back(r.message);
        });
    }
    ~LogCapture() { log::unsubscribe(id); }
};

models::Session session(std::string enrollment) {
    models::Session s;
    s.enrollmentId = std::move(enrollment);
    return s;
}

// With a known account, onboarding seen and chat-only mode off, an authenticated pairing state is
// enough to reach Ready.
std::vector<state::Override> signedIn() {
    auto overrides = push::testing::quietNotificationStartup();
    overrides.push_back(accountProvider.overrideWith([](state::Ref&) {
        return AccountNotifier::answering([] {
            models::AccountProfile p;
            p.userId = "u1";
            return async::Future<std::optional<models::AccountProfile>>::ready(p);
        });
    }));
    // The first-run flags as a device past them has them.
    overrides.push_back(onboardingSeenProvider.overrideWith(
        [](state::Ref&) { return async::Future<bool>::ready(true); }));
    overrides.push_back(chatOnlyModeProvider.overrideWith([](state::Ref&) {
        return ChatOnlyModeNotifier::answering([] { return async::Future<bool>::ready(false); });
    }));
    return overrides;
}

struct Fixture {
    // Declared before the router so that the router pointer is released first on destruction.
    state::ProviderContainer c{signedIn()};
    std::shared_ptr<router::Router> router;
    Fixture() {
        (void)c.read(accountProvider);
        // Creates the notifier and lets its start-up work finish before a test value is set.
        c.read(chatPairingProvider.notifier());
        async::runUntilIdle();
        set(AsyncValue<ChatPairingState>::loading());
        // Read last, with pairing still loading, so each test begins in the starting phase on the
        // splash page.
        router = c.read(routing::appRouterProvider);
    }
    void set(AsyncValue<ChatPairingState> v) {
        c.read(chatPairingProvider.notifier())->setForTest(std::move(v));
        async::runUntilIdle();
    }
    std::string at() const { return router->top()->location; }
};

}  // namespace

TEST(AppRouter, FollowsThePhaseKindAndLogsIt) {
    LogCapture log;
    Fixture f;
    EXPECT_EQ(f.at(), "/splash");
    EXPECT_EQ(f.router->pages().size(), 1u);

    f.set(AsyncValue<ChatPairingState>::data(PairingUnpaired{}));
    EXPECT_EQ(f.at(), "/connect");
    // Allowed while unpaired because it lies below "/connect"; "/settings" does not and is sent
    // back.
    f.router->push<int>("/connect/scan");
    EXPECT_EQ(f.at(), "/connect/scan");
    f.router->go("/settings");
    EXPECT_EQ(f.at(), "/connect");

    f.set(AsyncValue<ChatPairingState>::data(PairingAuthenticated{session("e1")}));
    EXPECT_EQ(f.at(), "/");
    f.router->push<int>("/c/abc");
    // Another session in Ready: no refresh, the open chat stays.
    f.set(AsyncValue<ChatPairingState>::data(PairingAuthenticated{session("e2")}));
    // The change from e1 to e2 also leaves no phase line: the expected list names only e1.
    EXPECT_EQ(f.at(), "/c/abc");
    // A reload that keeps the session keeps the chat too.
    f.set(AsyncValue<ChatPairingState>::data(PairingAuthenticated{session("e2")}).reloading());
    EXPECT_EQ(f.at(), "/c/abc");
    EXPECT_EQ(f.router->pages().size(), 2u);
    // Losing the value sends the page to the splash.
    f.set(AsyncValue<ChatPairingState>::loading());
    EXPECT_EQ(f.at(), "/splash");

    const std::vector<std::string> expected = {
        "push: SplashRoute",  // the first location, already redirected
        "redirect: / → /splash",
        "phase: starting → unpaired",
        "redirect: /splash → /connect",
        "replace: SplashRoute → ConnectRoute",
        "push: ScanRoute",
        "redirect: /settings → /connect",
        "replace: ScanRoute → ConnectRoute",
        "phase: unpaired → ready (e1)",
        "redirect: /connect → /",
        "replace: ConnectRoute → HomeRoute",
        "push: ChatRoute",
        "phase: ready → starting",
        "redirect: /c/abc → /splash",
        "replace: ChatRoute → SplashRoute",
    };
    // The first redirect runs while the router is built, before its first
    // push line.
    std::vector<std::string> got = log.lines;
    // Guards the two indexes below.
    ASSERT_GE(got.size(), 2u);
    // The capture holds the redirect first and the push second; swapping them matches the order of
    // the expected list.
    std::swap(got[0], got[1]);
    EXPECT_EQ(got, expected);
}

TEST(AppRouter, UnknownLocationsShowTheErrorPage) {
    Fixture f;
    f.set(AsyncValue<ChatPairingState>::data(PairingAuthenticated{session("e1")}));
    f.router->go("/nowhere");
    EXPECT_TRUE(f.router->top()->isError);
    // Would also fit "/groups/:groupRef" with "new" as the reference, so this checks that the
    // fixed path wins.
    f.router->go("/groups/new");
    EXPECT_EQ(f.router->top()->name, "NewGroupRoute");
    f.router->go("/diagnostics?velmarin=ann");
    EXPECT_EQ(f.router->top()->name, "DiagnosticsRoute");
}

TEST(AppRouter, BlockedLogsItsMessageAndError) {
    LogCapture log;
    Fixture f;
    f.set(AsyncValue<ChatPairingState>::data(PairingAuthError{"refused"}));
    EXPECT_EQ(f.at(), "/blocked");
    // Already at the target, so no redirect line is logged; the page is replaced by itself and
    // that replace line is the last one.
    f.router->go("/blocked");
    EXPECT_EQ(log.lines.back(), "replace: BlockedRoute → BlockedRoute");
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "phase: starting → blocked (refused)"),
              log.lines.end());
}
