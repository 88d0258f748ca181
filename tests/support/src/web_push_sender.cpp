/*
 * Builds an encrypted Web Push message body the way an application server would, for a receiver's
 * public key and auth secret. Control narrows through three layers: the shortest overload draws a
 * fresh key pair and salt, the next adds the delimiter and padding, and webPushEncryptRecord
 * derives the keys, seals and writes header plus ciphertext. A failed crypto step throws
 * std::runtime_error.
 */
#include "test_support/web_push_sender.h"

#include <stdexcept>
#include <string_view>

#include "crypto_core/aead.h"
#include "crypto_core/kdf.h"
#include "crypto_core/p256.h"
#include "crypto_core/random.h"

namespace velmarin::test {
namespace {

std::vector<uint8_t> nulLabel(std::string_view label) {
    // A string_view leaves out the literal's terminator, but the zero byte is part of the
    // derivation info, so it is appended.
    std::vector<uint8_t> out(label.begin(), label.end());
    out.push_back(0);
    return out;
}

std::vector<uint8_t> need(std::optional<crypto::SecureBytes> bytes) {
    if (!bytes) throw std::runtime_error("web push sender: derivation failed");
    return {bytes->begin(), bytes->end()};
}

}  // namespace

std::vector<uint8_t> webPushEncryptRecord(std::span<const uint8_t> recordPlaintext,
                                          std::span<const uint8_t> receiverPublic,
                                          std::span<const uint8_t> authSecret,
                                          const WebPushSender& sender) {
    auto senderPublic = crypto::p256PublicFromSecret(sender.privateKey);
    auto shared = crypto::p256Ecdh(sender.privateKey, receiverPublic);
    if (!senderPublic || !shared || sender.salt.size() != 16)
        throw std::runtime_error("web push sender: bad keys");
    std::vector<uint8_t> keyInfo = nulLabel("WebPush: info");
    // Receiver key first, then sender key: the receiving side builds the same bytes, and a swap
    // would give different keys.
    keyInfo.insert(keyInfo.end(), receiverPublic.begin(), receiverPublic.end());
    keyInfo.insert(keyInfo.end(), senderPublic->begin(), senderPublic->end());
    const auto ikm = need(crypto::hkdf(authSecret, *shared, keyInfo, 32));
    const auto cek =
        need(crypto::hkdf(sender.salt, ikm, nulLabel("Content-Encoding: aes128gcm"), 16));
    // The derived nonce is used unchanged, which fits only the first record of a message; a second
    // record would need its own.
    const auto nonce =
        need(crypto::hkdf(sender.salt, ikm, nulLabel("Content-Encoding: nonce"), 12));
    auto sealed =
        crypto::aeadSeal(crypto::AeadAlgorithm::Aes128Gcm, cek, nonce, {}, recordPlaintext);
    if (!sealed) throw std::runtime_error("web push sender: seal failed");

    std::vector<uint8_t> body(sender.salt.begin(), sender.salt.end());
    // Big-endian in four bytes: a record size of 4096 becomes 00 00 10 00.
    for (int shift = 24; shift >= 0; shift -= 8)
        body.push_back(static_cast<uint8_t>(sender.recordSize >> shift));
    body.push_back(static_cast<uint8_t>(senderPublic->size()));
    body.insert(body.end(), senderPublic->begin(), senderPublic->end());
    body.insert(body.end(), sealed->begin(), sealed->end());
    return body;
}

std::vector<uint8_t> webPushEncrypt(std::span<const uint8_t> content,
                                    std::span<const uint8_t> receiverPublic,
                                    std::span<const uint8_t> authSecret,
                                    const WebPushSender& sender, size_t padding) {
    std::vector<uint8_t> record(content.begin(), content.end());
    // 0x02 marks the last record, and the zeros after it are padding the receiver strips: content
    // 68 69 with padding 3 becomes 68 69 02 00 00 00.
    record.push_back(0x02);
    record.insert(record.end(), padding, 0x00);
    return webPushEncryptRecord(record, receiverPublic, authSecret, sender);
}

std::vector<uint8_t> webPushEncrypt(std::span<const uint8_t> content,
                                    std::span<const uint8_t> receiverPublic,
                                    std::span<const uint8_t> authSecret, size_t padding) {
    auto pair = crypto::p256Generate();
    auto salt = crypto::randomVector(16);
    if (!pair || !salt) throw std::runtime_error("web push sender: random source failed");
    WebPushSender sender{{pair->secret.begin(), pair->secret.end()}, *salt};
    return webPushEncrypt(content, receiverPublic, authSecret, sender, padding);
}

}  // namespace velmarin::test
