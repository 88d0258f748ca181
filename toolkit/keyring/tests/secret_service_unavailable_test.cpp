#include <gtest/gtest.h>

#include "toolkit/keyring/secret_service_store.h"
#include "wait.h"

namespace velmarin::keyring {
namespace {

using test::wait;

// Without a Secret Service on the bus every operation fails with
// KeyringError; none hangs and none answers "absent".
TEST(SecretServiceStore, ErrorsOfAMissingServiceReachTheCaller) {
    SecretServiceStore store;
    EXPECT_THROW(wait(store.read("velmarin_test.key")), KeyringError);
    EXPECT_THROW(wait(store.write("velmarin_test.key", "v")), KeyringError);
    EXPECT_THROW(wait(store.remove("velmarin_test.key")), KeyringError);
}

}  // namespace
}  // namespace velmarin::keyring
