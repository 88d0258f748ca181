#include <gtest/gtest.h>

#include "crypto_core/hpke.h"
#include "crypto_core/x25519.h"
#include "test_util.h"

namespace velmarin::crypto::hpke {
namespace {

using testing::hex;
using testing::unhex;

struct Encryption {
    uint64_t sequence;
    const char* aad;
    const char* ct;
};

struct Export {
    const char* context;
    const char* value;
};

struct BaseVector {
    const char* name;
    Aead aead;
    const char *info, *ikmE, *pkEm, *skEm, *ikmR, *pkRm, *skRm;
    Encryption encryptions[6];
    Export exports[3];
};

const char kPlaintext[] = "4265617574792069732074727574682c20747275746820626561757479";

// RFC 9180, Appendix A.1.1 and A.2.1 (base mode).
const BaseVector kVectors[] = {
    {"A.1.1 AES-128-GCM",
     Aead::Aes128Gcm,
     "4f6465206f6e2061204772656369616e2055726e",
     "7268600d403fce431561aef583ee1613527cff655c1343f29812e66706df3234",
     "37fda3567bdbd628e88668c3c8d7e97d1d1253b6d4ea6d44c150f741f1bf4431",
     "52c4a758a802cd8b936eceea314432798d5baf2d7e9235dc084ab1b9cfa2f736",
     "6db9df30aa07dd42ee5e8181afdb977e538f5e1fec8a06223f33f7013e525037",
     "3948cfe0ad1ddb695d780e59077195da6c56506b027329794ab02bca80815c4d",
     "4612c550263fc8ad58375df3f557aac531d26850903e55a9f23f21d8534e8ac8",
     {{0, "436f756e742d30",
       "f938558b5d72f1a23810b4be2ab4f84331acc02fc97babc53a52ae8218a355a96d8770ac83d07bea87e13c512"
       "a"},
      {1, "436f756e742d31",
       "af2d7e9ac9ae7e270f46ba1f975be53c09f8d875bdc8535458c2494e8a6eab251c03d0c22a56b8ca42c2063b8"
       "4"},
      {2, "436f756e742d32",
       "498dfcabd92e8acedc281e85af1cb4e3e31c7dc394a1ca20e173cb72516491588d96a19ad4a683518973dcc18"
       "0"},
      {4, "436f756e742d34",
       "583bd32bc67a5994bb8ceaca813d369bca7b2a42408cddef5e22f880b631215a09fc0012bc69fccaa251c0246"
       "d"},
      {255, "436f756e742d323535",
       "7175db9717964058640a3a11fb9007941a5d1757fda1a6935c805c21af32505bf106deefec4a49ac38d71c9e0"
       "a"},
      {256, "436f756e742d323536",
       "957f9800542b0b8891badb026d79cc54597cb2d225b54c00c5238c25d05c30e3fbeda97d2e0e1aba483a2df9f"
       "2"}},
     {{"", "3853fe2b4035195a573ffc53856e77058e15d9ea064de3e59f4961d0095250ee"},
      {"00", "2e8f0b54673c7029649d4eb9d5e33bf1872cf76d623ff164ac185da9e88c21a5"},
      {"54657374436f6e74657874",
       "e9e43065102c3836401bed8c3c3c75ae46be1639869391d62c61f1ec7af54931"}}},
    {"A.2.1 ChaCha20Poly1305",
     Aead::ChaCha20Poly1305,
     "4f6465206f6e2061204772656369616e2055726e",
     "909a9b35d3dc4713a5e72a4da274b55d3d3821a37e5d099e74a647db583a904b",
     "1afa08d3dec047a643885163f1180476fa7ddb54c6a8029ea33f95796bf2ac4a",
     "f4ec9b33b792c372c1d2c2063507b684ef925b8c75a42dbcbf57d63ccd381600",
     "1ac01f181fdf9f352797655161c58b75c656a6cc2716dcb66372da835542e1df",
     "4310ee97d88cc1f088a5576c77ab0cf5c3ac797f3d95139c6c84b5429c59662a",
     "8057991eef8f1f1af18f4a9491d16a1ce333f695d4db8e38da75975c4478e0fb",
     {{0, "436f756e742d30",
       "1c5250d8034ec2b784ba2cfd69dbdb8af406cfe3ff938e131f0def8c8b60b4db21993c62ce81883d2dd1b51a2"
       "8"},
      {1, "436f756e742d31",
       "6b53c051e4199c518de79594e1c4ab18b96f081549d45ce015be002090bb119e85285337cc95ba5f59992dc98"
       "c"},
      {2, "436f756e742d32",
       "71146bd6795ccc9c49ce25dda112a48f202ad220559502cef1f34271e0cb4b02b4f10ecac6f48c32f878fae86"
       "b"},
      {4, "436f756e742d34",
       "63357a2aa291f5a4e5f27db6baa2af8cf77427c7c1a909e0b37214dd47db122bb153495ff0b02e9e54a50dbe1"
       "6"},
      {255, "436f756e742d323535",
       "18ab939d63ddec9f6ac2b60d61d36a7375d2070c9b683861110757062c52b8880a5f6b3936da9cd6c23ef2a95"
       "c"},
      {256, "436f756e742d323536",
       "7a4a13e9ef23978e2c520fd4d2e757514ae160cd0cd05e556ef692370ca53076214c0c40d4c728d6ed9e727a5"
       "b"}},
     {{"", "4bbd6243b8bb54cec311fac9df81841b6fd61f56538a775e7c80a9f40160606e"},
      {"00", "8c1df14732580e5501b00f82b10a1647b40713191b7c1240ac80e2b68808ba69"},
      {"54657374436f6e74657874",
       "5acb09211139c43b3090489a9da433e8a30ee7188ba8b0a9a1ccf0c229283e53"}}},
};

TEST(Hpke, Rfc9180BaseModeVectors) {
    for (const auto& v : kVectors) {
        SCOPED_TRACE(v.name);
        const Suite suite{Kem::X25519HkdfSha256, Kdf::HkdfSha256, v.aead};
        auto ephemeral = deriveKeyPair(suite, unhex(v.ikmE));
        auto recipient = deriveKeyPair(suite, unhex(v.ikmR));
        ASSERT_TRUE(ephemeral && recipient);
        EXPECT_EQ(hex(ephemeral->secret), v.skEm);
        EXPECT_EQ(hex(ephemeral->publicKey), v.pkEm);
        EXPECT_EQ(hex(recipient->secret), v.skRm);
        EXPECT_EQ(hex(recipient->publicKey), v.pkRm);

        const auto info = unhex(v.info);
        auto sender = setupBaseSender(suite, recipient->publicKey, info, *ephemeral);
        ASSERT_TRUE(sender);
        EXPECT_EQ(hex(sender->enc), v.pkEm);
        auto receiver = setupBaseRecipient(suite, sender->enc, recipient->secret, info);
        ASSERT_TRUE(receiver);

        const auto plaintext = unhex(kPlaintext);
        for (const auto& e : v.encryptions) {
            // Step the context up to the vector's sequence number.
            while (sender->context.sequence() < e.sequence) {
                ASSERT_TRUE(sender->context.seal({}, {}));
            }
            auto ct = sender->context.seal(unhex(e.aad), plaintext);
            ASSERT_TRUE(ct);
            EXPECT_EQ(hex(*ct), e.ct) << "sequence " << e.sequence;
        }
        // A fresh recipient opens the first message, refuses a replay of it
        // at the next sequence number, and a failed open does not advance.
        auto opener = setupBaseRecipient(suite, sender->enc, recipient->secret, info);
        ASSERT_TRUE(opener);
        const auto first = unhex(v.encryptions[0].ct);
        auto opened = opener->open(unhex(v.encryptions[0].aad), first);
        ASSERT_TRUE(opened);
        EXPECT_EQ(*opened, plaintext);
        EXPECT_FALSE(opener->open(unhex(v.encryptions[0].aad), first));
        EXPECT_EQ(opener->sequence(), 1u);
        EXPECT_TRUE(opener->open(unhex(v.encryptions[1].aad), unhex(v.encryptions[1].ct)));

        for (const auto& x : v.exports) {
            auto exported = receiver->exportSecret(unhex(x.context), 32);
            ASSERT_TRUE(exported);
            EXPECT_EQ(hex(*exported), x.value);
            auto fromSender = sender->context.exportSecret(unhex(x.context), 32);
            ASSERT_TRUE(fromSender);
            EXPECT_EQ(hex(*fromSender), x.value);
        }

        // Single-shot forms give the first encryption.
        auto sealed = sealBase(suite, recipient->publicKey, info, unhex(v.encryptions[0].aad),
                               plaintext, *ephemeral);
        ASSERT_TRUE(sealed);
        EXPECT_EQ(hex(sealed->ciphertext), v.encryptions[0].ct);
        auto single = openBase(suite, sealed->enc, recipient->secret, info,
                               unhex(v.encryptions[0].aad), sealed->ciphertext);
        ASSERT_TRUE(single);
        EXPECT_EQ(*single, plaintext);
        auto exportedOnce = receiveExportBase(suite, sealed->enc, recipient->secret, info, {}, 32);
        ASSERT_TRUE(exportedOnce);
        EXPECT_EQ(hex(*exportedOnce), v.exports[0].value);
    }
}

TEST(Hpke, FreshSealsOpenAndRefuseTheWrongKeyOrInfo) {
    for (Aead aead : {Aead::Aes128Gcm, Aead::ChaCha20Poly1305}) {
        const Suite suite{Kem::X25519HkdfSha256, Kdf::HkdfSha256, aead};
        auto recipient = generateKeyPair(suite);
        auto stranger = generateKeyPair(suite);
        ASSERT_TRUE(recipient && stranger);
        const auto info = asBytes("velmarin.shell.recording.v1");
        auto sealed =
            sealBase(suite, recipient->publicKey, info, asBytes("device"), asBytes("key"));
        ASSERT_TRUE(sealed);
        EXPECT_EQ(sealed->enc.size(), kEncSize);
        EXPECT_TRUE(openBase(suite, sealed->enc, recipient->secret, info, asBytes("device"),
                             sealed->ciphertext));
        EXPECT_FALSE(openBase(suite, sealed->enc, stranger->secret, info, asBytes("device"),
                              sealed->ciphertext));
        EXPECT_FALSE(openBase(suite, sealed->enc, recipient->secret, asBytes("other"),
                              asBytes("device"), sealed->ciphertext));
        EXPECT_FALSE(openBase(suite, sealed->enc, recipient->secret, info, asBytes("devicf"),
                              sealed->ciphertext));

        auto exported = sendExportBase(suite, recipient->publicKey, info, asBytes("ctx"), 48);
        ASSERT_TRUE(exported);
        auto received =
            receiveExportBase(suite, exported->enc, recipient->secret, info, asBytes("ctx"), 48);
        ASSERT_TRUE(received);
        EXPECT_TRUE(exported->secret == *received);
        auto context = setupBaseRecipient(suite, exported->enc, recipient->secret, info);
        ASSERT_TRUE(context);
        EXPECT_FALSE(context->exportSecret({}, 255 * 32 + 1));
    }
}

TEST(Hpke, RefusesSmallOrderKeysAndMalformedInput) {
    const Suite suite{};
    auto recipient = generateKeyPair(suite);
    ASSERT_TRUE(recipient);
    const std::vector<uint8_t> zero(32, 0);
    // A small-order recipient key or enc gives an all-zero DH result.
    EXPECT_FALSE(sealBase(suite, zero, {}, {}, asBytes("x")));
    EXPECT_FALSE(setupBaseRecipient(suite, zero, recipient->secret, {}));
    EXPECT_FALSE(setupBaseRecipient(suite, std::vector<uint8_t>(31, 9), recipient->secret, {}));
    EXPECT_FALSE(sealBase(suite, ByteSpan(recipient->publicKey).first(31), {}, {}, asBytes("x")));
    auto sealed = sealBase(suite, recipient->publicKey, {}, {}, {});
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->ciphertext.size(), kAeadTagSize);
    EXPECT_FALSE(openBase(suite, sealed->enc, recipient->secret, {}, {},
                          ByteSpan(sealed->ciphertext).first(15)));
}

}  // namespace
}  // namespace velmarin::crypto::hpke
