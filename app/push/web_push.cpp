/*
 * Decrypts Web Push bodies in the aes128gcm format and keeps the device's key set in the keyring.
 * WebPushKeyStore::load returns the stored keys, or mints and saves new ones if there are none or
 * they are malformed; loads that meet a mint in progress wait for it. decryptPushBody checks the
 * layout, has decryptRecord derive the keys and open the record, then strips the padding. Failures
 * to decrypt surface as WebPushDecryptException.
 */
#include "app/push/web_push.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>

#include "app/storage/secure_store.h"
#include "crypto_core/aead.h"
#include "crypto_core/encoding.h"
#include "crypto_core/kdf.h"
#include "crypto_core/random.h"
#include "json_core/json.h"
#include "toolkit/log/logger.h"

namespace velmarin::push {
namespace {

const log::Logger kLog("velmarin.push");

constexpr size_t kSaltSize = 16;
// 16 bytes of salt, 4 of record size and 1 of key id length, which puts that last byte at index
// 20.
constexpr size_t kHeaderSize = 21;  // salt, record size, key id length
constexpr size_t kKeyIdSize = crypto::kP256UncompressedSize;
constexpr size_t kRecordOffset = kHeaderSize + kKeyIdSize;
// The extra 1 is the delimiter byte that even an empty message carries. With a 65-byte point and a
// 16-byte tag this is 21 + 65 + 16 + 1 = 103.
constexpr size_t kSmallestBody = kRecordOffset + crypto::kAeadTagSize + 1;

// "<label>\0" as bytes.
std::vector<uint8_t> labelWithNul(std::string_view label) {
    std::vector<uint8_t> out(label.begin(), label.end());
    // A string_view does not count the terminator of its literal, so the zero that belongs to the
    // label is added here.
    out.push_back(0);
    return out;
}

crypto::SecureBytes hkdfOrThrow(crypto::ByteSpan salt, crypto::ByteSpan ikm, crypto::ByteSpan info,
                                size_t length) {
    auto out = crypto::hkdf(salt, ikm, info, length);
    if (!out) throw WebPushDecryptException("record failed authentication");
    return std::move(*out);
}

// Derives in two stages: the ECDH secret and the auth secret give `ikm`, then `ikm` and the body's
// salt give the content key and the nonce. A different receiver key or auth secret shows up only
// as a failed tag check at the end.
std::vector<uint8_t> decryptRecord(crypto::ByteSpan salt, crypto::ByteSpan keyId,
                                   crypto::ByteSpan record, const WebPushKeys& keys) {
    // Only the uncompressed form: the library would also take a compressed
    // point.
    if (keyId.size() != kKeyIdSize || keyId[0] != 0x04 || !crypto::p256ParsePublic(keyId))
        throw WebPushDecryptException("sender key is not a P-256 point");
    auto shared = crypto::p256Ecdh(keys.privateKey, keyId);
    if (!shared) throw WebPushDecryptException("record failed authentication");
    if (shared->size() > crypto::kP256ScalarSize)
        throw WebPushDecryptException("shared secret is wider than P-256");
    crypto::SecureBytes secret(crypto::kP256ScalarSize);
    // Aligns the secret to the right, so a 31-byte result starts at index 1. The sender derives
    // from the full 32-byte form, and a shorter input would give other keys.
    std::copy(shared->begin(), shared->end(),
              secret.begin() + (crypto::kP256ScalarSize - shared->size()));

    std::vector<uint8_t> keyInfo = labelWithNul("WebPush: info");
    // The order is fixed by the Web Push standard: receiver key first, then sender key. Swapping
    // them yields a different key and every record fails.
    keyInfo.insert(keyInfo.end(), keys.publicKey.begin(), keys.publicKey.end());
    keyInfo.insert(keyInfo.end(), keyId.begin(), keyId.end());
    const auto ikm = hkdfOrThrow(keys.authSecret, secret, keyInfo, 32);
    const auto cek = hkdfOrThrow(salt, ikm, labelWithNul("Content-Encoding: aes128gcm"), 16);
    const auto nonce = hkdfOrThrow(salt, ikm, labelWithNul("Content-Encoding: nonce"), 12);
    // The nonce is used as derived because the format mixes in the record's sequence number, which
    // is 0 for the first and only record. There is no associated data.
    auto plain = crypto::aeadOpen(crypto::AeadAlgorithm::Aes128Gcm, cek, nonce, {}, record);
    if (!plain) throw WebPushDecryptException("record failed authentication");
    return std::move(*plain);
}

// Strips trailing '=' so that padded and unpadded text decode alike.
std::optional<std::vector<uint8_t>> base64UrlEitherPadding(std::string_view text) {
    while (!text.empty() && text.back() == '=')
        text.remove_suffix(1);
    return crypto::base64UrlDecode(text);
}

// A positive hex integer as 32 big-endian bytes; nothing when it is not one
// or does not fit.
std::optional<crypto::SecureBytes> scalarFromHex(std::string_view hex) {
    while (!hex.empty() && hex.front() == '0')
        hex.remove_prefix(1);
    // Leading zeros are gone by now, so an empty rest means the value was empty or zero, and more
    // than 64 digits cannot fit in 32 bytes.
    if (hex.empty() || hex.size() > 2 * crypto::kP256ScalarSize) return std::nullopt;
    // hexDecode gets whole bytes: "abc" becomes "0abc", that is 0a bc, which lands in the last two
    // of the 32 bytes.
    std::string even = hex.size() % 2 ? "0" + std::string(hex) : std::string(hex);
    auto bytes = crypto::hexDecode(even);
    if (!bytes) return std::nullopt;
    crypto::SecureBytes out(crypto::kP256ScalarSize);
    std::copy(bytes->begin(), bytes->end(), out.begin() + (out.size() - bytes->size()));
    crypto::secureZero(*bytes);
    return out;
}

// Built anew for each use, but always on the same keyring entry, so the read, clear and write of a
// load concern one record.
data::SecureStore<StoredWebPushKeys> recordStore(std::shared_ptr<keyring::KeyValueStore> keyring) {
    return data::SecureStore<StoredWebPushKeys>(
        std::move(keyring), kWebPushKeysKey,
        [](const json::Value& object) {
            auto p256dh = json::requireString(object, "p256dh");
            auto auth = json::requireString(object, "auth");
            auto d = json::requireString(object, "d");
            if (!p256dh || !auth || !d) throw std::runtime_error("web push key record");
            return StoredWebPushKeys{*p256dh, *auth, *d};
        },
        [](const StoredWebPushKeys& record) {
            json::Value object = json::Value::object();
            object["p256dh"] = record.p256dh;
            object["auth"] = record.auth;
            object["d"] = record.d;
            return object;
        });
}

// The mint in flight, per keyring, so overlapping loads mint once.
std::map<const keyring::KeyValueStore*, async::Future<WebPushKeys>>& mintsInFlight() {
    // Keyed by address, so loadFrom must erase an entry when its mint ends; a later keyring at the
    // same address would otherwise find the old future.
    static std::map<const keyring::KeyValueStore*, async::Future<WebPushKeys>> mints;
    return mints;
}

// Returns the keys only after they are written. If the write throws, they are discarded and no
// caller registers a key that a restart would lose.
async::Future<WebPushKeys> mint(std::shared_ptr<keyring::KeyValueStore> keyring) {
    WebPushKeys keys = WebPushKeys::generate();
    co_await recordStore(keyring).write(StoredWebPushKeys::of(keys));
    kLog.info("minted a Web Push keypair for this device");
    co_return keys;
}

async::Future<WebPushKeys> loadFrom(std::shared_ptr<keyring::KeyValueStore> keyring) {
    const auto store = recordStore(keyring);
    std::optional<StoredWebPushKeys> record;
    try {
        record = co_await store.read();
    } catch (...) {
        kLog.warning("could not read the stored Web Push keys: " +
                     log::describeException(std::current_exception()));
        // An unreadable keyring is not treated as an empty one. Minting here could replace good
        // keys, and pushes encrypted to the old public key would no longer open.
        throw;
    }
    if (record) {
        if (auto keys = record->toKeys()) co_return std::move(*keys);
        kLog.warning("the stored Web Push keys are malformed; minting new ones");
        co_await store.clear();
    }
    auto& mints = mintsInFlight();
    const keyring::KeyValueStore* id = keyring.get();
    // Awaits a copy of the shared future, so this load gets the same keys as the one that started
    // the mint, or the same failure.
    if (auto it = mints.find(id); it != mints.end()) co_return co_await async::Future(it->second);
    auto minting = mint(keyring);
    mints.emplace(id, minting);
    try {
        WebPushKeys keys = co_await async::Future(minting);
        // Erased on success and on failure alike, so that after a failed mint the next load can
        // try again.
        mintsInFlight().erase(id);
        co_return keys;
    } catch (...) {
        mintsInFlight().erase(id);
        throw;
    }
}

}  // namespace

WebPushKeys WebPushKeys::generate() {
    auto pair = crypto::p256Generate();
    WebPushKeys keys;
    if (!pair || !crypto::randomBytes(keys.authSecret))
        throw std::runtime_error("the random source failed");
    keys.publicKey = pair->publicKey;
    keys.privateKey = std::move(pair->secret);
    return keys;
}

// Checks no lengths; toKeys does that beforehand. Too long a public key or auth secret is cut at
// the end, while the big-endian scalar keeps its last 32 bytes and a shorter one is aligned to the
// right.
WebPushKeys WebPushKeys::fromParts(crypto::ByteSpan publicKey, crypto::ByteSpan authSecret,
                                   crypto::ByteSpan privateScalar) {
    WebPushKeys keys;
    std::copy_n(publicKey.begin(), std::min(publicKey.size(), keys.publicKey.size()),
                keys.publicKey.begin());
    std::copy_n(authSecret.begin(), std::min(authSecret.size(), keys.authSecret.size()),
                keys.authSecret.begin());
    keys.privateKey = crypto::SecureBytes(crypto::kP256ScalarSize);
    const size_t n = std::min(privateScalar.size(), crypto::kP256ScalarSize);
    std::copy_n(privateScalar.end() - static_cast<std::ptrdiff_t>(n), n,
                keys.privateKey.begin() + (crypto::kP256ScalarSize - n));
    return keys;
}

std::vector<uint8_t> decryptPushBody(crypto::ByteSpan body, const WebPushKeys& keys) {
    // Must precede the read of index 20, just as the size check further down must precede the
    // split into key and record.
    if (body.size() < kHeaderSize) throw WebPushDecryptException("body is shorter than its header");
    const auto salt = body.subspan(0, kSaltSize);
    if (body[20] != kKeyIdSize) throw WebPushDecryptException("key id is not a P-256 point");
    if (body.size() < kSmallestBody) throw WebPushDecryptException("body has no room for a record");
    // One record, whatever the record size field says.
    auto plain = decryptRecord(salt, body.subspan(kHeaderSize, kKeyIdSize),
                               body.subspan(kRecordOffset), keys);
    // Padding is a delimiter followed by zeros, so the last non-zero byte has to be the delimiter,
    // and 0x02 marks a final record. A record of only zeros, or one that ends in 0x01, is refused.
    auto last = std::find_if(plain.rbegin(), plain.rend(), [](uint8_t b) { return b != 0; });
    if (last == plain.rend() || *last != 0x02)
        throw WebPushDecryptException("record is not a final record");
    // For the bytes 68 69 02 00 00 the distance is 3, so the size becomes 2 and the delimiter goes
    // along with the zeros.
    plain.resize(static_cast<size_t>(plain.rend() - last) - 1);
    return plain;
}

StoredWebPushKeys StoredWebPushKeys::of(const WebPushKeys& keys) {
    std::string d = crypto::hexEncode(keys.privateKey);
    const size_t digits = d.find_first_not_of('0');
    // Stores the scalar as a plain hex number: digits that begin 000a are kept from the a on. An
    // all-zero value keeps one digit, which scalarFromHex later refuses.
    d.erase(0, digits == std::string::npos ? d.size() - 1 : digits);
    return {crypto::base64UrlEncode(keys.publicKey), crypto::base64UrlEncode(keys.authSecret),
            std::move(d)};
}

std::optional<WebPushKeys> StoredWebPushKeys::toKeys() const {
    auto publicKey = base64UrlEitherPadding(p256dh);
    auto authSecret = base64UrlEitherPadding(auth);
    auto scalar = scalarFromHex(d);
    // One bad field rejects the whole record, and loadFrom then clears it and mints a new set.
    if (!publicKey || publicKey->size() != crypto::kP256UncompressedSize || !authSecret ||
        authSecret->size() != 16 || !scalar)
        return std::nullopt;
    return WebPushKeys::fromParts(*publicKey, *authSecret, *scalar);
}

WebPushKeyStore::WebPushKeyStore(std::shared_ptr<keyring::KeyValueStore> keyring)
    : keyring_(std::move(keyring)) {}

async::Future<WebPushKeys> WebPushKeyStore::load() const {
    return loadFrom(keyring_);
}

}  // namespace velmarin::push
