/*
 * Writes a committed request to a Secret Service store, reads it back and compares it member by
 * member, then clears it and reads again. The steps share one store and each is awaited before the
 * next. The store is no in-memory fake, so a running Secret Service is needed.
 */
#include <gtest/gtest.h>

#include "app/features/recovery/recovery_state.h"
#include "toolkit/async/microtask.h"
#include "toolkit/keyring/secret_service_store.h"

using namespace velmarin;
using namespace velmarin::recovery;

// The committed request through a real Secret Service: written, read back
// member for member, then forgotten.
TEST(RecoveryKeyring, TheCommittedRequestRoundTripsAndIsForgotten) {
    auto store = std::make_shared<keyring::SecretServiceStore>(
        keyring::SecretServiceOptions{"co.velmarin.chat.RecoveryTest", "session", "Test"});
    const CommittedRecovery record{
        "ann.test", *net::Url::parse("https://op.example.test/base"),
        "rr-7",     *jsonkit::DateTime::parse("2026-03-05T12:00:00.000Z"),
        "Kitchen",  std::string(43, 'A')};
    async::waitFor(writeCommittedRecovery(store, record));
    const auto back = async::waitFor(readCommittedRecovery(store));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->velmarin, record.velmarin);
    EXPECT_EQ(back->operatorUrl, record.operatorUrl);
    EXPECT_EQ(back->requestId, record.requestId);
    EXPECT_EQ(back->scheduledFor, record.scheduledFor);
    EXPECT_EQ(back->deviceLabel, record.deviceLabel);
    EXPECT_EQ(back->rootBefore, record.rootBefore);
    async::waitFor(clearCommittedRecovery(store));
    EXPECT_FALSE(async::waitFor(readCommittedRecovery(store)));
    // The check above would also pass on leftover text that does not read as a record; this one
    // shows the key holds nothing.
    EXPECT_FALSE(async::waitFor(store->read(kRecoveryCommittedKey)));
}
