/*
 * Pushes notification payloads through a NotificationTapRouter and checks which page each one
 * opens, first against recording callbacks, then through the app's own providers and page stack.
 * In the callback tests a payload travels from a stream into the router, which asks the callbacks
 * about readiness and about whether the conversation exists, and the chosen opening lands as a
 * string in a list. Asynchronous work moves only when a test pumps it, so expectations follow
 * runUntilIdle or waitFor.
 */
#include "app/routing/notification_taps.h"

#include <gtest/gtest.h>

#include "app/providers/chat_pairing.h"
#include "app/providers/clients_providers.h"
#include "app/providers/identity_providers.h"
#include "app/providers/keyring_status.h"
#include "app/providers/push_providers.h"
#include "app/push/tests/notification_fixture.h"
#include "app/routing/app_router.h"
#include "toolkit/async/microtask.h"
#include "toolkit/log/logger.h"

using namespace velmarin;
using namespace velmarin::routing;

namespace {

// The callbacks capture this and read the fields when called, so a test can change a flag after
// construction. For the same reason a Taps must stay at its address and not be copied or moved.
struct Taps {
    async::StreamController<std::string> source = async::StreamController<std::string>::broadcast();
    bool ready = false;
    std::vector<std::string> opened;
    // Counts attempts, failed ones included, since onStart increments it before looking at
    // failStart.
    int starts = 0;
    bool failStart = false;
    std::optional<std::string> launch;
    // Holds the completer of the latest held check. Another held check replaces it, so a test can
    // answer just one at a time.
    std::shared_ptr<std::optional<async::Completer<bool>>> held =
        std::make_shared<std::optional<async::Completer<bool>>>();
    bool holdChecks = false;
    std::shared_ptr<NotificationTapRouter> router;

    // The router is started while ready is still false, so taps wait until becomeReady is called.
    Taps() {
        NotificationTapRouter::Callbacks cb;
        cb.taps = source.stream();
        cb.isReady = [this] { return ready; };
        cb.launchConversationId = [this] {
            return async::Future<std::optional<std::string>>::ready(launch);
        };
        cb.conversationExists = [this](std::string id) -> async::Future<bool> {
            if (holdChecks) {
                held->emplace();
                return (*held)->future();
            }
            if (id == "broken") return async::Future<bool>::failedWith(std::runtime_error("db"));
            // A prefix test: "known-c1" has "known" at index 0 and exists, while "unknown-c2" has
            // it at index 2 and does not.
            return async::Future<bool>::ready(id.rfind("known", 0) == 0);
        };
        cb.openConversation = [this](std::string id) { opened.push_back("chat " + id); };
        cb.openList = [this] { opened.push_back("list"); };
        cb.openDevices = [this] { opened.push_back("devices"); };
        cb.openShells = [this] { opened.push_back("shells"); };
        // A missing profile is recorded as "-", so host "box" alone gives "shells box -".
        cb.openShellsAttention = [this](std::string h, std::optional<std::string> p) {
            opened.push_back("shells " + h + " " + p.value_or("-"));
        };
        cb.onStart = [this]() -> async::Future<void> {
            ++starts;
            if (failStart) return async::Future<void>::failedWith(std::logic_error("no daemon"));
            return async::Future<void>::ready();
        };
        router = std::make_shared<NotificationTapRouter>(std::move(cb));
        router->start();
    }
    // Pumps the queue after adding, so whatever the tap can do right away is already in opened on
    // return.
    void tap(const std::string& p) {
        source.add(p);
        async::runUntilIdle();
    }
    void becomeReady() {
        // Set before the call, so isReady already answers true while the router handles the change
        // of phase.
        ready = true;
        async::waitFor(router->phaseBecameReady());
    }
};

}  // namespace

