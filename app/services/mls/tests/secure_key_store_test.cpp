#include "app/storage/secure_key_store.h"

#include <gtest/gtest.h>

#include <vector>

#include "crypto_core/encoding.h"
#include "toolkit/async/microtask.h"
#include "toolkit/keyring/key_value_store.h"

namespace velmarin::crypto {
namespace {

using keyring::KeyringError;
using keyring::MemoryKeyValueStore;
using Op = MemoryKeyValueStore::Op;

std::string b64(size_t n, uint8_t fill) {
    return base64Encode(std::vector<uint8_t>(n, fill));
}

SecureBytes bytes(size_t n, uint8_t fill) {
    return SecureBytes(std::vector<uint8_t>(n, fill));
}

TEST(SecureKeyStore, ReadAcceptsOnlyPadded32ByteBase64) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        bool valid;
    };
    std::string unpadded = b64(32, 7);
    unpadded.pop_back();
    const Case cases[] = {
        {"absent", std::nullopt, false}, {"32 bytes", b64(32, 7), true},
        {"3 bytes", b64(3, 7), false},   {"33 bytes", b64(33, 7), false},
        {"not base64", "###", false},    {"without padding", unpadded, false},
        {"empty", std::string(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto mem = std::make_shared<MemoryKeyValueStore>();
        if (c.stored) mem->put("k", *c.stored);
        auto got = async::waitFor(SecureKeyStore(mem).read("k"));
        EXPECT_EQ(got.has_value(), c.valid);
        if (got) {
            EXPECT_EQ(*got, bytes(32, 7));
        }
    }
    auto mem = std::make_shared<MemoryKeyValueStore>();
    mem->failOn(Op::read, "k");
    EXPECT_THROW(async::waitFor(SecureKeyStore(mem).read("k")), KeyringError);
}

TEST(SecureKeyStore, GetOrCreateKeepsValidAndReplacesMalformed) {
    auto mem = std::make_shared<MemoryKeyValueStore>();
    mem->put("valid", b64(32, 1));
    mem->put("short", b64(3, 1));
    SecureKeyStore store(mem);
    EXPECT_EQ(async::waitFor(store.getOrCreate("valid")), bytes(32, 1));
    EXPECT_EQ(mem->calls(Op::write, "valid"), 0);

    for (const char* key : {"short", "absent"}) {
        SCOPED_TRACE(key);
        const SecureBytes created = async::waitFor(store.getOrCreate(key));
        EXPECT_EQ(created.size(), 32u);
        EXPECT_EQ(mem->entries().at(key), base64Encode(created));
        EXPECT_EQ(async::waitFor(store.getOrCreate(key)), created);
    }
}

TEST(SecureKeyStore, OverlappingCreationsShareOneDrawAcrossInstances) {
    auto mem = std::make_shared<MemoryKeyValueStore>();
    SecureKeyStore messages(mem);
    SecureKeyStore account(mem);  // the other database of the same profile
    auto a = messages.getOrCreate("db_cache_key.p1");
    auto b = messages.getOrCreate("db_cache_key.p1");
    auto c = account.getOrCreate("db_cache_key.p1");
    const SecureBytes first = async::waitFor(a);
    EXPECT_EQ(async::waitFor(b), first);
    EXPECT_EQ(async::waitFor(c), first);
    EXPECT_EQ(mem->calls(Op::write, "db_cache_key.p1"), 1);

    const int readsBefore = mem->calls(Op::read, "db_cache_key.p1");
    EXPECT_EQ(async::waitFor(messages.getOrCreate("db_cache_key.p1")), first);
    EXPECT_EQ(mem->calls(Op::read, "db_cache_key.p1"), readsBefore + 1);  // read again, not cached
}

TEST(SecureKeyStore, FailedWriteFailsEveryWaiterAndIsRetriedLater) {
    auto mem = std::make_shared<MemoryKeyValueStore>();
    SecureKeyStore store(mem);
    mem->failOn(Op::write, "k");
    auto a = store.getOrCreate("k");
    auto b = store.getOrCreate("k");
    EXPECT_THROW(async::waitFor(a), KeyringError);
    EXPECT_THROW(async::waitFor(b), KeyringError);
    EXPECT_EQ(mem->calls(Op::write, "k"), 1);
    mem->clearFailures();
    EXPECT_EQ(async::waitFor(store.getOrCreate("k")).size(), 32u);
    EXPECT_TRUE(mem->contains("k"));
}

TEST(SecureKeyStore, AdoptKeepsAStoredSecret) {
    auto mem = std::make_shared<MemoryKeyValueStore>();
    SecureKeyStore store(mem);
    mem->put("kept", b64(32, 4));
    EXPECT_EQ(async::waitFor(store.adopt("kept", bytes(32, 9))), bytes(32, 4));
    EXPECT_EQ(mem->entries().at("kept"), b64(32, 4));

    EXPECT_EQ(async::waitFor(store.adopt("new", bytes(32, 9))), bytes(32, 9));
    EXPECT_EQ(mem->entries().at("new"), b64(32, 9));

    EXPECT_EQ(async::waitFor(store.adopt("short", bytes(16, 9))), std::nullopt);
    EXPECT_EQ(mem->entries().at("short"), b64(16, 9));
}

TEST(SecureKeyStore, AdoptNeverReplacesAKeyHandedOutByGetOrCreate) {
    auto mem = std::make_shared<MemoryKeyValueStore>();
    SecureKeyStore store(mem);
    auto created = store.getOrCreate("k");
    auto adopted = store.adopt("k", bytes(32, 9));
    const SecureBytes handedOut = async::waitFor(created);
    EXPECT_EQ(async::waitFor(adopted), handedOut);
    EXPECT_EQ(mem->entries().at("k"), base64Encode(handedOut));
}

TEST(SecureKeyStore, MlsStateKeyName) {
    EXPECT_EQ(SecureKeyStore::mlsStateKeyFor("alice.velmarin.test"),
              "mls_state_key.alice.velmarin.test");
}

}  // namespace
}  // namespace velmarin::crypto
