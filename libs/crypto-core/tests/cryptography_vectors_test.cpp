// Known answers from Debian's python3-cryptography-vectors, read where the
// package installs them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "crypto_core/aead.h"
#include "crypto_core/ed25519.h"
#include "crypto_core/p256.h"
#include "crypto_core/x25519.h"
#include "test_util.h"

namespace velmarin::crypto {
namespace {

using testing::hex;
using testing::readVectorRecords;
using testing::unhex;

// A field that is hex, or a quoted literal text.
std::vector<uint8_t> field(const std::string& value) {
    // The size test comes first because front() and back() need a non-empty string, and because a
    // lone quote mark would otherwise serve as both opening and closing mark. A quoted ab gives
    // two bytes, and a pair of quotes with nothing between gives none.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        return {value.begin() + 1, value.end() - 1};
    }
    return unhex(value);
}

TEST(CryptographyVectors, X25519Rfc7748) {
    // The macro supplies dir, the root to which the relative vector paths are joined.
    CRYPTOGRAPHY_VECTORS_OR_SKIP(dir);
    const auto records = readVectorRecords(dir / "asymmetric/X25519/rfc7748.txt");
    // Without a minimum, a file that parsed to no records would pass, since the loop would check
    // nothing.
    ASSERT_GE(records.size(), 3u);
    for (const auto& r : records) {
        auto out = x25519(unhex(r.get("INPUT_SCALAR")), unhex(r.get("INPUT_U")));
        ASSERT_TRUE(out) << r.get("COUNT");
        EXPECT_EQ(hex(*out), r.get("OUTPUT_U")) << r.get("COUNT");
        // The same record goes through the prepared key, so both routes are held to the published
        // output and not merely to each other.
        auto prepared = X25519PrivateKey::fromSecret(unhex(r.get("INPUT_SCALAR")));
        ASSERT_TRUE(prepared) << r.get("COUNT");
        auto agreed = prepared->agree(unhex(r.get("INPUT_U")));
        ASSERT_TRUE(agreed) << r.get("COUNT");
        EXPECT_EQ(hex(*agreed), r.get("OUTPUT_U")) << r.get("COUNT");
    }
}

// sign.input lines: seed||public : public : message : signature||message :
TEST(CryptographyVectors, Ed25519SignInput) {
    CRYPTOGRAPHY_VECTORS_OR_SKIP(dir);
    std::ifstream in(dir / "asymmetric/Ed25519/sign.input");
    ASSERT_TRUE(in.good());
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        std::vector<std::string> parts;
        std::stringstream ss(line);
        std::string part;
        // An empty message between two colons still yields an empty part, so the signature stays
        // at index 3. After a closing colon getline yields nothing, so a:b:c: splits into three
        // parts.
        while (std::getline(ss, part, ':'))
            parts.push_back(part);
        if (parts.size() == 3) parts.emplace_back();  // an empty final field
        ASSERT_GE(parts.size(), 4u) << line;
        const auto secret = unhex(parts[0]);
        const auto publicKey = unhex(parts[1]);
        const auto message = unhex(parts[2]);
        const auto signatureAndMessage = unhex(parts[3]);
        // The signature comes first in this field and the message after it; the check makes the
        // 64-byte copy below valid.
        ASSERT_GE(signatureAndMessage.size(), 64u);
        const std::vector<uint8_t> expected(signatureAndMessage.begin(),
                                            signatureAndMessage.begin() + 64);
        // The first field is the seed followed by the public key, while the signing functions take
        // the seed alone. This is a view into secret, which must stay alive as long as it is used.
        const auto seed = ByteSpan(secret).first(32);
        auto derived = ed25519PublicFromSeed(seed);
        ASSERT_TRUE(derived);
        EXPECT_EQ(hex(*derived), hex(publicKey)) << count;
        auto sig = ed25519Sign(seed, message);
        ASSERT_TRUE(sig);
        EXPECT_EQ(hex(*sig), hex(expected)) << count;
        auto key = Ed25519SigningKey::fromSeed(seed);
        ASSERT_TRUE(key);
        EXPECT_EQ(hex(key->publicKey()), hex(publicKey)) << count;
        auto prepared = key->sign(message);
        ASSERT_TRUE(prepared);
        EXPECT_EQ(hex(*prepared), hex(expected)) << count;
        EXPECT_TRUE(ed25519Verify(publicKey, message, expected)) << count;
        EXPECT_TRUE(ed25519VerifyStrict(publicKey, message, expected)) << count;
        ++count;
    }
    // The exact number catches a shortened file, which would otherwise pass with fewer messages
    // checked.
    EXPECT_EQ(count, 1024);
}

