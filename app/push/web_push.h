#pragma once

// Web Push message decryption (RFC 8291, "aes128gcm" of RFC 8188) and the
// device's Web Push keys, kept in the keyring.

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto_core/p256.h"
#include "crypto_core/secure_bytes.h"
#include "toolkit/async/future.h"
#include "toolkit/keyring/key_value_store.h"

namespace velmarin::push {

inline constexpr const char* kWebPushKeysKey = "velmarin_push_web_push_keys";

class WebPushDecryptException : public std::runtime_error {
public:
    explicit WebPushDecryptException(const std::string& message)
        : std::runtime_error("WebPushDecryptException: " + message), message_(message) {}
    const std::string& message() const { return message_; }

private:
    std::string message_;
};

struct WebPushKeys {
    crypto::P256Public publicKey{};  // uncompressed, 65 bytes
    std::array<uint8_t, 16> authSecret{};
    crypto::SecureBytes privateKey;  // the scalar, 32 bytes big-endian

    // Fresh keys from the crypto library's generator and random source;
    // throws std::runtime_error when the source fails.
    static WebPushKeys generate();
    // No checks beyond the sizes the types hold: a public key and an auth
    // secret of other sizes are cut or zero-filled, a scalar of up to 32
    // bytes is left-padded.
    static WebPushKeys fromParts(crypto::ByteSpan publicKey, crypto::ByteSpan authSecret,
                                 crypto::ByteSpan privateScalar);
};

// The content of one encrypted push body (delimiter and padding removed).
// Throws WebPushDecryptException.
std::vector<uint8_t> decryptPushBody(crypto::ByteSpan body, const WebPushKeys& keys);

// The stored key record: "p256dh" and "auth" URL-safe base64 without "=",
// "d" the scalar in lowercase hex without leading zeros.
struct StoredWebPushKeys {
    std::string p256dh;
    std::string auth;
    std::string d;

    static StoredWebPushKeys of(const WebPushKeys& keys);
    // Nothing when the record is malformed.
    std::optional<WebPushKeys> toKeys() const;
};

class WebPushKeyStore {
public:
    explicit WebPushKeyStore(std::shared_ptr<keyring::KeyValueStore> keyring);

    // The stored keys; a missing or malformed record mints and stores new
    // ones (one mint at a time in this process). A keyring read failure
    // propagates: minting then would replace the keys the operator
    // encrypts to.
    async::Future<WebPushKeys> load() const;

private:
    std::shared_ptr<keyring::KeyValueStore> keyring_;
};

}  // namespace velmarin::push
