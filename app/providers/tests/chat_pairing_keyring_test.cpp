/*
 * Stores a session through the pairing notifier of one container and lets a second one find it
 * again; neither has overrides, so only what was stored links the two, and the keyring has to be
 * empty at the start.
 */
#include <gtest/gtest.h>

#include "app/data/multi_session_storage.h"
#include "app/profiles/profile_registry.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/profile_providers.h"
#include "toolkit/async/future.h"
#include "toolkit/state/container.h"

namespace velmarin::providers {
namespace {

// Through the desktop keyring itself: a session adopted in one run is the
// one the next run picks.
TEST(PairingStateKeyring, AnAdoptedSessionIsPickedAgainAfterARestart) {
    models::Session s;
    s.enrollmentId = "enr-keyring";
    s.velmarin = "ann.test";
    s.token = "tok-keyring";
    s.operatorBaseUrl = "https://op.example";
    s.deviceLabel = "Laptop";
    {
        state::ProviderContainer c;
        auto first = async::waitFor(c.read(chatPairingProvider.future()));
        EXPECT_TRUE(std::holds_alternative<PairingUnpaired>(first));
        auto pairing = c.read(chatPairingProvider.notifier());
        const auto stored = async::waitFor(pairing->adoptSession(s));
        // Nobody is signed in, so adoption binds the session to no account.
        EXPECT_TRUE(stored.account.isNone());
        // Adoption stores the session and returns it as kept; the state is moved here in a
        // separate step.
        pairing->transitionTo(PairingAuthenticated{stored});
        async::runUntilIdle();
    }
    state::ProviderContainer again;
    const auto picked = async::waitFor(again.read(chatPairingProvider.future()));
    const auto* authenticated = std::get_if<PairingAuthenticated>(&picked);
    ASSERT_NE(authenticated, nullptr);
    EXPECT_EQ(authenticated->session.token, "tok-keyring");
    EXPECT_EQ(again.read(profileRegistryDocProvider).entries.size(), 1u);
    // Leaves the keyring empty again, as a later run expects PairingUnpaired first.
    async::waitFor(again.read(chatPairingProvider.notifier())->signOutAll());
    EXPECT_TRUE(async::waitFor(data::MultiSessionStorage().loadAll()).empty());
}

}  // namespace
}  // namespace velmarin::providers
