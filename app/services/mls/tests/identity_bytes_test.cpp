#include "app/storage/identity_bytes.h"

#include <gtest/gtest.h>

#include "app/services/mls/revoked_device_store.h"
#include "app/services/mls/velmarin_host.h"
#include "crypto_core/encoding.h"
#include "mls_test_support.h"
#include "toolkit/keyring/key_value_store.h"

namespace velmarin::crypto {
namespace {

using keyring::MemoryKeyValueStore;
using Op = MemoryKeyValueStore::Op;
using Bytes = std::vector<uint8_t>;

using testing::appendOpaque;
using testing::appendU16;
Bytes keyPackage(const std::string& identity, uint16_t wire = 5, uint16_t credential = 1) {
    return testing::keyPackageBytes(identity, wire, credential);
}

std::string root32 = base64UrlEncode(Bytes(32, 7));

TEST(KeyPackageIdentity, ReadsTheCredentialOrNothing) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool parses;
        std::optional<std::string> deviceId;
        bool hasRoot;
    };
    const std::string full = R"({"delegation":{"device_id":"d1"},"root_public_key":")" + root32 +
                             R"(","v":2,"velmarin":"alice.test"})";
    const std::string padded =
        R"({"root_public_key":")" + base64Encode(Bytes(32, 7)) + R"(","velmarin":"alice.test"})";
    const std::string shortRoot = R"({"delegation":{"device_id":""},"root_public_key":")" +
                                  base64UrlEncode(Bytes(31, 7)) + R"(","velmarin":"alice.test"})";
    Bytes badPrefix = keyPackage(full);
    const Bytes whole = keyPackage(full);
    const Bytes truncated(whole.begin(), whole.begin() + 50);
    badPrefix[8] = 0xC0;  // the init key's length prefix
    const Case cases[] = {
        {"full", keyPackage(full), true, "d1", true},
        {"padded root, no delegation", keyPackage(padded), true, std::nullopt, true},
        {"31-byte root, empty device id", keyPackage(shortRoot), true, std::nullopt, false},
        {"public message", keyPackage(full, 1), false, std::nullopt, false},
        {"x509 credential", keyPackage(full, 5, 2), false, std::nullopt, false},
        {"bare velmarin", keyPackage("alice.test"), false, std::nullopt, false},
        {"empty velmarin", keyPackage(R"({"velmarin":""})"), false, std::nullopt, false},
        {"invalid length prefix", badPrefix, false, std::nullopt, false},
        {"truncated", truncated, false, std::nullopt, false},
        {"not UTF-8", keyPackage("{\"velmarin\":\"a\xFF\"}"), false, std::nullopt, false},
        {"empty", Bytes{}, false, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto id = KeyPackageIdentity::parse(c.bytes);
        ASSERT_EQ(id.has_value(), c.parses);
        if (!id) continue;
        EXPECT_EQ(id->velmarin, "alice.test");
        EXPECT_EQ(id->deviceId, c.deviceId);
        EXPECT_EQ(id->rootPublicKey.has_value(), c.hasRoot);
    }
}

TEST(KeyPackageIdentity, TheDelegationNamesTheDevicesClass) {
    const auto identity = [](const std::string& delegation) {
        return keyPackage(R"({"delegation":)" + delegation + R"(,"v":2,"velmarin":"alice.test"})");
    };
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {R"({"device_id":"d1","device_kind":"agent","device_class":"agent"})", "agent"},
        {R"({"device_id":"d1","device_class":"agent"})", "agent"},
        {R"({"device_id":"d1","device_kind":"device"})", "device"},
        {R"({"device_id":"d1","device_kind":"","device_class":"agent"})", "agent"},
        {R"({"device_id":"d1"})", std::nullopt},  // a device's own session
        {R"({"device_id":"d1","device_kind":7})", std::nullopt},
    };
    for (const auto& [delegation, kind] : cases) {
        SCOPED_TRACE(delegation);
        const auto id = KeyPackageIdentity::parse(identity(delegation));
        ASSERT_TRUE(id);
        EXPECT_EQ(id->deviceKind, kind);
    }
}

TEST(KeyPackageIdentity, AcceptsALengthThatIsNotMinimal) {
    Bytes out;
    appendU16(out, 1);
    appendU16(out, 5);
    appendU16(out, 1);
    appendU16(out, 3);
    out.insert(out.end(), {0x40, 0x05, 1, 2, 3, 4, 5});  // size 5 in two bytes
    appendOpaque(out, "e");
    appendOpaque(out, "s");
    appendU16(out, 1);
    appendOpaque(out, R"({"velmarin":"alice.test"})");
    EXPECT_TRUE(KeyPackageIdentity::parse(out).has_value());
}