TEST(NotificationTapRouter, RoutesEachPayloadWhileReady) {
    // An empty host counts as a missing one and leads to the list, not to the shells page. An
    // unknown conversation and a failed lookup end at the list too, so a tap always opens
    // something.
    struct Case {
        const char* payload;
        const char* opened;
    } cases[] = {
        {"velmarin-chat://shells?host=box&profile=work", "shells box work"},
        {"velmarin-chat://shells?host=box", "shells box -"},
        {"velmarin-chat://shells?host=", "list"},
        {"velmarin-chat://shells?profile=work", "list"},
        {"velmarin-chat://devices", "devices"},
        {"velmarin-chat://conversations", "list"},
        {"velmarin-chat://shells", "shells"},
        {"velmarin-chat://elsewhere", "list"},
        {"known-c1", "chat known-c1"},
        {"unknown-c2", "list"},
        {"broken", "list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        // A fresh fixture for each row keeps opened down to the one entry of that payload.
        Taps t;
        t.becomeReady();
        t.tap(c.payload);
        EXPECT_EQ(t.opened, std::vector<std::string>{c.opened});
    }
}

// There is one waiting slot, not a queue: of three early taps, only known-3 is opened.
TEST(NotificationTapRouter, TheLastTapBeforeReadyWaitsAndStartUpRunsOnce) {
    Taps t;
    t.tap("known-1");
    t.tap("known-2");
    t.tap("known-3");
    EXPECT_TRUE(t.opened.empty());
    t.becomeReady();
    EXPECT_EQ(t.opened, std::vector<std::string>{"chat known-3"});
    EXPECT_EQ(t.starts, 1);
    // Blocked and Ready again: the waiting tap is routed, no second start-up.
    t.ready = false;
    t.tap("known-4");
    t.becomeReady();
    EXPECT_EQ(t.opened, (std::vector<std::string>{"chat known-3", "chat known-4"}));
    EXPECT_EQ(t.starts, 1);
}

TEST(NotificationTapRouter, StartUpFailuresAreWarningsAndTheLaunchConversationOpens) {
    std::vector<std::string> warnings;
    // Subscribed before the router exists, so nothing it logs from its start on is missed. Records
    // of other loggers are filtered out, which lets the test compare the whole list.
    auto id = log::subscribe([&](const log::LogRecord& r) {
        if (r.loggerName == "velmarin.routing") warnings.push_back(r.message);
    });
    Taps t;
    t.failStart = true;
    // Setting this after construction works because the launch callback reads the field only when
    // asked. The launch conversation must open even though onStart fails.
    t.launch = "known-launch";
    t.becomeReady();
    log::unsubscribe(id);
    // The warning names the type of the exception but not its text, "no daemon".
    EXPECT_EQ(warnings,
              std::vector<std::string>{"notification start-up failed (std::logic_error)"});
    EXPECT_EQ(t.opened, std::vector<std::string>{"chat known-launch"});
}

TEST(NotificationTapRouter, LeavingReadyDuringTheCheckKeepsThePayload) {
    Taps t;
    t.becomeReady();
    t.holdChecks = true;
    // The existence check is now pending on the held completer, so the pump returns with nothing
    // opened.
    t.tap("known-x");
    // Readiness has to go before the check is answered; in the other order the chat would simply
    // open.
    t.ready = false;
    (*t.held)->complete(true);
    async::runUntilIdle();
    EXPECT_TRUE(t.opened.empty());
    EXPECT_EQ(t.router->pendingPayload(), "known-x");
    // Released before becoming ready again, since a repeated check would otherwise get a completer
    // that nobody completes and the wait could not end.
    t.holdChecks = false;
    t.becomeReady();
    EXPECT_EQ(t.opened, std::vector<std::string>{"chat known-x"});
}

namespace {

// A distributor whose doorbells the user opens.
class OpenablePushes : public push::FakePushDistributor {
public:
    void open(const std::string& conversationId) { opened_.add({conversationId, 1, "sealed"}); }
    async::Stream<push::PushPayload> opened() override { return opened_.stream(); }

private:
    async::StreamController<push::PushPayload> opened_ =
        async::StreamController<push::PushPayload>::broadcast();
};

}  // namespace

// A push opened while the keyring blocks the app opens its chat once a
// retry succeeds.
TEST(AttachNotifications, APushOpenedWhileBlockedOpensAfterTheRetry) {
    auto pushes = std::make_shared<OpenablePushes>();
    using Keyring = startup::KeyringStatusNotifier;
    auto overrides = push::testing::quietNotificationStartup();
    overrides.insert(
        overrides.end(),
        {
            providers::pushDistributorProvider.overrideWithValue(
                std::shared_ptr<push::PushDistributor>(pushes)),
            conversationExistsProvider.overrideWithValue(
                [](std::string) { return async::Future<bool>::ready(true); }),
            startup::keyringStatusProvider.overrideWith([](state::Ref&) {
                // The keyring starts out unavailable, which puts the app on the blocked page,
                // while the probe succeeds, so the later retry can clear it.
                Keyring::Options o;
                o.initial = startup::KeyringStatus::unavailable;
                o.check.probe = [] { return async::Future<void>::ready(); };
                return std::make_shared<Keyring>(o);
            }),
            providers::accountProvider.overrideWith([](state::Ref&) {
                return providers::AccountNotifier::answering([] {
                    models::AccountProfile p;
                    p.userId = "u1";
                    return async::Future<std::optional<models::AccountProfile>>::ready(p);
                });
            }),
        });
    state::ProviderContainer c(std::move(overrides));
    auto router = c.read(appRouterProvider);
    c.read(providers::chatPairingProvider.notifier());
    // Lets the notifier's own start-up work run before the test sets the paired state over it.
    async::runUntilIdle();
    models::Session s;
    s.enrollmentId = "e1";
    c.read(providers::chatPairingProvider.notifier())
        ->setForTest(state::AsyncValue<providers::ChatPairingState>::data(
            providers::PairingAuthenticated{s}));
    async::runUntilIdle();
    // Confirms the block before the push is opened; without this the test could pass with the push
    // arriving in a ready app.
    EXPECT_EQ(router->top()->location, "/blocked");
    pushes->open("c/1");
    async::runUntilIdle();
    EXPECT_EQ(router->top()->location, "/blocked");
    async::waitFor(c.read(startup::keyringStatusProvider.notifier())->retry());
    async::runUntilIdle();
    std::vector<std::string> stack;
    for (auto& p : router->pages())
        stack.push_back(p.location);
    // The chat lies on top of the home page, so there is a page to go back to. The slash in "c/1"
    // is escaped as %2F, which keeps the id a single path segment.
    EXPECT_EQ(stack, (std::vector<std::string>{"/", "/c/c%2F1"}));
}

// A tapped conversation exists when the message database holds it or a
// notification state is stored for it.
TEST(ConversationExists, AStoredConversationOrAStoredStateCounts) {
    // Declared first and so destroyed last, after the database and container built on its
    // environment.
    data::testing::StoreFixture stores;
    auto db = std::make_shared<data::MessageDb>(stores.environment());
    state::ProviderContainer c({providers::messageDbProvider.overrideWithValue(db)});
    async::waitFor(db->saveConversations({push::testing::listedConversation("listed", "Bob")}));
    // No conversation is saved under "drawn", so only the stored state can make it count as
    // existing.
    async::waitFor(db->putNotificationState("drawn", "[]", 1));
    auto exists = c.read(conversationExistsProvider);
    EXPECT_TRUE(async::waitFor(exists("listed")));
    EXPECT_TRUE(async::waitFor(exists("drawn")));
    EXPECT_FALSE(async::waitFor(exists("elsewhere")));
}
