#include <gtest/gtest.h>

#include "toolkit/async/future.h"
#include "toolkit/keyring/secret_service_store.h"

namespace velmarin::keyring {
namespace {

// Without a Secret Service on the bus every operation fails with
// KeyringError; none hangs and none answers "absent".
TEST(SecretServiceStore, ErrorsOfAMissingServiceReachTheCaller) {
    SecretServiceStore store;
    EXPECT_THROW(async::waitFor(store.read("velmarin_test.key")), KeyringError);
    EXPECT_THROW(async::waitFor(store.write("velmarin_test.key", "v")), KeyringError);
    EXPECT_THROW(async::waitFor(store.remove("velmarin_test.key")), KeyringError);
    // A read ahead that failed is read again, and that failure is the answer.
    store.readAhead({"velmarin_test.key"});
    EXPECT_THROW(async::waitFor(store.read("velmarin_test.key")), KeyringError);
}

}  // namespace
}  // namespace velmarin::keyring
