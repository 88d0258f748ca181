// The session and the pins over a real Secret Service: what they store
// reads back in a second run.
#include <gtest/gtest.h>

#include "app/services/mls/mls_session.h"
#include "app/storage/root_key_store.h"
#include "test_support/test_support.h"
#include "toolkit/keyring/secret_service_store.h"

namespace velmarin::crypto {
namespace {

TEST(MlsKeyring, IdentityStateKeyAndPendingChangesSurviveARestart) {
    auto store = std::make_shared<keyring::SecretServiceStore>(
        keyring::SecretServiceOptions{"co.velmarin.chat.MlsTest", "session", "Test"});
    test::TempDir support;
    auto clock = std::make_shared<async::FakeClock>(std::chrono::system_clock::now());
    auto root = *ed25519Generate();
    async::waitFor(RootKeyStore(store, clock).persistSeed("alice.test", root.seed));
    MlsSession::OpenOptions o;
    o.store = store;
    o.supportDir = support.path();
    o.clock = clock;
    auto first = async::waitFor(MlsSession::open("alice.test", "Laptop", nullptr, false, o));
    const Bytes group = first->startGroupSolo(Bytes{'h', 'i'}, "alice.test").groupId;
    first->dispose();
    const auto identity = async::waitFor(store->read("mls_identity.alice.test"));
    ASSERT_TRUE(identity);

    const std::string person = std::string("peer.test\x1F") + "p1";
    {
        PeerRootStore pins(PeerRootStore::Options{
            store, [] { return std::optional<std::string>("alice.test"); }, clock});
        async::waitFor(pins.observe(person, std::vector<uint8_t>(32, 1)));
        async::waitFor(pins.observe(person, std::vector<uint8_t>(32, 2)));
    }

    auto second = async::waitFor(MlsSession::open("alice.test", "Laptop", nullptr, false, o));
    EXPECT_EQ(async::waitFor(store->read("mls_identity.alice.test")), identity);
    EXPECT_GE(second->groupEpoch(group), 0);
    second->dispose();
    PeerRootStore pins(PeerRootStore::Options{store, {}, clock});
    auto change = async::waitFor(pins.pendingChange(person));
    ASSERT_TRUE(change);
    EXPECT_EQ(change->detectedBy, "alice.test");
    EXPECT_TRUE(async::waitFor(pins.acknowledge(person)));

    for (const char* key :
         {"mls_identity.alice.test", "mls_state_key.alice.test", "mls_device_id.alice.test",
          "root_key.alice.test", "root_pin.alice.test", "root_pin.peer.test#person:p1",
          "root_pin.self.local", "root_pin_changes.v1"})
        async::waitFor(store->remove(key));
}

}  // namespace
}  // namespace velmarin::crypto