// FIPS 186-3 SigVer for P-256 with SHA-256: each case passes or fails.
TEST(CryptographyVectors, EcdsaP256SigVer) {
    CRYPTOGRAPHY_VECTORS_OR_SKIP(dir);
    const auto records = readVectorRecords(dir / "asymmetric/ECDSA/FIPS_186-3/SigVer.rsp");
    int count = 0;
    for (const auto& r : records) {
        // Records for other curve and hash pairs are passed over, as are records without a Msg,
        // which have nothing to verify.
        if (r.section != "P-256,SHA-256" || !r.has("Msg")) continue;
        // 0x04 marks an uncompressed point, followed by x and then y: 1 + 32 + 32 = 65 bytes for
        // P-256.
        std::vector<uint8_t> publicKey{0x04};
        for (const char* k : {"Qx", "Qy"}) {
            auto part = unhex(r.get(k));
            publicKey.insert(publicKey.end(), part.begin(), part.end());
        }
        std::vector<uint8_t> raw;
        // R must go before S, the order of the raw signature form that is converted to DER below.
        for (const char* k : {"R", "S"}) {
            auto part = unhex(r.get(k));
            raw.insert(raw.end(), part.begin(), part.end());
        }
        // Searching backwards from position 0 can match at the start alone, so this is a
        // starts-with test. A result that begins with F stays false even if a P occurs later in
        // its text.
        const bool expected = r.get("Result").rfind("P", 0) == 0;
        auto der = p256RawToDer(raw);
        // A bad case may be refused at the conversion, at the public key or at the signature
        // check, and each counts as not verified. The order matters too: *der is read after der is
        // known to hold a value.
        const bool verified = der && p256ParsePublic(publicKey) &&
                              p256VerifyDer(publicKey, unhex(r.get("Msg")), *der);
        EXPECT_EQ(verified, expected) << r.get("Msg") << " " << r.get("Result");
        ++count;
    }
    EXPECT_EQ(count, 15);
}

TEST(CryptographyVectors, ChaCha20Poly1305) {
    CRYPTOGRAPHY_VECTORS_OR_SKIP(dir);
    int count = 0;
    for (const char* name : {"openssl.txt", "boringssl.txt"}) {
        for (const auto& r : readVectorRecords(dir / "ciphers/ChaCha20Poly1305" / name)) {
            // The two files spell their field names differently, and the presence of Key tells
            // which spelling a record uses.
            const bool openssl = r.has("Key");
            const auto key = field(r.get(openssl ? "Key" : "KEY"));
            const auto nonce = field(r.get(openssl ? "IV" : "NONCE"));
            const auto aad = field(r.get(openssl ? "AAD" : "AD"));
            const auto plaintext = field(r.get(openssl ? "Plaintext" : "IN"));
            // The ciphertext is chosen by content and not by the openssl flag: CT if it has text,
            // otherwise Ciphertext.
            auto sealed = field(r.get("CT").empty() ? r.get("Ciphertext") : r.get("CT"));
            const auto tag = field(r.get(openssl ? "Tag" : "TAG"));
            // Records with other nonce, tag or key sizes are left out before the count goes up, so
            // count covers tested records alone.
            if (nonce.size() != 12 || tag.size() != 16 || key.size() != 32) continue;
            sealed.insert(sealed.end(), tag.begin(), tag.end());
            // Having a Result field at all marks a record that must fail; its text is not read.
            const bool shouldFail = r.has("Result");
            auto opened = aeadOpen(AeadAlgorithm::ChaCha20Poly1305, key, nonce, aad, sealed);
            if (shouldFail) {
                EXPECT_FALSE(opened) << name << " " << r.get("COUNT");
            } else {
                ASSERT_TRUE(opened) << name << " " << r.get("COUNT");
                EXPECT_EQ(*opened, plaintext);
                // Sealing with the same inputs must reproduce the record's ciphertext and tag byte
                // for byte, since nothing in the construction is random.
                auto again = aeadSeal(AeadAlgorithm::ChaCha20Poly1305, key, nonce, aad, plaintext);
                ASSERT_TRUE(again);
                EXPECT_EQ(*again, sealed) << name << " " << r.get("COUNT");
            }
            ++count;
        }
    }
    EXPECT_GT(count, 10);
}

TEST(CryptographyVectors, AesGcmNist) {
    CRYPTOGRAPHY_VECTORS_OR_SKIP(dir);
    // The key size is not read from the records, so each file name is paired with its algorithm
    // here.
    struct File {
        const char* name;
        AeadAlgorithm algorithm;
    } files[] = {{"gcmEncryptExtIV128.rsp", AeadAlgorithm::Aes128Gcm},
                 {"gcmEncryptExtIV256.rsp", AeadAlgorithm::Aes256Gcm},
                 {"gcmDecrypt128.rsp", AeadAlgorithm::Aes128Gcm}};
    int count = 0;
    for (const auto& f : files) {
        for (const auto& r : readVectorRecords(dir / "ciphers/AES/GCM" / f.name)) {
            // The section text lists several parameters, so each is searched for separately. 96
            // and 128 are bits: a 12-byte nonce and a 16-byte tag.
            if (r.section.find("IVlen = 96") == std::string::npos ||
                r.section.find("Taglen = 128") == std::string::npos || !r.has("Key")) {
                continue;
            }
            const auto key = unhex(r.get("Key")), nonce = unhex(r.get("IV")),
                       aad = unhex(r.get("AAD")), tag = unhex(r.get("Tag"));
            auto sealed = unhex(r.get("CT"));
            sealed.insert(sealed.end(), tag.begin(), tag.end());
            // Records of the encrypt files are opened as well, so one path serves all three files
            // and PT is the expected output in each.
            auto opened = aeadOpen(f.algorithm, key, nonce, aad, sealed);
            if (r.has("FAIL")) {
                EXPECT_FALSE(opened) << f.name << " " << r.get("Count");
            } else {
                ASSERT_TRUE(opened) << f.name << " " << r.get("Count");
                // The comparison is between hex texts, so an empty PT matches an empty plaintext.
                EXPECT_EQ(hex(*opened), r.get("PT"));
            }
            ++count;
        }
    }
    // The bound is on the total over all three files, and shows that the section filter let
    // records through.
    EXPECT_GT(count, 100);
}

}  // namespace
}  // namespace velmarin::crypto
