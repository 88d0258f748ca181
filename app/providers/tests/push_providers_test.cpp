// The push entries of the main instance: the placeholder distributor ends
// every sync in noDistributor without a request or a keyring flag; the
// permission coordinator's flags; envelope wakes wait unheard without a
// session.
#include "app/providers/push_providers.h"

#include <gtest/gtest.h>

#include "app/providers/chat_pairing.h"
#include "app/providers/preferences.h"
#include "test_support/loopback_host.h"
#include "test_support/loopback_push.h"
#include "toolkit/async/microtask.h"
#include "toolkit/keyring/key_value_store.h"

using namespace velmarin;
using namespace velmarin::providers;
using push::NotificationPermissionState;
using state::AsyncValue;

namespace {

// Gives whatever the two fields hold at the moment of the call. The test keeps its own shared
// pointer and changes them between calls, so one coordinator can be led through several
// situations; nullopt stands for no answer.
class ScriptedGateway : public push::NotificationsPermissionGateway {
public:
    std::optional<bool> granted;
    std::optional<bool> answer;
    // Counts calls of request() only; asking isGranted() leaves it alone.
    int requests = 0;
    async::Future<std::optional<bool>> isGranted() override {
        return async::Future<std::optional<bool>>::ready(granted);
    }
    async::Future<std::optional<bool>> request() override {
        ++requests;
        return async::Future<std::optional<bool>>::ready(answer);
    }
};

}  // namespace

TEST(PushLifecycle, TheMainInstanceEndsInNoDistributorWithoutARequest) {
    test::LoopbackHost host;
    auto& operatorHost = test::installPushSubscriptions(host);
    auto keyring = std::make_shared<keyring::MemoryKeyValueStore>();
    state::ProviderContainer c({secureStorageProvider.overrideWithValue(keyring)});

    // Without a session: no subscription API, no registrar.
    EXPECT_EQ(async::waitFor(c.read(pushLifecycleProvider.future())),
              push::PushRegistrationOutcome::noDistributor);
    EXPECT_FALSE(c.read(pushRegistrarProvider));

    // The session comes after the first lifecycle read, so the same container is seen in both
    // conditions and the registrar has to appear as a result of the change.
    models::Session session;
    session.enrollmentId = "enr-1";
    session.token = "tok";
    session.operatorBaseUrl = host.baseUrl();
    // Puts the paired state in place directly, with no enrolment against the host.
    c.read(chatPairingProvider.notifier())
        ->setForTest(AsyncValue<ChatPairingState>::data(PairingAuthenticated{session}));
    // Lets the work started by the new session finish, so that the empty list of puts below means
    // that none was sent, not that one is still on its way.
    async::runUntilIdle();
    EXPECT_TRUE(c.read(pushRegistrarProvider));
    EXPECT_EQ(async::waitFor(c.read(pushLifecycleProvider.future())),
              push::PushRegistrationOutcome::noDistributor);
    EXPECT_TRUE(operatorHost.puts.empty());
    EXPECT_EQ(keyring->entries().count(push::kPermissionAskedKey), 0u);
    const auto permission = c.read(notificationPermissionProvider);
    // Nothing was asked, so there is no refusal to explain. The refused call must not use up the
    // one explanation either, hence the check that its key is absent.
    EXPECT_FALSE(async::waitFor(permission->takeExplanationOnce()));
    EXPECT_EQ(keyring->entries().count(push::kPermissionExplainedKey), 0u);
}

TEST(NotificationPermission, FlagsFollowTheAnswers) {
    auto keyring = std::make_shared<keyring::MemoryKeyValueStore>();
    auto gateway = std::make_shared<ScriptedGateway>();
    push::NotificationPermissionCoordinator coordinator(gateway, keyring);
    // Each call goes through ensureRequested() anew, so repeated calls show what the coordinator
    // remembers from the keyring.
    auto state = [&] { return async::waitFor(coordinator.ensureRequested()); };

    // The desktop cannot ask: unavailable, nothing stored, asked again later.
    EXPECT_EQ(state(), NotificationPermissionState::unavailable);
    EXPECT_EQ(state(), NotificationPermissionState::unavailable);
    EXPECT_EQ(gateway->requests, 2);
    EXPECT_TRUE(keyring->entries().empty());
    // Looking at the state asks nobody: the request count checked further down leaves no room for
    // a request from here.
    EXPECT_EQ(async::waitFor(coordinator.currentState()),
              NotificationPermissionState::notRequested);

    // Refused: asked once, then the explanation once.
    gateway->answer = false;
    EXPECT_EQ(state(), NotificationPermissionState::denied);
    EXPECT_EQ(keyring->entries().at(push::kPermissionAskedKey), "true");
    EXPECT_EQ(state(), NotificationPermissionState::denied);
    // Two requests came from the unavailable rounds and one from the first refusal, 2 + 1 = 3. The
    // second denied result came from the stored flag without a new request.
    EXPECT_EQ(gateway->requests, 3);
    // The first take uses the explanation up, so the second gets false although the permission is
    // still denied.
    EXPECT_TRUE(async::waitFor(coordinator.takeExplanationOnce()));
    EXPECT_FALSE(async::waitFor(coordinator.takeExplanationOnce()));

    // Asked before and the plugin now knows: its answer holds.
    gateway->granted = true;
    // The asked flag is still "true" in the keyring and the scripted answer is still a refusal;
    // the gateway's isGranted() outweighs both.
    EXPECT_EQ(state(), NotificationPermissionState::granted);
}

TEST(PushWakeSubscription, WithoutASessionEnvelopeWakesWaitUnheard) {
    auto keyring = std::make_shared<keyring::MemoryKeyValueStore>();
    state::ProviderContainer c({secureStorageProvider.overrideWithValue(keyring)});
    EXPECT_FALSE(c.read(pushWakeSubscriptionProvider));
    // Published before anyone listens, on purpose: the wake has to be kept until the listener
    // below arrives. Listening first would not test that.
    push::publishEnvelopeWake({"c1", 3, std::nullopt});
    std::vector<push::EnvelopeWake> heard;
    auto sub =
        push::envelopeWakes().listen([&](const push::EnvelopeWake& w) { heard.push_back(w); });
    // Runs the loop so that the kept wake can reach the listener before the list is compared.
    // Exactly one entry is expected, so the wake is neither lost nor repeated.
    async::runUntilIdle();
    EXPECT_EQ(heard, (std::vector<push::EnvelopeWake>{{"c1", 3, std::nullopt}}));
}
