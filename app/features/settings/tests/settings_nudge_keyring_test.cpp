// The one-device nudge's dismissal kept in a real Secret Service across two
// runs of the application, the address given in another case the second time.
#include <gtest/gtest.h>

#include "app/providers/account_nudge.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/preferences.h"
#include "toolkit/async/microtask.h"
#include "toolkit/keyring/secret_service_store.h"

using namespace velmarin;
using namespace velmarin::providers;

TEST(OneDeviceNudgeKeyring, ADismissalSurvivesARestart) {
    // The "session" collection of the Secret Service lasts for the login session, so the test
    // leaves the user's permanent keyring alone.
    auto store = std::make_shared<keyring::SecretServiceStore>(
        keyring::SecretServiceOptions{"co.velmarin.chat.NudgeTest", "session", "Test"});
    {
        // Each container stands for one run of the application. This one is destroyed at the end
        // of its block, so the second cannot answer from a cached value and has to read the store.
        state::ProviderContainer first({secureStorageProvider.overrideWithValue(store)});
        EXPECT_FALSE(
            async::waitFor(first.read(oneDeviceNudgeDismissedProvider("ann.test").future())));
        async::waitFor(dismissOneDeviceNudge(first, "ann.test"));
        EXPECT_TRUE(
            async::waitFor(first.read(oneDeviceNudgeDismissedProvider("ann.test").future())));
    }
    {
        state::ProviderContainer second({secureStorageProvider.overrideWithValue(store)});
        EXPECT_TRUE(
            async::waitFor(second.read(oneDeviceNudgeDismissedProvider("ANN.Test").future())));
        EXPECT_FALSE(
            async::waitFor(second.read(oneDeviceNudgeDismissedProvider("bob.test").future())));
    }
    // The key holds the address in lower case, which is why ANN.Test found it. Removing the entry
    // lets the next run start undismissed.
    EXPECT_EQ(async::waitFor(store->read("velmarin_one_device_nudge_dismissed.ann.test")), "true");
    async::waitFor(store->remove("velmarin_one_device_nudge_dismissed.ann.test"));
}
