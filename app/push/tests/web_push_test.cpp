// Web Push decryption against the RFC 8291 example and bodies built by the
// test sender, and the key record in an in-memory keyring.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/push/web_push.h"
#include "crypto_core/encoding.h"
#include "crypto_core/p256.h"
#include "json_core/json.h"
#include "test_support/web_push_sender.h"
#include "toolkit/async/future.h"
#include "toolkit/keyring/key_value_store.h"
#include "toolkit/log/logger.h"

using namespace velmarin;
using namespace velmarin::push;
using Op = keyring::MemoryKeyValueStore::Op;

namespace {

// Dereferences without a check, so it is only for literals known to be valid base64url.
std::vector<uint8_t> b64(std::string_view text) {
    return *crypto::base64UrlDecode(text);
}
std::vector<uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

// RFC 8291, section 5 and appendix A.
const std::string kRfcBody =
    "DGv6ra1nlYgDCS1FRnbzlwAAEABBBP4z9KsN6nGRTbVYI_c7VJSPQTBtkgcy27ml"
    "mlMoZIIgDll6e3vCYLocInmYWAmS6TlzAC8wEqKK6PBru3jl7A_yl95bQpu6cVPT"
    "pK4Mqgkf1CXztLVBSt2Ks3oZwbuwXPXLWyouBWLVWGNWQexSgSxsj_Qulcy4a-fN";
const std::string kRfcAuth = "BTBZMqHH6r4Tts7J_aSIgg";
const std::string kRfcUaPrivate = "q1dXpw3UpT5VOmu_cf_v6ih07Aems3njxI-JWgLcM94";
const std::string kRfcUaPublic =
    "BCVxsr7N_eNgVRqvHtD0zTZsEc6-VV-JvLexhqUzORcxaOzi6-AYWXvTBHm4bjyPjs7Vd8pZGH6SRpkNtoIAiw4";
const std::string kRfcAsPrivate = "yfWPiYE-n46HLnH0KqZOF1fJJU3MYrct3AELtAQ-oRw";
const std::string kRfcSalt = "DGv6ra1nlYgDCS1FRnbzlw";
const std::string kWatermelon = "When I grow up, I want to be a watermelon";

// fromParts takes the public key, the auth secret and then the private key; all three are plain
// byte vectors here, so the compiler would not notice a swap.
WebPushKeys rfcKeys() {
    return WebPushKeys::fromParts(b64(kRfcUaPublic), b64(kRfcAuth), b64(kRfcUaPrivate));
}

std::string decryptText(const std::vector<uint8_t>& body, const WebPushKeys& keys) {
    auto plain = decryptPushBody(body, keys);
    return {plain.begin(), plain.end()};
}

// Turns the outcome into text so that a table can compare it. A body that decrypts gives
// "(decrypted)", which matches no expected message, and an exception of another type passes
// through and fails the test.
std::string failureOf(const std::vector<uint8_t>& body, const WebPushKeys& keys) {
    try {
        decryptPushBody(body, keys);
    } catch (const WebPushDecryptException& e) {
        return e.message();
    }
    return "(decrypted)";
}

// Seals the record exactly as given, adding neither delimiter nor padding, so a test can build
// plaintexts the normal sender would not produce. The fixed sender key and salt make the result
// repeatable.
std::vector<uint8_t> sealTo(const WebPushKeys& keys, const std::vector<uint8_t>& record) {
    return test::webPushEncryptRecord(record, keys.publicKey, keys.authSecret,
                                      {b64(kRfcAsPrivate), b64(kRfcSalt)});
}

}  // namespace

TEST(WebPushDecrypt, RfcExampleDecryptsAndTheSenderRebuildsIt) {
    const auto keys = rfcKeys();
    EXPECT_EQ(decryptText(b64(kRfcBody), keys), kWatermelon);
    // The other direction checks the test sender against the published bytes, which the tests
    // built on that sender rely on.
    const auto rebuilt = test::webPushEncrypt(bytesOf(kWatermelon), keys.publicKey, keys.authSecret,
                                              {b64(kRfcAsPrivate), b64(kRfcSalt)});
    EXPECT_EQ(rebuilt, b64(kRfcBody));
}

