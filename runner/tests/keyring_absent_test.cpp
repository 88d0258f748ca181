// The keyring probe on a session bus that has no Secret Service.
#include <gtest/gtest.h>

#include "probe_harness.h"

TEST(KeyringProbeWithoutService, AnswersUnavailableWithTheBusError) {
    ProbeHarness h;
    h.invoke(kKeyringChannel, "probe");
    ASSERT_TRUE(h.waitForReplies(1, 5000));
    const Reply& r = h.replies()[0];
    EXPECT_EQ(r.kind, VELMARIN_REPLY_ERROR);
    EXPECT_EQ(r.code, "unavailable");
    EXPECT_FALSE(r.message.empty());
}
