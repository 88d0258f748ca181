// The full-width setting on a real Secret Service.
#include <gtest/gtest.h>

#include "app/features/inference/agent_full_width.h"
#include "app/providers/preferences.h"
#include "toolkit/async/microtask.h"
#include "toolkit/state/container.h"

using namespace velmarin;
using namespace velmarin::inference;

// Each container stands for one run of the app; the value can pass between them only through the
// keyring.
TEST(AgentFullWidthKeyring, TurnedOffItIsReadBackByTheNextRun) {
    const std::string member = "keyring-test-member";
    {
        state::ProviderContainer c;
        // Expects the default, which is on, so no entry for this member may be left from earlier.
        auto building = c.read(agentFullWidthProvider(member).future());
        EXPECT_TRUE(async::waitFor(building));
        async::waitFor(c.read(agentFullWidthProvider(member).notifier())->set(false));
    }
    // Reads the raw entry past the provider to check its key and text.
    auto store = data::keyringKeyValueStore();
    EXPECT_EQ(async::waitFor(store->read("agent_full_width_" + member)), "false");
    {
        state::ProviderContainer after;
        auto building = after.read(agentFullWidthProvider(member).future());
        EXPECT_FALSE(async::waitFor(building));
    }
    // A "false" left behind would fail the first check of the next run.
    async::waitFor(store->remove("agent_full_width_" + member));
}