TEST(WebPushDecrypt, FailuresInFramingOrder) {
    const auto keys = rfcKeys();
    const auto good = b64(kRfcBody);
    // The header is 16 bytes of salt, 4 of record size, the key id length at index 20 and a
    // 65-byte key id from index 21, so the record starts at 86. With 65 at index 20, a 50-byte
    // body passes the length check and then runs out of bytes; with 64 it fails on the length
    // first.
    std::vector<uint8_t> fifty(50, 0);
    fifty[20] = 65;
    std::vector<uint8_t> fiftyBadLength = fifty;
    fiftyBadLength[20] = 64;
    // A valid point, compressed, padded out to the uncompressed size.
    std::vector<uint8_t> compressed = good;
    const auto senderPoint = crypto::p256ParsePublic(std::span(good).subspan(21, 65));
    const auto short33 = crypto::p256Compress(*senderPoint);
    // Overwrites 33 of the 65 key id bytes and leaves the length byte at 65. The size check
    // therefore passes, and the point parser has to reject the compressed form.
    std::copy(short33.begin(), short33.end(), compressed.begin() + 21);
    std::vector<uint8_t> offCurve = good;
    // Index 85 is the last byte of the y coordinate. Flipping its lowest bit keeps the form of the
    // point but takes it off the curve.
    offCurve[21 + 64] ^= 0x01;

    struct Case {
        const char* name;
        std::vector<uint8_t> body;
        const char* message;
    };
    // 20 bytes is one short of the 21 that come before the key id. 102 is 86 plus a 16-byte tag,
    // which leaves no room for even the delimiter. The three sealed records authenticate and fail
    // only afterwards, because their last nonzero byte is not 0x02 or there is none.
    std::vector<Case> cases = {
        {"20 bytes", std::vector<uint8_t>(20, 0), "body is shorter than its header"},
        {"50 bytes, key id length 65", fifty, "body has no room for a record"},
        {"50 bytes, key id length 64", fiftyBadLength, "key id is not a P-256 point"},
        {"102 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 102),
         "body has no room for a record"},
        {"compressed key id", compressed, "sender key is not a P-256 point"},
        {"off-curve key id", offCurve, "sender key is not a P-256 point"},
        {"ends in 0x01", sealTo(keys, bytesOf("hi\x01")), "record is not a final record"},
        {"only zeros", sealTo(keys, {0, 0, 0}), "record is not a final record"},
        {"no delimiter", sealTo(keys, bytesOf("hi")), "record is not a final record"},
    };
    // Flips one bit in each byte from the start of the record to the end of the tag. The bit moves
    // with the index: byte 86 gets bit 6, byte 87 bit 7, byte 88 bit 0.
    for (size_t i = 86; i < good.size(); ++i) {
        auto flipped = good;
        flipped[i] ^= static_cast<uint8_t>(1u << (i % 8));
        cases.push_back({"flipped bit", flipped, "record failed authentication"});
    }
    for (const auto& c : cases)
        EXPECT_EQ(failureOf(c.body, keys), c.message) << c.name;

    auto otherKeys = WebPushKeys::generate();
    EXPECT_EQ(failureOf(good, otherKeys), "record failed authentication");
}

TEST(WebPushDecrypt, PaddingRecordSizeAndShortSharedSecret) {
    const auto keys = rfcKeys();
    // The explicit length is needed because a string built from a bare literal would stop at its
    // first zero byte. 7 letters, the delimiter and 3 zeros of padding make 11.
    EXPECT_EQ(decryptText(sealTo(keys, bytesOf(std::string("content\x02\0\0\0", 11))), keys),
              "content");
    // A record of just the delimiter is valid and decrypts to an empty text.
    EXPECT_EQ(decryptText(sealTo(keys, {0x02}), keys), "");
    // Only zeros after the delimiter are padding. The one before it is content and must survive,
    // so the result has 2 bytes.
    EXPECT_EQ(decryptText(sealTo(keys, bytesOf(std::string("a\0\x02", 3))), keys),
              std::string("a\0", 2));

    auto zeroRecordSize = b64(kRfcBody);
    // Bytes 16 to 19 hold the record size. A zero there is accepted and does not affect
    // decryption.
    std::fill(zeroRecordSize.begin() + 16, zeroRecordSize.begin() + 20, 0);
    EXPECT_EQ(decryptText(zeroRecordSize, keys), kWatermelon);

    // A sender whose shared x starts with a zero byte.
    for (int attempt = 0; attempt < 5000; ++attempt) {
        auto pair = crypto::p256Generate();
        auto shared = crypto::p256Ecdh(pair->secret, keys.publicKey);
        if ((*shared)[0] != 0) continue;
        test::WebPushSender sender{{pair->secret.begin(), pair->secret.end()}, b64(kRfcSalt)};
        auto body =
            test::webPushEncrypt(bytesOf("short x"), keys.publicKey, keys.authSecret, sender);
        EXPECT_EQ(decryptText(body, keys), "short x");
        return;
    }
    FAIL() << "no sender with a short shared secret found";
}

