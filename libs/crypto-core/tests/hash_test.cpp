#include <gtest/gtest.h>

#include "crypto_core/hash.h"
#include "crypto_core/kdf.h"
#include "crypto_core/mac.h"
#include "test_util.h"

namespace velmarin::crypto {
namespace {

using testing::hex;
using testing::unhex;

TEST(Hash, KnownAnswers) {
    const ByteSpan abc = asBytes("abc");
    // FIPS 180-4 examples and RFC 7693 Appendix B.
    EXPECT_EQ(hex(sha256(abc)), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(sha512(abc)),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
              "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    EXPECT_EQ(hex(blake2s256(abc)),
              "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982");
    EXPECT_EQ(hex(sha256(ByteSpan())),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Hash, PartsAndIncrementalMatchOneShot) {
    const ByteSpan all = asBytes("hello, world");
    for (auto algorithm :
         {HashAlgorithm::Sha256, HashAlgorithm::Sha512, HashAlgorithm::Blake2s256}) {
        const auto expected = hash(algorithm, all);
        Hasher hasher(algorithm);
        ASSERT_TRUE(hasher.update(asBytes("hello")));
        ASSERT_TRUE(hasher.update(ByteSpan()));
        ASSERT_TRUE(hasher.update(asBytes(", world")));
        EXPECT_EQ(hasher.finish(), expected);
        // finish() resets for the next message.
        ASSERT_TRUE(hasher.update(all));
        EXPECT_EQ(hasher.finish(), expected);
    }
    EXPECT_EQ(sha256({asBytes("hello"), asBytes(", world")}), sha256(all));
    EXPECT_EQ(blake2s256({asBytes("hello"), asBytes(", world")}), blake2s256(all));
}

// RFC 4231 test cases 1, 2 and 6.
TEST(HmacSha256, Rfc4231) {
    struct Case {
        std::vector<uint8_t> key;
        std::string data;
        const char* mac;
    } cases[] = {
        {std::vector<uint8_t>(20, 0x0b), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {{'J', 'e', 'f', 'e'},
         "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::vector<uint8_t>(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const auto& c : cases) {
        const auto tag = hmacSha256(c.key, asBytes(c.data));
        EXPECT_EQ(hex(tag), c.mac);
        EXPECT_TRUE(hmacSha256Verify(c.key, asBytes(c.data), tag));
        auto bad = tag;
        bad[31] ^= 1;
        EXPECT_FALSE(hmacSha256Verify(c.key, asBytes(c.data), bad));
        EXPECT_FALSE(hmacSha256Verify(c.key, asBytes(c.data), ByteSpan(tag).first(16)));
        // The prepared key gives the same tag, again and again, whole or in
        // parts, and so does a copy of it.
        const HmacSha256Key prepared(c.key);
        const ByteSpan data = asBytes(c.data);
        EXPECT_EQ(hex(prepared.mac(data)), c.mac);
        EXPECT_EQ(hex(prepared.mac(data)), c.mac);
        std::array<uint8_t, 32> split{};
        prepared.mac({data.first(3), ByteSpan(), data.subspan(3)}, split.data());
        EXPECT_EQ(hex(split), c.mac);
        const HmacSha256Key copy = prepared;
        EXPECT_EQ(hex(copy.mac(data)), c.mac);
    }
}

// RFC 4231 test cases 2 and 6 for SHA-512, whose block is 128 bytes.
TEST(HmacSha512, Rfc4231) {
    EXPECT_EQ(
        hex(hmac(HashAlgorithm::Sha512, asBytes("Jefe"),
                 {asBytes("what do ya want for nothing?")})),
        "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65"
        "f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737");
    EXPECT_EQ(
        hex(hmac(HashAlgorithm::Sha512, std::vector<uint8_t>(131, 0xaa),
                 {asBytes("Test Using Larger Than Block-Size Key - Hash Key First")})),
        "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd221"
        "5d6a1e5295e64f73f63f0aec8b915a985d786598");
}

// Answers from Python's hmac and hashlib.blake2s, an independent implementation.
TEST(HmacBlake2s, KnownAnswersAndParts) {
    EXPECT_EQ(
        hex(hmacBlake2s(asBytes("key"), asBytes("The quick brown fox jumps over the lazy dog"))),
        "f93215bb90d4af4c3061cd932fb169fb8bb8a91d0b4022baea1271e1323cd9a0");
    const std::vector<uint8_t> longKey(100, 0xaa);  // longer than the 64-byte block
    EXPECT_EQ(hex(hmacBlake2s(longKey, asBytes("Test Using Larger Than Block-Size Key"))),
              "5701a0c602dec0c38dc0b998dc6c47cda63b86e145e3ed5e227028dc500b2779");
    EXPECT_EQ(hmacBlake2s(asBytes("k"), {asBytes("ab"), ByteSpan(), asBytes("c")}),
              hmacBlake2s(asBytes("k"), asBytes("abc")));
    const std::vector<ByteSpan> parts = {asBytes("a"), asBytes("bc")};
    std::vector<uint8_t> fromVector(32);
    ASSERT_TRUE(hmacInto(HashAlgorithm::Blake2s256, asBytes("k"), parts, fromVector));
    EXPECT_EQ(hex(fromVector), hex(hmacBlake2s(asBytes("k"), asBytes("abc"))));
    std::vector<uint8_t> small(31);
    EXPECT_FALSE(hmacInto(HashAlgorithm::Blake2s256, asBytes("k"), {asBytes("abc")}, small));
}

// RFC 5869 test cases 1 and 3.
TEST(Hkdf, Rfc5869) {
    struct Case {
        std::vector<uint8_t> ikm, salt, info;
        size_t length;
        const char* prk;
        const char* okm;
    } cases[] = {
        {std::vector<uint8_t>(22, 0x0b), unhex("000102030405060708090a0b0c"),
         unhex("f0f1f2f3f4f5f6f7f8f9"), 42,
         "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {std::vector<uint8_t>(22, 0x0b),
         {},
         {},
         42,
         "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const auto& c : cases) {
        const SecureBytes prk = hkdfExtract(c.salt, c.ikm);
        EXPECT_EQ(hex(prk), c.prk);
        auto okm = hkdfExpand(prk, c.info, c.length);
        ASSERT_TRUE(okm);
        EXPECT_EQ(hex(*okm), c.okm);
        auto both = hkdf(c.salt, c.ikm, c.info, c.length);
        ASSERT_TRUE(both);
        EXPECT_EQ(hex(*both), c.okm);
        std::vector<uint8_t> fromPrepared(c.length);
        ASSERT_TRUE(hkdfExpandInto(HmacSha256Key(prk), c.info, fromPrepared));
        EXPECT_EQ(hex(fromPrepared), c.okm);
    }
}

TEST(Hkdf, LengthLimits) {
    const SecureBytes prk(32);
    EXPECT_TRUE(hkdfExpand(prk, {}, 255 * 32));
    EXPECT_FALSE(hkdfExpand(prk, {}, 255 * 32 + 1));
    auto empty = hkdfExpand(prk, {}, 0);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    // A prefix of a longer output is the shorter output.
    auto longer = hkdfExpand(prk, asBytes("x"), 100);
    auto shorter = hkdfExpand(prk, asBytes("x"), 33);
    ASSERT_TRUE(longer && shorter);
    EXPECT_EQ(hex(longer->span().first(33)), hex(*shorter));
}

}  // namespace
}  // namespace velmarin::crypto
