/*
 * Checks X25519 and Ed25519, as one-shot functions and as prepared keys, against RFC vectors,
 * against each other and with malformed input. Where no published answer exists, the one-shot
 * function is the reference and the prepared key must match it. Refusals come back as an empty
 * result or false, and a prepared key must go on working after one. The strict Ed25519 tests share
 * kSmallOrder, whose entries serve both as public keys and as the R half of forged signatures.
 */
#include <gtest/gtest.h>

#include <thread>

#include "crypto_core/ed25519.h"
#include "crypto_core/x25519.h"
#include "test_util.h"

namespace velmarin::crypto {
namespace {

using testing::hex;
using testing::unhex;

// RFC 7748 section 6.1.
TEST(X25519, Rfc7748DiffieHellman) {
    const auto alice = unhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const auto bob = unhex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    auto alicePublic = x25519PublicFromSecret(alice);
    auto bobPublic = x25519PublicFromSecret(bob);
    ASSERT_TRUE(alicePublic && bobPublic);
    EXPECT_EQ(hex(*alicePublic),
              "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(hex(*bobPublic), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    // Each side combines its own secret with the other's public key. k1 is held to the RFC value
    // and k2 to k1, so both directions are pinned.
    auto k1 = x25519(alice, *bobPublic);
    auto k2 = x25519(bob, *alicePublic);
    ASSERT_TRUE(k1 && k2);
    EXPECT_EQ(hex(*k1), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    EXPECT_TRUE(*k1 == *k2);
}

TEST(X25519, RefusesSmallOrderPeersAndWrongSizes) {
    auto pair = x25519Generate();
    ASSERT_TRUE(pair);
    // u = 0 and u = 1 have small order: the shared secret would be all zero.
    std::vector<uint8_t> zero(32, 0), one(32, 0);
    // The u coordinate is little-endian, so the value 1 sits in byte 0.
    one[0] = 1;
    EXPECT_FALSE(x25519(pair->secret, zero));
    EXPECT_FALSE(x25519(pair->secret, one));
    // Peer and secret are shortened in turn while the other keeps its full length, so each
    // argument needs its own size check.
    EXPECT_FALSE(x25519(pair->secret, ByteSpan(pair->publicKey).first(31)));
    EXPECT_FALSE(x25519(ByteSpan(pair->secret).first(31), pair->publicKey));
    auto other = x25519Generate();
    ASSERT_TRUE(other);
    // Two generated pairs must agree from both sides, which also shows that pair is usable and
    // that the refusals above were due to the changed inputs.
    auto a = x25519(pair->secret, other->publicKey);
    auto b = x25519(other->secret, pair->publicKey);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(*a == *b);
}

// The prepared key gives RFC 7748's results and the one-shot function's, for
// one key against several peers.
TEST(X25519PrivateKey, Rfc7748AndOneShotAgree) {
    const auto alice = unhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const auto bob = unhex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    auto a = X25519PrivateKey::fromSecret(alice);
    auto b = X25519PrivateKey::fromSecret(bob);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(hex(a->publicKey()),
              "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(hex(b->publicKey()),
              "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    // The second round repeats the agreement on the same objects and would fail if the first had
    // altered the state of either key.
    for (int round = 0; round < 2; ++round) {
        auto k1 = a->agree(b->publicKey());
        auto k2 = b->agree(a->publicKey());
        ASSERT_TRUE(k1 && k2);
        EXPECT_EQ(hex(*k1), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
        EXPECT_TRUE(*k1 == *k2);
    }
    // Random peers have no published answer, so the one-shot function, given the secret from which
    // a was prepared, supplies the expected value.
    for (int i = 0; i < 4; ++i) {
        auto peer = x25519Generate();
        ASSERT_TRUE(peer);
        auto prepared = a->agree(peer->publicKey);
        auto oneShot = x25519(alice, peer->publicKey);
        ASSERT_TRUE(prepared && oneShot);
        EXPECT_TRUE(*prepared == *oneShot) << i;
    }
}

TEST(X25519PrivateKey, RefusesWhatTheOneShotRefuses) {
    auto pair = x25519Generate();
    ASSERT_TRUE(pair);
    auto key = X25519PrivateKey::fromSecret(pair->secret);
    ASSERT_TRUE(key);
    // fromSecret receives the secret alone, so it has to derive the public key itself and arrive
    // at the one that was generated.
    EXPECT_EQ(key->publicKey(), pair->publicKey);
    std::vector<uint8_t> zero(32, 0), one(32, 0);
    one[0] = 1;
    EXPECT_FALSE(key->agree(zero));
    EXPECT_FALSE(key->agree(one));
    EXPECT_FALSE(key->agree(ByteSpan(pair->publicKey).first(31)));
    EXPECT_FALSE(X25519PrivateKey::fromSecret(ByteSpan(pair->secret).first(31)));
    // A refused agreement leaves zeros, and the key still works afterwards.
    std::vector<uint8_t> out(32, 0x55);
    EXPECT_FALSE(key->agreeInto(one, out));
    EXPECT_EQ(out, std::vector<uint8_t>(32, 0));
    // A shared secret takes 32 bytes, so a 31-byte output must be refused and neither cut short
    // nor overrun.
    std::vector<uint8_t> shortOut(31);
    EXPECT_FALSE(key->agreeInto(pair->publicKey, shortOut));
    auto other = x25519Generate();
    ASSERT_TRUE(other);
    // The same key and the same buffer are used again after the refusals, and out must now hold a
    // full result in place of the zeros.
    ASSERT_TRUE(key->agreeInto(other->publicKey, out));
    // The expected value is computed from the other side with the one-shot function, so the two
    // forms are shown to work with each other across a key exchange.
    auto expected = x25519(other->secret, pair->publicKey);
    ASSERT_TRUE(expected);
    EXPECT_EQ(hex(out), hex(*expected));
}

// RFC 8032 section 7.1, test 1 (the empty message).
TEST(Ed25519, Rfc8032SignAndVerify) {
    const auto seed = unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    auto publicKey = ed25519PublicFromSeed(seed);
    ASSERT_TRUE(publicKey);
    EXPECT_EQ(hex(*publicKey), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    // The empty braces are a zero-length message, which is valid input and must be signed like any
    // other.
    auto sig = ed25519Sign(seed, {});
    ASSERT_TRUE(sig);
    EXPECT_EQ(hex(*sig),
              "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bac"
              "c61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
    EXPECT_TRUE(ed25519Verify(*publicKey, {}, *sig));
    EXPECT_TRUE(ed25519VerifyStrict(*publicKey, {}, *sig));
    // The signature covers the empty message, so a single added byte must make it invalid.
    EXPECT_FALSE(ed25519Verify(*publicKey, asBytes("x"), *sig));
}

TEST(Ed25519, GeneratedKeysSignAndRefuseTampering) {
    auto pair = ed25519Generate();
    ASSERT_TRUE(pair);
    const auto message = asBytes("velmarin device keys");
    auto sig = ed25519Sign(pair->seed, message);
    ASSERT_TRUE(sig);
    EXPECT_TRUE(ed25519VerifyStrict(pair->publicKey, message, *sig));
    // Bytes 0 and 31 are the two ends of R, and 32 and 63 the two ends of S, so both halves of the
    // signature are changed at both ends.
    for (size_t i : {0, 31, 32, 63}) {
        auto bad = *sig;
        bad[i] ^= 0x01;
        EXPECT_FALSE(ed25519Verify(pair->publicKey, message, bad)) << i;
        // The strict form is checked on its own because it must refuse at least what the plain
        // form refuses.
        EXPECT_FALSE(ed25519VerifyStrict(pair->publicKey, message, bad)) << i;
    }
    // A signature is 64 bytes and a seed 32; one byte less of either is refused.
    EXPECT_FALSE(ed25519Verify(pair->publicKey, message, ByteSpan(*sig).first(63)));
    EXPECT_FALSE(ed25519Sign(ByteSpan(pair->seed).first(31), message));
}

// RFC 8032 section 7.1, tests 1 to 3, through the prepared key and the
// one-shot function; the prepared key signs each message twice.
TEST(Ed25519SigningKey, Rfc8032AndOneShotAgree) {
    // All fields are hex, and the messages decode to zero, one and two bytes.
    struct Case {
        const char* seed;
        const char* publicKey;
        const char* message;
        const char* signature;
    } cases[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e3970"
         "1cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613"
         "d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
        {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
         "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760"
         "984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    };
    for (const auto& c : cases) {
        const auto seed = unhex(c.seed);
        const auto message = unhex(c.message);
        auto key = Ed25519SigningKey::fromSeed(seed);
        ASSERT_TRUE(key);
        EXPECT_EQ(hex(key->publicKey()), c.publicKey);
        // Ed25519 signing is deterministic, so the second signature must equal the first byte for
        // byte; a difference would mean that signing had changed the key.
        for (int round = 0; round < 2; ++round) {
            auto sig = key->sign(message);
            ASSERT_TRUE(sig);
            EXPECT_EQ(hex(*sig), c.signature) << round;
        }
        auto oneShot = ed25519Sign(seed, message);
        ASSERT_TRUE(oneShot);
        EXPECT_EQ(hex(*oneShot), c.signature);
    }
    // 31 bytes cannot be a seed, so no key object may come of it.
    EXPECT_FALSE(Ed25519SigningKey::fromSeed(std::vector<uint8_t>(31, 1)));
}

// The prepared public key accepts what ed25519Verify accepts and refuses what
// it refuses, and a refusal does not spoil the next verification.
TEST(Ed25519VerifyingKey, AgreesWithOneShotVerify) {
    auto pair = ed25519Generate();
    ASSERT_TRUE(pair);
    auto key = Ed25519VerifyingKey::fromPublic(pair->publicKey);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->publicKey(), pair->publicKey);
    for (size_t n : {0, 1, 100, 1024}) {
        // The fill byte is n cut to eight bits, so 1024 gives a message of zeros.
        const std::vector<uint8_t> message(n, static_cast<uint8_t>(n));
        auto sig = ed25519Sign(pair->seed, message);
        ASSERT_TRUE(sig);
        EXPECT_TRUE(key->verify(message, *sig)) << n;
        auto bad = *sig;
        // n also picks the byte to change: 0 and 1024 hit byte 0, 1 hits byte 1 and 100 hits byte
        // 36. The changes thus fall in R and, for 100, in S.
        bad[n % 64] ^= 0x10;
        EXPECT_EQ(key->verify(message, bad), ed25519Verify(pair->publicKey, message, bad)) << n;
        // The comparison above would also hold if both verifiers accepted the changed signature,
        // so the refusal is checked separately.
        EXPECT_FALSE(key->verify(message, bad)) << n;
        EXPECT_TRUE(key->verify(message, *sig)) << n;
        EXPECT_FALSE(key->verify(message, ByteSpan(*sig).first(63))) << n;
    }
    // A published key and signature are needed besides the generated pair, since signing and
    // verifying could share a mistake and still agree with each other.
    const auto rfc = unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    auto rfcKey = Ed25519VerifyingKey::fromPublic(rfc);
    ASSERT_TRUE(rfcKey);
    EXPECT_TRUE(rfcKey->verify({}, unhex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065"
                                         "224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
                                         "655141438e7a100b")));
    EXPECT_FALSE(Ed25519VerifyingKey::fromPublic(ByteSpan(rfc).first(31)));
}

// One key signing from several threads at once gives every signature the
// one-shot function gives.
TEST(Ed25519SigningKey, SharedBetweenThreads) {
    auto pair = ed25519Generate();
    ASSERT_TRUE(pair);
    auto key = Ed25519SigningKey::fromSeed(pair->seed);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->publicKey(), pair->publicKey);
    std::vector<std::vector<uint8_t>> messages;
    // Message i has 37 * i bytes of value i, from 0 up to 555 bytes. No two are alike, so state
    // mixed between threads would show as a wrong signature.
    for (int i = 0; i < 16; ++i)
        messages.emplace_back(static_cast<size_t>(i * 37), static_cast<uint8_t>(i));
    // The vector has its full size before any thread starts; growing it during the run would move
    // the slots that other threads write to.
    std::vector<std::optional<Ed25519Signature>> sigs(messages.size());
    std::vector<std::thread> threads;
    // The shared objects are captured by reference, but t by value, because the loop changes t
    // while earlier threads are already running.
    for (size_t t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Thread t takes every fourth message: thread 1 signs 1, 5, 9 and 13. No slot is
            // written by two threads, so sigs needs no lock.
            for (size_t i = t; i < messages.size(); i += 4)
                sigs[i] = key->sign(messages[i]);
        });
    // Joining makes the threads' writes visible to the checks below. It must also come before
    // threads is destroyed, since destroying a joinable std::thread ends the program.
    for (auto& th : threads)
        th.join();
    for (size_t i = 0; i < messages.size(); ++i) {
        ASSERT_TRUE(sigs[i]) << i;
        auto expected = ed25519Sign(pair->seed, messages[i]);
        ASSERT_TRUE(expected);
        EXPECT_EQ(*sigs[i], *expected) << i;
        EXPECT_TRUE(ed25519VerifyStrict(pair->publicKey, messages[i], *sigs[i])) << i;
    }
}

// The eight points of order dividing 8, as computed from the curve equation.
const char* const kSmallOrder[] = {
    "0100000000000000000000000000000000000000000000000000000000000000",  // identity
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // order 2
    "0000000000000000000000000000000000000000000000000000000000000000",  // order 4
    "0000000000000000000000000000000000000000000000000000000000000080",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",  // order 8
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
};

TEST(Ed25519Strict, ClassifiesPointEncodings) {
    for (const char* encoding : kSmallOrder) {
        const auto point = unhex(encoding);
        // Being valid and being of small order are separate answers: these points decode properly,
        // so the validity check alone does not keep them out.
        EXPECT_TRUE(ed25519IsValidPoint(point)) << encoding;
        EXPECT_TRUE(ed25519IsSmallOrder(point)) << encoding;
    }
    // An encoding is y in little-endian order with the sign of x in the top bit of the last byte,
    // so the last two digits carry that sign.
    struct Case {
        const char* encoding;
        bool valid;
    } cases[] = {
        // The RFC 8032 test key: a regular point.
        {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", true},
        // y = 2 is not on the curve.
        {"0200000000000000000000000000000000000000000000000000000000000000", false},
        // y = p and y = p + 1: non-canonical encodings of small-order points.
        {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
        {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
        // x = 0 with the sign bit set.
        {"0100000000000000000000000000000000000000000000000000000000000080", false},
    };
    for (const auto& c : cases) {
        const auto point = unhex(c.encoding);
        EXPECT_EQ(ed25519IsValidPoint(point), c.valid) << c.encoding;
        // This holds for the invalid rows too. Reduced modulo p, y = p and y = p + 1 would be 0
        // and 1, both small-order values, yet the answer is false because the encoding is refused.
        // A false here therefore does not mean that the point is usable.
        EXPECT_FALSE(ed25519IsSmallOrder(point)) << c.encoding;
    }
    EXPECT_FALSE(ed25519IsValidPoint(std::vector<uint8_t>(31)));
}

TEST(Ed25519Strict, RefusesSmallOrderKeysAndPointsAndLargeS) {
    const auto seed = unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    const auto publicKey = *ed25519PublicFromSeed(seed);
    const auto message = asBytes("statement");
    const auto sig = *ed25519Sign(seed, message);

    // A small-order key with R = identity and S = 0 satisfies the plain
    // equation for every message.
    for (const char* encoding : kSmallOrder) {
        const auto key = unhex(encoding);
        // Entry 0 of kSmallOrder must stay the identity, because it is used here as R. Growing the
        // vector to 64 bytes appends the 32 zero bytes that form S.
        std::vector<uint8_t> forged = unhex(kSmallOrder[0]);
        forged.resize(64, 0);
        EXPECT_FALSE(ed25519VerifyStrict(key, message, forged)) << encoding;
        // And a small-order key never verifies a real signature strictly.
        EXPECT_FALSE(ed25519VerifyStrict(key, message, sig)) << encoding;
    }
    // A small-order R point with the real key.
    for (const char* encoding : kSmallOrder) {
        // The copy keeps the real S in bytes 32 to 63; the first 32 bytes, which hold R, are
        // overwritten below.
        auto forged = sig;
        const auto r = unhex(encoding);
        std::copy(r.begin(), r.end(), forged.begin());
        EXPECT_FALSE(ed25519VerifyStrict(publicKey, message, forged)) << encoding;
    }
    // S + L is the same scalar in a non-canonical form.
    static const uint8_t kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                       0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                       0,    0,    0,    0,    0,    0,    0,    0,
                                       0,    0,    0,    0,    0,    0,    0,    0x10};
    auto large = sig;
    unsigned carry = 0;
    // Both numbers are little-endian, so the addition starts at the lowest byte. A sum is at most
    // 255 + 255 + 1 = 511, so the carry is 0 or 1. If the first S byte were 0x20, adding 0xed
    // would give 0x10d: 0x0d is stored and 1 carried.
    for (int i = 0; i < 32; ++i) {
        const unsigned sum = large[32 + i] + kOrder[i] + carry;
        large[32 + i] = uint8_t(sum);
        carry = sum >> 8;
    }
    // S is below L, and L is slightly above 2^252, so S + L stays below 2^254 and fits in 32
    // bytes. A carry out of the top byte would mean that the stored value was no longer S + L.
    ASSERT_EQ(carry, 0u);
    // The base point has order L, so S + L gives the same point as S and the equation still holds.
    // A range check on S is what has to refuse it.
    EXPECT_FALSE(ed25519VerifyStrict(publicKey, message, large));
    // The unchanged signature must still pass, so the refusals above cannot come from a verifier
    // that refuses everything.
    EXPECT_TRUE(ed25519VerifyStrict(publicKey, message, sig));
}

}  // namespace
}  // namespace velmarin::crypto
