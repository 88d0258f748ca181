/*
 * Checks how root seeds are stored and how delegations are signed with them. Tests persist a seed,
 * ask the store for a delegation, rebuild the signed text with canonicalText and verify the
 * signature with OpenSSL under the public key of the root that should have signed. That last step
 * is what shows whether an account root or a person root was chosen. The final test does the same
 * for a delegation that comes from the native minter instead of the store.
 */
#include "app/storage/root_key_store.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "app/ffi/mls_bindings.h"
#include "app/services/mls/agent_delegation_minter.h"
#include "crypto_core/encoding.h"
#include "json_core/json.h"
#include "toolkit/keyring/key_value_store.h"

namespace velmarin::crypto {
namespace {

using keyring::MemoryKeyValueStore;
using Bytes = std::vector<uint8_t>;

// Verifies with OpenSSL itself, not with our wrapper.
bool opensslVerifies(ByteSpan publicKey, std::string_view message, ByteSpan signature) {
    // From here on the key is owned by this function. The && chain below stops at the first
    // failure but still reaches both free calls.
    EVP_PKEY* key =
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size());
    if (key == nullptr) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 does its own hashing, so no digest is named and the message is passed in one call.
    // Only a return of 1 means verified; 0 and negative values must not count as true.
    bool ok =
        EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
        EVP_DigestVerify(ctx, signature.data(), signature.size(),
                         reinterpret_cast<const uint8_t*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

class RootKeys : public ::testing::Test {
protected:
    std::shared_ptr<MemoryKeyValueStore> mem = std::make_shared<MemoryKeyValueStore>();
    // The start is 2026-01-01T00:00:00Z plus 123456 microseconds, so a time cut to milliseconds or
    // seconds would show up in issued_at.
    std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>(
        async::WallTime(std::chrono::microseconds(1767225600123456)));
    RootKeyStore roots{mem, clock};
    RootKey session{};

    // Stores only the seed and hands back the whole pair, so that a test can verify with a public
    // key it did not read from the store.
    Ed25519KeyPair persisted(const std::string& name) {
        auto pair = ed25519Generate();
        async::waitFor(roots.persistSeed(name, pair->seed));
        return std::move(*pair);
    }
    // Without a root argument the delegation is signed for v by v's own root; with one, the root
    // comes from that other name while v stays the subject.
    jsonkit::Value signedFor(const std::string& v, std::optional<std::string> root = std::nullopt) {
        auto d = async::waitFor(roots.signDelegation(v, "Laptop ü", std::move(root), session));
        EXPECT_TRUE(d);
        auto value = json::parse(d->delegation);
        EXPECT_TRUE(value.ok());
        return *value;
    }
};

// The members are sorted, with the signature after them. 180 days from 1 January 2026 is 30 June,
// with the same fraction of a second.
TEST_F(RootKeys, SessionDelegationIsCanonicallySignedFor180Days) {
    session.fill(3);
    auto root = persisted("alice.test");
    auto d = async::waitFor(roots.signDelegation("alice.test", "Laptop ü", std::nullopt, session));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->rootPublicKey, root.publicKey);
    auto value = *json::parse(d->delegation);
    std::vector<std::string> names;
    for (auto it = value.begin(); it != value.end(); ++it)
        names.push_back(it.key());
    EXPECT_EQ(names, (std::vector<std::string>{"device_id", "device_label",
                                               "device_session_public_key", "expires_at",
                                               "issued_at", "role", "velmarin", "signature"}));
    EXPECT_EQ(value["issued_at"], "2026-01-01T00:00:00.123456Z");
    EXPECT_EQ(value["expires_at"], "2026-06-30T00:00:00.123456Z");
    EXPECT_EQ(value["role"], "human_held");
    EXPECT_EQ(value["device_session_public_key"], base64UrlEncode(session));
    // The device id in the delegation is the one kept in storage under the subject's name.
    EXPECT_EQ(value["device_id"], mem->entries().at("mls_device_id.alice.test"));

    // The canonical text is the delegation without "signature", as written.
    const std::string canonical = RootKeyStore::canonicalText(value);
    // The canonical text ends in "}" where the delegation goes on with the signature member, so
    // the comparison leaves out that last character.
    EXPECT_EQ(d->delegation.substr(0, canonical.size() - 1),
              canonical.substr(0, canonical.size() - 1));
    EXPECT_NE(canonical.find("\"device_label\":\"Laptop ü\""), std::string::npos);
    auto signature = base64UrlDecode(value["signature"].get<std::string>());
    ASSERT_TRUE(signature);
    EXPECT_TRUE(opensslVerifies(root.publicKey, canonical, *signature));
}

// Once a person root is persisted, the account's own delegations carry person_id and are signed by
// the person root, not by the account root.
TEST_F(RootKeys, PersonScopeAndRootVelmarinChooseTheRoot) {
    auto account = persisted("alice.test");
    auto person = *ed25519Generate();
    async::waitFor(roots.persistPerson("alice.test", "p1", person));
    EXPECT_TRUE(mem->contains("root_key.alice.test#person:p1"));
    EXPECT_EQ(async::waitFor(roots.pinSubjectFor("alice.test")), "alice.test\x1Fp1");

    auto scoped = signedFor("alice.test");
    EXPECT_EQ(scoped["person_id"], "p1");
    auto sig = *base64UrlDecode(scoped["signature"].get<std::string>());
    EXPECT_TRUE(opensslVerifies(person.publicKey, RootKeyStore::canonicalText(scoped), sig));

    // Naming alice.test as the root for another subject uses her account root, although her person
    // scope is active. The device id still belongs to self.local.
    auto self = signedFor("self.local", "alice.test");
    EXPECT_EQ(self["velmarin"], "self.local");
    EXPECT_EQ(self["device_id"], mem->entries().at("mls_device_id.self.local"));
    EXPECT_FALSE(self.contains("person_id"));
    sig = *base64UrlDecode(self["signature"].get<std::string>());
    EXPECT_TRUE(opensslVerifies(account.publicKey, RootKeyStore::canonicalText(self), sig));

    // Overwriting the scope entry ends the person scope: the next delegation has no person_id,
    // even though the person's root was not removed.
    mem->put("person_scope.v1.alice.test", "");
    EXPECT_EQ(async::waitFor(roots.personIdFor("alice.test")), std::nullopt);
    EXPECT_FALSE(signedFor("alice.test").contains("person_id"));
    EXPECT_FALSE(async::waitFor(roots.signDelegation("nobody.test", "l", std::nullopt, session)));
}

// A wrong length throws before anything is written. When reading, an unusable entry counts as no
// seed instead of raising an error.
TEST_F(RootKeys, SeedsAreExactly32BytesOfPaddedBase64) {
    EXPECT_THROW(async::waitFor(roots.persistSeed("a.test", SecureBytes(Bytes(31, 1)))),
                 std::invalid_argument);
    EXPECT_FALSE(mem->contains("root_key.a.test"));
    // The last form holds 32 good bytes and, for this fill, differs from the accepted text only in
    // its missing padding.
    for (const std::string& stored :
         {base64Encode(Bytes(31, 1)), std::string("***"), base64UrlEncode(Bytes(32, 1))}) {
        mem->put("root_key.a.test", stored);
        EXPECT_FALSE(async::waitFor(roots.loadSeed("a.test")));
    }
    // destroy also removes an entry that loadSeed cannot decode.
    async::waitFor(roots.destroy("a.test"));
    EXPECT_FALSE(mem->contains("root_key.a.test"));
}

// Without an account root there is no delegation. With a person root present as well, the account
// root still signs, unlike in signDelegation.
TEST_F(RootKeys, DeviceDelegationHasNoExpiryAndNeverAPersonRoot) {
    EXPECT_FALSE(async::waitFor(
        roots.signDeviceDelegation("alice.test", "d2", "desktop", "Other", Bytes(32, 5))));
    auto account = persisted("alice.test");
    async::waitFor(roots.persistPerson("alice.test", "p1", *ed25519Generate()));
    auto d = async::waitFor(
        roots.signDeviceDelegation("alice.test", "d2", "desktop", "Other", Bytes(32, 5)));
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->contains("expires_at"));
    EXPECT_FALSE(d->contains("person_id"));
    // back() is the last member, so this checks that the signature comes after everything it
    // covers.
    EXPECT_EQ(d->back(), (*d)["signature"]);
    auto sig = *base64UrlDecode((*d)["signature"].get<std::string>());
    EXPECT_TRUE(opensslVerifies(account.publicKey, RootKeyStore::canonicalText(*d), sig));
}

// The minted record must follow the same canonical form as the store's own, since canonicalText is
// what rebuilds the signed text here.
TEST(AgentDelegationMinter, MintsThroughTheEngineLibrary) {
    auto root = *ed25519Generate();
    auto device = *ed25519Generate();
    AgentDelegationRequest request{
        root.seed,
        "alice.test",
        "agent-1",
        Bytes(device.publicKey.begin(), device.publicKey.end()),
        "claude",
        "Agent",
        std::chrono::system_clock::time_point(std::chrono::seconds(1767225600))};
    jsonkit::Value d = nativeAgentDelegationMinter(request);
    ASSERT_TRUE(d.is_object());
    EXPECT_EQ(d["device_id"], "agent-1");
    auto sig = base64UrlDecode(d["signature"].get<std::string>());
    ASSERT_TRUE(sig);
    EXPECT_TRUE(opensslVerifies(root.publicKey, RootKeyStore::canonicalText(d), *sig));

    request.rootSeed = SecureBytes(Bytes(31, 1));
    // A seed of 31 bytes has to surface as MlsFfiException with code 2; FAIL is reached only if
    // the call returns normally.
    try {
        nativeAgentDelegationMinter(request);
        FAIL();
    } catch (const ffi::MlsFfiException& e) {
        EXPECT_EQ(e.code(), 2);
    }
}

}  // namespace
}  // namespace velmarin::crypto
