/*
 * Checks the device id store, the UUID generator and the enrollment seed store against an
 * in-memory keyring. The tests plant raw entries, count writes and inject a read failure there, so
 * they pin the stored keys and formats as well as the returned values.
 */
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <vector>

#include "app/storage/device_id_store.h"
#include "app/storage/enrollment_identity_store.h"
#include "crypto_core/encoding.h"
#include "toolkit/async/microtask.h"
#include "toolkit/keyring/key_value_store.h"

namespace velmarin::crypto {
namespace {

using keyring::KeyringError;
using keyring::MemoryKeyValueStore;
using Op = MemoryKeyValueStore::Op;

// The third group must start with 4, the version, and the fourth with 8, 9, a or b, the variant
// bits 10. Upper-case hex does not match.
bool isUuidV4(const std::string& s) {
    static const std::regex pattern(
        "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    return std::regex_match(s, pattern);
}

TEST(DeviceIdStore, PeekTreatsEmptyAsAbsentAndGetOrCreateReplacesIt) {
    auto mem = std::make_shared<MemoryKeyValueStore>();
    DeviceIdStore store(mem);
    EXPECT_EQ(async::waitFor(store.peek("alice")), std::nullopt);
    mem->put("mls_device_id.alice", "");
    EXPECT_EQ(async::waitFor(store.peek("alice")), std::nullopt);
    const std::string id = async::waitFor(store.getOrCreate("alice"));
    EXPECT_TRUE(isUuidV4(id)) << id;
    EXPECT_EQ(mem->entries().at("mls_device_id.alice"), id);
    EXPECT_EQ(async::waitFor(store.peek("alice")), id);
    EXPECT_EQ(async::waitFor(store.getOrCreate("alice")), id);
    async::waitFor(store.destroy("alice"));
    EXPECT_FALSE(mem->contains("mls_device_id.alice"));
}

TEST(DeviceIdStore, OverlappingFirstCallsGetOneId) {
    auto mem = std::make_shared<MemoryKeyValueStore>();
    DeviceIdStore a(mem);
    DeviceIdStore b(mem);
    // Both calls start before either is awaited, and on separate store objects, so the agreement
    // on one id cannot rest on state held by a single instance.
    auto first = a.getOrCreate("bob");
    auto second = b.getOrCreate("bob");
    EXPECT_EQ(async::waitFor(first), async::waitFor(second));
    EXPECT_EQ(mem->calls(Op::write, "mls_device_id.bob"), 1);
}

TEST(RandomUuidV4, HasVersionAndVariantBits) {
    std::vector<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        seen.push_back(randomUuidV4());
        EXPECT_TRUE(isUuidV4(seen.back())) << seen.back();
    }
    // std::unique compares neighbours only, so equal ids must be brought together first; it
    // returns the end when nothing was removed.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
}

TEST(EnrollmentIdentityStore, StoresOnly32ByteSeeds) {
    auto mem = std::make_shared<MemoryKeyValueStore>();
    EnrollmentIdentityStore store(mem);
    const std::vector<uint8_t> seed(32, 0x11);
    async::waitFor(store.write("e1", seed));
    EXPECT_EQ(mem->entries().at("enrollment_identity.e1"), base64Encode(seed));
    auto read = async::waitFor(store.read("e1"));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, SecureBytes(seed));

    try {
        async::waitFor(store.write("e2", std::vector<uint8_t>(31, 1)));
        FAIL() << "a 31-byte seed was accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "an Ed25519 seed is 32 bytes");
    }
    // The length is checked before the keyring is touched.
    EXPECT_EQ(mem->calls(Op::write, "enrollment_identity.e2"), 0);

    // The first value is valid base64 of the wrong length, the second is not base64; both read as
    // no seed.
    for (const std::string& bad : {base64Encode(std::vector<uint8_t>(16, 1)), std::string("***")}) {
        mem->put("enrollment_identity.e3", bad);
        EXPECT_EQ(async::waitFor(store.read("e3")), std::nullopt);
    }
    EXPECT_EQ(async::waitFor(store.read("absent")), std::nullopt);
    // A failing keyring must raise an error, since none would look the same as a seed that was
    // never stored.
    mem->failOn(Op::read, "enrollment_identity.e1");
    EXPECT_THROW(async::waitFor(store.read("e1")), KeyringError);
}

}  // namespace
}  // namespace velmarin::crypto
