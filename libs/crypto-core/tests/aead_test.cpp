/*
 * Holds the one-shot, one-key and reusable-context AEAD forms to published vectors and to each
 * other. A table of hex known answers pins exact bytes, and loops over the algorithms then take
 * aeadSeal as the reference for aeadSealOnce and AeadCipher::sealDetached. Sealed output is the
 * ciphertext followed by the tag, so the tests split and join buffers at the plaintext length. A
 * changed tag, key, nonce or header and truncated input must make the open calls return nothing.
 */
#include <gtest/gtest.h>

#include "crypto_core/aead.h"
#include "test_util.h"

namespace velmarin::crypto {
namespace {

using testing::hex;
using testing::unhex;

// An algorithm added here is picked up by the one-key, tampering and reused-context tests, which
// ask aeadKeySize and aeadNonceSize for its lengths.
constexpr AeadAlgorithm kAll[] = {AeadAlgorithm::ChaCha20Poly1305, AeadAlgorithm::XChaCha20Poly1305,
                                  AeadAlgorithm::Aes128Gcm, AeadAlgorithm::Aes256Gcm};

// XChaCha draft, section 2.2.1.
TEST(HChaCha20, DraftVector) {
    const auto key = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const auto nonce = unhex("000000090000004a0000000031415927");
    // hchacha20 writes into the caller's buffer, so the vector is given its full 32 bytes before
    // the call.
    std::vector<uint8_t> subkey(32);
    ASSERT_TRUE(hchacha20(key, nonce, subkey));
    EXPECT_EQ(hex(subkey), "82413b4227b27bfed30e42508a877d73a0f9e4d58a74a853c12ec41326d3ecdc");
    // The nonce is 16 bytes long; one byte less must be refused, not read past the end of the
    // span.
    EXPECT_FALSE(hchacha20(key, ByteSpan(nonce).first(15), subkey));
}

// All text fields after the name are hex. The sealed field ends with the 16-byte tag, so it has 32
// digits more than plaintext: gcm-1 has none in and 32 out, gcm-2 has 32 in and 64 out.
struct KnownAnswer {
    const char* name;
    AeadAlgorithm algorithm;
    const char *key, *nonce, *aad, *plaintext, *sealed;
};

const KnownAnswer kKnownAnswers[] = {
    // Test cases 1 and 2 of the published GCM test vectors (McGrew and Viega).
    {"gcm-1", AeadAlgorithm::Aes128Gcm, "00000000000000000000000000000000",
     "000000000000000000000000", "", "", "58e2fccefa7e3061367f1d57a4e7455a"},
    {"gcm-2", AeadAlgorithm::Aes128Gcm, "00000000000000000000000000000000",
     "000000000000000000000000", "", "00000000000000000000000000000000",
     "0388dace60b6a392f328c2b971b2fe78ab6e47d42cec13bdf53a67b21257bddf"},
    // XChaCha draft, Appendix A.3.1.
    {"xchacha-a31", AeadAlgorithm::XChaCha20Poly1305,
     "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f",
     "404142434445464748494a4b4c4d4e4f5051525354555657", "50515253c0c1c2c3c4c5c6c7",
     "4c616469657320616e642047656e746c656d656e206f662074686520636c6173"
     "73206f66202739393a204966204920636f756c64206f6666657220796f75206f"
     "6e6c79206f6e652074697020666f7220746865206675747572652c2073756e73"
     "637265656e20776f756c642062652069742e",
     "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb"
     "731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216cb96b72e1213b452"
     "2f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff9"
     "21f9664c97637da9768812f615c68b13b52e"
     "c0875924c1c7987947deafd8780acf49"},
};

// Sealing is compared with the published bytes before those bytes are opened again, so a mistake
// shared by seal and open cannot cancel itself out.
TEST(Aead, KnownAnswers) {
    for (const auto& c : kKnownAnswers) {
        // A failed ASSERT ends the whole test, not this row alone; the trace puts the row's name
        // into the failure message.
        SCOPED_TRACE(c.name);
        const auto key = unhex(c.key), nonce = unhex(c.nonce), aad = unhex(c.aad),
                   plaintext = unhex(c.plaintext);
        auto sealed = aeadSeal(c.algorithm, key, nonce, aad, plaintext);
        ASSERT_TRUE(sealed);
        EXPECT_EQ(hex(*sealed), c.sealed);
        auto opened = aeadOpen(c.algorithm, key, nonce, aad, *sealed);
        ASSERT_TRUE(opened);
        EXPECT_EQ(*opened, plaintext);
        // The one-key forms refuse this algorithm, as the next test checks, so the row ends after
        // the ordinary forms.
        if (c.algorithm == AeadAlgorithm::XChaCha20Poly1305) continue;
        auto once = aeadSealOnce(c.algorithm, key, nonce, aad, plaintext);
        ASSERT_TRUE(once);
        EXPECT_EQ(hex(*once), c.sealed);
        auto openedOnce = aeadOpenOnce(c.algorithm, key, nonce, aad, *sealed);
        ASSERT_TRUE(openedOnce);
        EXPECT_EQ(*openedOnce, plaintext);
    }
}

// The per-thread contexts of the one-key forms: each call under its own key,
// a refusal leaving nothing behind for the next call, wrong sizes refused.
TEST(Aead, OnceFormsTakeEachCallsOwnKey) {
    for (auto algorithm : kAll) {
        SCOPED_TRACE(static_cast<int>(algorithm));
        const std::vector<uint8_t> nonce(aeadNonceSize(algorithm), 0x24);
        const auto aad = asBytes("header");
        const auto plaintext = asBytes("one message under one key");
        if (algorithm == AeadAlgorithm::XChaCha20Poly1305) {
            // The key has the 32 bytes this algorithm takes, so the refusal is about the algorithm
            // and not the key size.
            const std::vector<uint8_t> key(32, 1);
            EXPECT_FALSE(aeadSealOnce(algorithm, key, nonce, aad, plaintext));
            continue;
        }
        // Three keys follow one another on one thread with the same nonce. A context that kept the
        // key of an earlier call would seal to other bytes than aeadSeal does.
        for (uint8_t k = 1; k <= 3; ++k) {
            const std::vector<uint8_t> key(aeadKeySize(algorithm), k);
            auto sealed = aeadSealOnce(algorithm, key, nonce, aad, plaintext);
            ASSERT_TRUE(sealed);
            EXPECT_EQ(*sealed, *aeadSeal(algorithm, key, nonce, aad, plaintext));
            auto bad = *sealed;
            // The last byte belongs to the tag. Key, nonce, header and ciphertext still match, so
            // the refusal must come from the tag comparison.
            bad.back() ^= 1;
            EXPECT_FALSE(aeadOpenOnce(algorithm, key, nonce, aad, bad));
            auto otherKey = key;
            otherKey[0] ^= 0x80;
            EXPECT_FALSE(aeadOpenOnce(algorithm, otherKey, nonce, aad, *sealed));
            // This open follows two refusals, one of them under otherKey, and would fail if the
            // context still held that key.
            auto opened = aeadOpenOnce(algorithm, key, nonce, aad, *sealed);
            ASSERT_TRUE(opened);
            EXPECT_EQ(*opened, std::vector<uint8_t>(plaintext.begin(), plaintext.end()));
            // 15 bytes is less than one tag, so there is no ciphertext length to work out:
            // subtracting the tag size from it would wrap around in unsigned arithmetic.
            EXPECT_FALSE(aeadOpenOnce(algorithm, key, nonce, aad, ByteSpan(*sealed).first(15)));
            EXPECT_FALSE(aeadSealOnce(algorithm, ByteSpan(key).first(key.size() - 1), nonce, aad,
                                      plaintext));
            EXPECT_FALSE(aeadSealOnce(algorithm, key, ByteSpan(nonce).first(nonce.size() - 1), aad,
                                      plaintext));
        }
    }
}

TEST(Aead, RefusesAnyChangeAndWrongSizes) {
    for (auto algorithm : kAll) {
        SCOPED_TRACE(static_cast<int>(algorithm));
        const std::vector<uint8_t> key(aeadKeySize(algorithm), 0x42);
        const std::vector<uint8_t> nonce(aeadNonceSize(algorithm), 0x24);
        const auto aad = asBytes("header");
        const auto plaintext = asBytes("a page of secrets");
        auto sealed = aeadSeal(algorithm, key, nonce, aad, plaintext);
        ASSERT_TRUE(sealed);
        // The length is settled first because the byte positions below rely on the tag coming
        // directly after a ciphertext as long as the plaintext.
        ASSERT_EQ(sealed->size(), plaintext.size() + kAeadTagSize);

        // First ciphertext byte, last ciphertext byte and last tag byte: for a plaintext of n
        // bytes these are 0, n - 1 and n + 15.
        for (size_t i : {size_t(0), plaintext.size() - 1, sealed->size() - 1}) {
            auto bad = *sealed;
            bad[i] ^= 0x01;
            EXPECT_FALSE(aeadOpen(algorithm, key, nonce, aad, bad)) << "byte " << i;
        }
        auto otherKey = key;
        otherKey[0] ^= 1;
        auto otherNonce = nonce;
        otherNonce.back() ^= 1;
        EXPECT_FALSE(aeadOpen(algorithm, otherKey, nonce, aad, *sealed));
        EXPECT_FALSE(aeadOpen(algorithm, key, otherNonce, aad, *sealed));
        // The header keeps its length and differs in its last letter, so the refusal depends on
        // the content of the additional data and not on its size.
        EXPECT_FALSE(aeadOpen(algorithm, key, nonce, asBytes("headex"), *sealed));
        EXPECT_FALSE(aeadOpen(algorithm, key, nonce, aad, ByteSpan(*sealed).first(15)));
        EXPECT_FALSE(
            aeadSeal(algorithm, ByteSpan(key).first(key.size() - 1), nonce, aad, plaintext));
        EXPECT_FALSE(
            aeadSeal(algorithm, key, ByteSpan(nonce).first(nonce.size() - 1), aad, plaintext));
        auto secret = aeadOpenSecret(algorithm, key, nonce, aad, *sealed);
        ASSERT_TRUE(secret);
        EXPECT_EQ(hex(*secret), hex(std::vector<uint8_t>(plaintext.begin(), plaintext.end())));
    }
}

TEST(AeadCipher, ReusedContextSealsInPlaceLikeOneShot) {
    for (auto algorithm : kAll) {
        SCOPED_TRACE(static_cast<int>(algorithm));
        const std::vector<uint8_t> key(aeadKeySize(algorithm), 7);
        auto cipher = AeadCipher::create(algorithm, key);
        ASSERT_TRUE(cipher);
        // One context seals four messages, each with its own nonce. State left over from one
        // message would show as a difference from aeadSeal, which starts afresh.
        for (uint8_t n = 0; n < 4; ++n) {
            std::vector<uint8_t> nonce(aeadNonceSize(algorithm), n);
            // Lengths run from 64 to 67, so one page ends on a cipher block boundary and the other
            // three leave a partial block.
            std::vector<uint8_t> page(64 + n, uint8_t(0x30 + n));
            const auto expected = aeadSeal(algorithm, key, nonce, {}, page);
            ASSERT_TRUE(expected);

            // In place, tag detached: the layout of a database page.
            std::vector<uint8_t> buffer = page;
            std::vector<uint8_t> tag(kAeadTagSize);
            // The same buffer is input and output, so sealDetached has to work when the two spans
            // overlap exactly.
            ASSERT_TRUE(cipher->sealDetached(nonce, {}, buffer, buffer, tag));
            // Appending the tag rebuilds the combined layout, so one comparison covers ciphertext
            // and tag. Later steps take the ciphertext back as the first page.size() bytes.
            buffer.insert(buffer.end(), tag.begin(), tag.end());
            EXPECT_EQ(buffer, *expected);

            std::vector<uint8_t> opened(page.size());
            ASSERT_TRUE(
                cipher->openDetached(nonce, {}, ByteSpan(buffer).first(page.size()), tag, opened));
            EXPECT_EQ(opened, page);

            // Combined form, in place.
            std::vector<uint8_t> combined = *expected;
            // The output starts where the input does and is shorter by the tag; what lies beyond
            // the plaintext is not compared.
            ASSERT_TRUE(
                cipher->open(nonce, {}, combined, MutableByteSpan(combined).first(page.size())));
            EXPECT_EQ(std::vector<uint8_t>(combined.begin(), combined.begin() + page.size()), page);

            tag[0] ^= 1;
            // The 0xee fill matters: a buffer that began as zeros would pass even if the failed
            // open never touched it.
            std::vector<uint8_t> spoiled(page.size(), 0xee);
            EXPECT_FALSE(
                cipher->openDetached(nonce, {}, ByteSpan(buffer).first(page.size()), tag, spoiled));
            EXPECT_EQ(spoiled, std::vector<uint8_t>(page.size(), 0)) << "output zeroed on failure";
        }
        std::vector<uint8_t> out(10), tag(kAeadTagSize);
        std::vector<uint8_t> nonce(aeadNonceSize(algorithm));
        // Nonce and tag have the right sizes here, so the refusal rests on 11 bytes of input not
        // fitting a 10-byte output.
        EXPECT_FALSE(cipher->sealDetached(nonce, {}, std::vector<uint8_t>(11), out, tag));
    }
    // 32 bytes is a proper AES-256 key but not an AES-128 one, so the length must be checked
    // against the algorithm asked for.
    EXPECT_FALSE(AeadCipher::create(AeadAlgorithm::Aes128Gcm, std::vector<uint8_t>(32)));
}

}  // namespace
}  // namespace velmarin::crypto
