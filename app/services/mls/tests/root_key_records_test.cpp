// Records a root signs for enrollment, and removing a person root.
#include <gtest/gtest.h>

#include "app/storage/root_key_store.h"
#include "crypto_core/encoding.h"
#include "json_core/json.h"
#include "toolkit/keyring/key_value_store.h"

namespace velmarin::crypto {
namespace {

using Bytes = std::vector<uint8_t>;

// Returns names in iteration order, which lets the test see that "signature" comes last although
// sorting would put it before "velmarin".
std::vector<std::string> namesOf(const jsonkit::Value& object) {
    std::vector<std::string> names;
    for (auto it = object.begin(); it != object.end(); ++it)
        names.push_back(it.key());
    return names;
}

// signRecord sorts the members, signs their compact text and then appends the signature. The
// members are added here out of order, also in the nested object, so that the sorting shows.
TEST(RootRecords, SignedRecordIsSortedWithTheSignatureOfItsCanonicalTextLast) {
    auto root = *ed25519Generate();
    jsonkit::Value members = jsonkit::Value::object();
    members["velmarin"] = "ann.test";
    members["role"] = "human_held";
    members["device_label"] = "Küche \"2\"";
    members["b"] = jsonkit::Value::object();
    members["b"]["z"] = 1;
    members["b"]["a"] = true;
    // An old signature must neither enter the signed text nor survive in the result; the new one
    // takes its place.
    members["signature"] = "stale";

    auto record = RootKeyStore::signRecord(members, root.seed);
    ASSERT_TRUE(record);
    EXPECT_EQ(namesOf(*record),
              (std::vector<std::string>{"b", "device_label", "role", "velmarin", "signature"}));
    // Names in byte order at every depth, compact, the old signature left out.
    const std::string canonical =
        R"({"b":{"a":true,"z":1},"device_label":"Küche \"2\"","role":"human_held","velmarin":"ann.test"})";
    // canonicalText leaves the signature out, so a verifier can rebuild the signed text from the
    // finished record.
    EXPECT_EQ(RootKeyStore::canonicalText(*record), canonical);
    auto signature = base64UrlDecode((*record)["signature"].get<std::string>());
    ASSERT_TRUE(signature);
    EXPECT_TRUE(ed25519VerifyStrict(root.publicKey, asBytes(canonical), *signature));

    // A seed of 31 bytes gives an empty result instead of an exception.
    EXPECT_FALSE(RootKeyStore::signRecord(members, Bytes(31, 1)));
}

// Both persons and the account have their own entries. The scope names p2, which was persisted
// last, so removing p1 must not touch it.
TEST(RootRecords, DestroyingAPersonRootKeepsTheAccountRootAndTheScope) {
    auto mem = std::make_shared<keyring::MemoryKeyValueStore>();
    RootKeyStore roots(mem, std::make_shared<async::FakeClock>());
    async::waitFor(roots.persist("ann.test", *ed25519Generate()));
    async::waitFor(roots.persistPerson("ann.test", "p1", *ed25519Generate()));
    async::waitFor(roots.persistPerson("ann.test", "p2", *ed25519Generate()));

    async::waitFor(roots.destroyPerson("ann.test", "p1"));
    EXPECT_FALSE(mem->contains("root_key.ann.test#person:p1"));
    EXPECT_TRUE(mem->contains("root_key.ann.test#person:p2"));
    EXPECT_TRUE(mem->contains("root_key.ann.test"));
    EXPECT_EQ(async::waitFor(roots.personIdFor("ann.test")), "p2");
}

}  // namespace
}  // namespace velmarin::crypto