namespace {

// `store` is built from `keyring`, and the log callback appends to `lines`, so each pair is
// declared in that order.
struct KeyringFixture : ::testing::Test {
    std::shared_ptr<keyring::MemoryKeyValueStore> keyring =
        std::make_shared<keyring::MemoryKeyValueStore>();
    WebPushKeyStore store{keyring};
    std::vector<std::string> lines;
    std::uint64_t logId = log::subscribe([this](const log::LogRecord& r) {
        if (r.loggerName == "velmarin.push") lines.push_back(r.message);
    });
    ~KeyringFixture() override { log::unsubscribe(logId); }

    std::string stored() const { return keyring->entries().at(kWebPushKeysKey); }
    // Counts log lines and not keys, so clearing `lines` also starts this count again.
    int mints() const {
        return static_cast<int>(
            std::count(lines.begin(), lines.end(), "minted a Web Push keypair for this device"));
    }
};

void expectSameKeys(const WebPushKeys& a, const WebPushKeys& b) {
    EXPECT_EQ(a.publicKey, b.publicKey);
    EXPECT_EQ(a.authSecret, b.authSecret);
    // EXPECT_TRUE reports only the expression when it fails, so the private key bytes do not end
    // up in the test output.
    EXPECT_TRUE(a.privateKey == b.privateKey);
}

}  // namespace

using WebPushKeyStoreTest = KeyringFixture;

TEST_F(WebPushKeyStoreTest, FirstLoadMintsAndStoresLaterLoadsReadBack) {
    const auto first = async::waitFor(store.load());
    EXPECT_EQ(mints(), 1);
    auto record = json::parse(stored());
    ASSERT_TRUE(record.ok());
    EXPECT_EQ((*record)["p256dh"], crypto::base64UrlEncode(first.publicKey));
    EXPECT_EQ((*record)["auth"], crypto::base64UrlEncode(first.authSecret));
    // Ties the private half to the public one: a record could hold two well-formed keys that do
    // not belong together.
    EXPECT_EQ(crypto::p256PublicFromSecret(first.privateKey), first.publicKey);
    // The keys decrypt what is sent to them.
    auto body = test::webPushEncrypt(bytesOf("{}"), first.publicKey, first.authSecret, 5);
    EXPECT_EQ(decryptText(body, first), "{}");

    expectSameKeys(async::waitFor(store.load()), first);
    EXPECT_EQ(mints(), 1);
}

TEST_F(WebPushKeyStoreTest, OverlappingLoadsMintOnce) {
    auto a = store.load();
    // A second store over the same keyring, so sharing the load cannot rest on state inside one
    // store object. This one is a temporary and is gone before its future is awaited.
    auto b = WebPushKeyStore(keyring).load();
    expectSameKeys(async::waitFor(a), async::waitFor(b));
    EXPECT_EQ(mints(), 1);
    EXPECT_EQ(keyring->calls(Op::write, kWebPushKeysKey), 1);
}

TEST_F(WebPushKeyStoreTest, AReadFailurePropagatesAndMintsNothing) {
    keyring->put(kWebPushKeysKey, "kept");
    // A failed read does not mean there is no record. Minting here would overwrite keys that may
    // still be good, so the error must reach the caller and the entry stay as it was.
    keyring->failOn(Op::read, kWebPushKeysKey, "locked");
    EXPECT_THROW(async::waitFor(store.load()), keyring::KeyringError);
    EXPECT_EQ(mints(), 0);
    EXPECT_EQ(keyring->calls(Op::write, kWebPushKeysKey), 0);
    EXPECT_EQ(stored(), "kept");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "could not read the stored Web Push keys: locked");
}

