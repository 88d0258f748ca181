/*
 * Checks that the peer root store stamps each detected change with the address signed in at that
 * moment, and that the delegation minter can be overridden while a default exists. Both tests use
 * a container of their own, without any host.
 */
#include "app/providers/mls_providers.h"

#include <gtest/gtest.h>

#include "app/providers/chat_pairing.h"
#include "app/providers/clients_providers.h"
#include "app/providers/preferences.h"
#include "app/providers/version_providers.h"
#include "toolkit/async/microtask.h"
#include "toolkit/keyring/key_value_store.h"

namespace velmarin::providers {
namespace {

using P = state::AsyncValue<ChatPairingState>;

// A change seen while a session is authenticated names its address; before
// and after, nobody.
TEST(PeerRootStoreProvider, ChangesNameTheSignedInAddressOfTheMoment) {
    auto mem = std::make_shared<keyring::MemoryKeyValueStore>();
    auto clock = std::make_shared<async::FakeClock>();
    state::ProviderContainer c({secureStorageProvider.overrideWithValue(mem),
                                startup::appClockProvider.overrideWithValue(clock)});
    auto store = c.read(peerRootStoreProvider);
    auto observe = [&](const char* subject, uint8_t fill) {
        async::waitFor(store->observe(subject, std::vector<uint8_t>(32, fill)));
    };
    // Reading the notifier starts the pairing's first build, and draining lets it finish before
    // the test sets a state of its own.
    c.read(chatPairingProvider.notifier());
    async::runUntilIdle();
    observe("a.test", 1);
    // The first value for a subject is no change; a different second one is. Two subjects seen
    // with fill 1 and then 2 therefore give two changes.
    observe("a.test", 2);
    models::Session session;
    session.velmarin = "me.test";
    // The store was obtained before this sign-in, so it has to look the address up when it
    // observes, not when it is built.
    c.read(chatPairingProvider.notifier())->setForTest(P::data(PairingAuthenticated{session}));
    observe("b.test", 1);
    observe("b.test", 2);
    auto changes = async::waitFor(store->pendingChanges());
    ASSERT_EQ(changes.size(), 2u);
    for (const auto& change : changes)
        EXPECT_EQ(change.detectedBy, change.subject == "b.test"
                                         ? std::optional<std::string>("me.test")
                                         : std::nullopt);
}

TEST(AgentDelegationMinterProvider, CanBeReplaced) {
    crypto::AgentDelegationMinter fake = [](const crypto::AgentDelegationRequest& r) {
        return jsonkit::Value{{"device_id", r.deviceId}};
    };
    state::ProviderContainer c({agentDelegationMinterProvider.overrideWithValue(fake)});
    crypto::AgentDelegationRequest request;
    request.deviceId = "agent-1";
    EXPECT_EQ(c.read(agentDelegationMinterProvider)(request)["device_id"], "agent-1");
    state::ProviderContainer real;
    // Without an override the provider must hold a callable function. It is tested for presence
    // and not called.
    EXPECT_TRUE(real.read(agentDelegationMinterProvider));
}

}  // namespace
}  // namespace velmarin::providers