TEST(PinSubjects, OwnerAndPersonForms) {
    const std::string person = personPinSubject("alice.test", "p1");
    EXPECT_EQ(person, "alice.test\x1Fp1");
    EXPECT_TRUE(isPersonSubject(person));
    EXPECT_FALSE(isPersonSubject("alice.test"));
    EXPECT_EQ(velmarinOfSubject(person), "alice.test");
    EXPECT_EQ(personIdOfSubject(person), "p1");
    EXPECT_EQ(personIdOfSubject("alice.test\x1F"), std::nullopt);
    EXPECT_EQ(personIdOfSubject("alice.test"), std::nullopt);
    EXPECT_EQ(pinSubjectKind(person), "person");
    EXPECT_EQ(pinSubjectKind("alice.test"), "owner");
    EXPECT_EQ(pinSubjectStorageKey("alice.test"), "alice.test");
    EXPECT_EQ(pinSubjectStorageKey("a\x1Fp\x1Fq"), "a#person:p#person:q");
}

TEST(VelmarinHost, OnlyHostNamesPass) {
    const std::string longest = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                std::string(63, 'c') + "." + std::string(61, 'd');
    ASSERT_EQ(longest.size(), 253u);
    for (const std::string& ok : {std::string("self.local"), std::string("Alice-1.Example"),
                                  std::string("localhost"), longest})
        EXPECT_TRUE(isVelmarinHost(ok)) << ok;
    for (const std::string& bad :
         {std::string(""), std::string(".."), std::string("a/b"), std::string("x/../../y"),
          std::string("a..b"), std::string(".a"), std::string("a."), std::string("a_b"),
          std::string("a b"), std::string("a\b"), std::string("a\0b", 3), std::string("é.test"),
          longest + "e", std::string("self.local#a.test")})
        EXPECT_FALSE(isVelmarinHost(bad)) << bad;
}

TEST(PersonTagDirectory, ReadsTagsOfPersonSubjectsOnly) {
    auto mem = std::make_shared<MemoryKeyValueStore>();
    mem->put("person_tag.v1.alice.test#person:p1", "tag-1");
    mem->put("person_tag.v1.alice.test#person:p2", "");
    PersonTagDirectory tags(mem);
    EXPECT_EQ(async::waitFor(tags.tagFor("alice.test\x1Fp1")), "tag-1");
    EXPECT_EQ(async::waitFor(tags.tagFor("alice.test\x1Fp2")), std::nullopt);
    EXPECT_EQ(async::waitFor(tags.tagFor("alice.test")), std::nullopt);
    EXPECT_EQ(mem->calls(Op::read, "person_tag.v1.alice.test"), 0);
}

TEST(RevokedDeviceStore, LoadsWhatCanBeReadAndKeepsEarlierRevocations) {
    auto mem = std::make_shared<MemoryKeyValueStore>();
    mem->put("mls_revoked.v1.a.test", R"(["d1",7,"d2"])");
    mem->put("mls_revoked.v1.b.test", R"({"d1":true})");
    mem->put("mls_revoked.v1.c.test", R"(["d1","d2"])");
    RevokedDeviceStore store(mem);
    EXPECT_EQ(store.revokedFor("a.test"), RevokedSet{});
    EXPECT_EQ(async::waitFor(store.load("a.test")), RevokedSet{"d1"});
    EXPECT_EQ(async::waitFor(store.load("b.test")), RevokedSet{});

    // A subject not loaded in this run keeps what an earlier run stored.
    async::waitFor(store.revoke("c.test", "d3"));
    async::waitFor(store.revoke("c.test", "d3"));
    EXPECT_EQ(mem->entries().at("mls_revoked.v1.c.test"), R"(["d1","d2","d3"])");
    EXPECT_EQ(store.revokedFor("c.test"), (RevokedSet{"d1", "d2", "d3"}));

    // Two revocations that overlap before the first load both stay.
    RevokedDeviceStore fresh(mem);
    auto first = fresh.revoke("c.test", "d4");
    auto second = fresh.revoke("c.test", "d5");
    async::waitFor(second);
    async::waitFor(first);
    EXPECT_EQ(mem->entries().at("mls_revoked.v1.c.test"), R"(["d1","d2","d3","d4","d5"])");

    async::waitFor(store.revoke("alice.test\x1Fp1", "d9"));
    EXPECT_EQ(mem->entries().at("mls_revoked.v1.alice.test#person:p1"), R"(["d9"])");
}

}  // namespace
}  // namespace velmarin::crypto