TEST_F(WebPushKeyStoreTest, AWriteFailurePropagates) {
    keyring->failOn(Op::write, kWebPushKeysKey);
    EXPECT_THROW(async::waitFor(store.load()), keyring::KeyringError);
    keyring->clearFailures();
    async::waitFor(store.load());
    // Two loads but one mint line: the first load fails at the write and logs no mint. Its failure
    // is not remembered either, since the second load succeeds once the keyring works again.
    EXPECT_EQ(mints(), 1);
}

TEST_F(WebPushKeyStoreTest, MalformedRecordsAreDeletedAndReplaced) {
    const auto good = StoredWebPushKeys::of(WebPushKeys::generate());
    // 66 hex digits are 33 bytes, one more than a P-256 scalar can have.
    const std::string thirtyThree(66, '7');
    struct Case {
        const char* name;
        std::string record;
        // False for the record without "d" and for the text that is not JSON: both are replaced
        // too, but without the line about malformed keys.
        bool loggedMalformed;
    };
    const std::vector<Case> cases = {
        {"15-byte auth",
         R"({"p256dh":")" + good.p256dh + R"(","auth":"AAAAAAAAAAAAAAAAAAAA","d":")" + good.d +
             "\"}",
         true},
        {"no d", R"({"p256dh":")" + good.p256dh + R"(","auth":")" + good.auth + "\"}", false},
        {"zero d", R"({"p256dh":")" + good.p256dh + R"(","auth":")" + good.auth + R"(","d":"000"})",
         true},
        {"d over 32 bytes",
         R"({"p256dh":")" + good.p256dh + R"(","auth":")" + good.auth + R"(","d":")" + thirtyThree +
             "\"}",
         true},
        {"d not hex",
         R"({"p256dh":")" + good.p256dh + R"(","auth":")" + good.auth + R"(","d":"xyz"})", true},
        {"short public key",
         R"({"p256dh":"BAAA","auth":")" + good.auth + R"(","d":")" + good.d + "\"}", true},
        {"not JSON", "{", false},
    };
    for (const auto& c : cases) {
        // Clears the lines of the previous case, so the counts below are 1 for each case and do
        // not add up.
        lines.clear();
        keyring->put(kWebPushKeysKey, c.record);
        const auto keys = async::waitFor(store.load());
        EXPECT_EQ(mints(), 1) << c.name;
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "the stored Web Push keys are malformed; minting new ones"),
                  c.loggedMalformed ? 1 : 0)
            << c.name;
        // The new record must hold the keys that load() returned; otherwise the next start would
        // read back a different pair.
        EXPECT_EQ(json::parse(stored())->at("p256dh"), crypto::base64UrlEncode(keys.publicKey))
            << c.name;
    }
}

TEST_F(WebPushKeyStoreTest, PaddedAndShortRecordsReadBack) {
    // A scalar below 2^252 has fewer than 64 hex digits.
    std::vector<uint8_t> scalar(32, 0);
    // Byte 0 is zero and byte 1 is 0x0a, so of the 64 hex digits the first three are zeros. They
    // are left out when the scalar is written, which gives 61 digits starting with 'a'.
    scalar[1] = 0x0a;
    scalar[31] = 0x01;
    auto pub = crypto::p256PublicFromSecret(scalar);
    const auto small = WebPushKeys::fromParts(*pub, b64(kRfcAuth), scalar);
    const auto record = StoredWebPushKeys::of(small);
    EXPECT_EQ(record.d.size(), 61u);
    EXPECT_EQ(record.d.front(), 'a');
    // Adds the padding that standard base64 would carry: 65 bytes take 87 characters and one '=',
    // 16 bytes take 22 and two.
    keyring->put(kWebPushKeysKey, R"({"p256dh":")" + record.p256dh + R"(=","auth":")" +
                                      record.auth + R"(==","d":")" + record.d + "\"}");
    expectSameKeys(async::waitFor(store.load()), small);
    // No mint means that the padded, shortened record was accepted as it stands and not replaced.
    EXPECT_EQ(mints(), 0);
}
