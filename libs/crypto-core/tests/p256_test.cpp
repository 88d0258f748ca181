#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "crypto_core/p256.h"
#include "test_util.h"

namespace velmarin::crypto {
namespace {

using testing::hex;
using testing::unhex;

const char kOrderHex[] = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";

// n - v for a 32-byte big-endian v.
std::vector<uint8_t> orderMinus(ByteSpan v) {
    const auto n = unhex(kOrderHex);
    std::vector<uint8_t> out(32);
    int borrow = 0;
    for (int i = 31; i >= 0; --i) {
        int d = int(n[i]) - int(v[i]) - borrow;
        borrow = d < 0;
        out[i] = uint8_t(d + (borrow ? 256 : 0));
    }
    return out;
}

// RFC 5903 section 8.1.
TEST(P256, Rfc5903Ecdh) {
    const auto i = unhex("c88f01f510d9ac3f70a292daa2316de544e9aab8afe84049c62a9c57862d1433");
    const auto r = unhex("c6ef9c5d78ae012a011164acb397ce2088685d8f06bf9be0b283ab46476bee53");
    auto gi = p256PublicFromSecret(i);
    auto gr = p256PublicFromSecret(r);
    ASSERT_TRUE(gi && gr);
    EXPECT_EQ(hex(*gi),
              "04dad0b65394221cf9b051e1feca5787d098dfe637fc90b9ef945d0c3772581180"
              "5271a0461cdb8252d61f1c456fa3e59ab1f45b33accf5f58389e0577b8990bb3");
    auto shared1 = p256Ecdh(i, *gr);
    auto shared2 = p256Ecdh(r, p256Compress(*gi));
    ASSERT_TRUE(shared1 && shared2);
    EXPECT_EQ(hex(*shared1), "d6840f6b42f6edafd13116e0e12565202fef8e9ece7dce03812464d04b9442de");
    EXPECT_TRUE(*shared1 == *shared2);
}

TEST(P256, RefusesScalarsOutsideTheGroup) {
    EXPECT_FALSE(p256PublicFromSecret(std::vector<uint8_t>(32, 0)));
    EXPECT_FALSE(p256PublicFromSecret(unhex(kOrderHex)));
    EXPECT_FALSE(p256PublicFromSecret(std::vector<uint8_t>(31, 1)));
    auto nMinus1 = unhex(kOrderHex);
    nMinus1[31] -= 1;
    EXPECT_TRUE(p256PublicFromSecret(nMinus1));
}

TEST(P256, ParsesSec1FormsAndRefusesTheRest) {
    auto pair = p256Generate();
    ASSERT_TRUE(pair);
    const std::vector<uint8_t> uncompressed(pair->publicKey.begin(), pair->publicKey.end());
    const auto compressed = p256Compress(pair->publicKey);
    EXPECT_EQ(p256ParsePublic(uncompressed), pair->publicKey);
    EXPECT_EQ(p256ParsePublic(compressed), pair->publicKey);

    auto flipY = compressed;
    flipY[0] ^= 1;  // the other point with this x
    auto other = p256ParsePublic(flipY);
    ASSERT_TRUE(other);
    EXPECT_NE(*other, pair->publicKey);

    auto hybrid = uncompressed;
    hybrid[0] = (uncompressed[64] & 1) ? 0x07 : 0x06;
    auto offCurve = uncompressed;
    offCurve[64] ^= 1;
    auto withTrailing = uncompressed;
    withTrailing.push_back(0);
    std::vector<std::vector<uint8_t>> bad = {
        {},
        {0x00},  // identity
        hybrid,
        offCurve,
        withTrailing,
        std::vector<uint8_t>(compressed.begin(), compressed.end() - 1),
        std::vector<uint8_t>(uncompressed.begin(), uncompressed.begin() + 33),  // 04 with 33 bytes
    };
    auto wrongTag = std::vector<uint8_t>(compressed.begin(), compressed.end());
    wrongTag[0] = 0x04;
    bad.push_back(wrongTag);
    for (size_t k = 0; k < bad.size(); ++k)
        EXPECT_FALSE(p256ParsePublic(bad[k])) << k;
    // p = 2^256 - 2^224 + 2^192 + 2^96 - 1 is no valid x.
    auto xIsP = unhex("02ffffffff00000001000000000000000000000000ffffffffffffffffffffffff");
    EXPECT_FALSE(p256ParsePublic(xIsP));
}

TEST(P256, CompactFormTakesTheSmallerY) {
    for (int round = 0; round < 8; ++round) {
        auto pair = p256Generate();
        ASSERT_TRUE(pair);
        std::vector<uint8_t> compact(pair->publicKey.begin(), pair->publicKey.begin() + 33);
        compact[0] = 0x05;
        auto point = p256ParseCompact(compact);
        ASSERT_TRUE(point);
        EXPECT_TRUE(
            std::equal(point->begin() + 1, point->begin() + 33, pair->publicKey.begin() + 1));
        // y <= p - y: y is below (p + 1) / 2.
        const auto halfP =
            unhex("7fffffff800000008000000000000000000000007fffffffffffffffffffffff");
        EXPECT_LE(std::memcmp(point->data() + 33, halfP.data(), 32), 0);
        compact[0] = 0x02;
        EXPECT_FALSE(p256ParseCompact(compact));
    }
}

TEST(P256, SignsAndVerifiesDerWithoutLowSRule) {
    auto pair = p256Generate();
    ASSERT_TRUE(pair);
    const auto message = asBytes("velmarin.shell.presence.v1");
    auto der = p256SignDer(pair->secret, message);
    ASSERT_TRUE(der);
    EXPECT_TRUE(p256VerifyDer(pair->publicKey, message, *der));
    EXPECT_TRUE(p256VerifyDer(p256Compress(pair->publicKey), message, *der));
    EXPECT_FALSE(p256VerifyDer(pair->publicKey, asBytes("other"), *der));

    auto raw = p256DerToRaw(*der);
    ASSERT_TRUE(raw);
    EXPECT_EQ(p256RawToDer(*raw), *der);
    // (r, n - s) is the twin signature: valid too.
    std::array<uint8_t, 64> twin = *raw;
    const auto negS = orderMinus(ByteSpan(*raw).subspan(32));
    std::copy(negS.begin(), negS.end(), twin.begin() + 32);
    auto twinDer = p256RawToDer(twin);
    ASSERT_TRUE(twinDer);
    EXPECT_TRUE(p256VerifyDer(pair->publicKey, message, *twinDer));
}

TEST(P256, StrictDerParsing) {
    auto seqOf = [](std::vector<uint8_t> body) {
        std::vector<uint8_t> out{0x30, uint8_t(body.size())};
        out.insert(out.end(), body.begin(), body.end());
        return out;
    };
    auto integer = [](std::vector<uint8_t> v) {
        std::vector<uint8_t> out{0x02, uint8_t(v.size())};
        out.insert(out.end(), v.begin(), v.end());
        return out;
    };
    auto cat = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const auto one = integer({0x01});
    const auto good = seqOf(cat(one, one));
    auto raw = p256DerToRaw(good);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->at(31), 1);
    EXPECT_EQ(raw->at(63), 1);

    const auto n = unhex(kOrderHex);
    auto nInt = std::vector<uint8_t>{0x00};
    nInt.insert(nInt.end(), n.begin(), n.end());
    struct Case {
        const char* name;
        std::vector<uint8_t> der;
    } cases[] = {
        {"trailing byte", cat(good, {0x00})},
        {"s is zero", seqOf(cat(one, integer({0x00})))},
        {"r is n", seqOf(cat(integer(nInt), one))},
        {"negative r", seqOf(cat(integer({0x80}), one))},
        {"non-minimal r", seqOf(cat(integer({0x00, 0x01}), one))},
        {"empty integer", seqOf(cat(integer({}), one))},
        {"one integer", seqOf(one)},
        {"three integers", seqOf(cat(cat(one, one), one))},
        {"long-form length", cat({0x30, 0x81, 0x06}, cat(one, one))},
        {"not a sequence", cat({0x31, 0x06}, cat(one, one))},
        {"r too long", seqOf(cat(integer(std::vector<uint8_t>(33, 0x7f)), one))},
        {"length beyond input", {0x30, 0x07, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01}},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(p256DerToRaw(c.der)) << c.name;
}

}  // namespace
}  // namespace velmarin::crypto
