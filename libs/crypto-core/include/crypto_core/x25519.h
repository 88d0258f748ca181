#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "crypto_core/secure_bytes.h"

namespace velmarin::crypto {

inline constexpr size_t kX25519KeySize = 32;
using X25519Public = std::array<uint8_t, kX25519KeySize>;

struct X25519KeyPair {
    SecureBytes secret;  // 32 bytes, as drawn (clamping happens inside the function)
    X25519Public publicKey{};
};

// A fresh key pair; nothing when the random source fails.
std::optional<X25519KeyPair> x25519Generate();
// The public key of a 32-byte secret.
std::optional<X25519Public> x25519PublicFromSecret(ByteSpan secret);
// The shared secret (RFC 7748). Nothing for wrong sizes or when the result is
// all zero (a peer key of small order).
std::optional<SecureBytes> x25519(ByteSpan secret, ByteSpan peerPublic);

// A private key prepared once from its secret, for keys that agree more than
// once: OpenSSL derives the public key whenever a key is made from a secret,
// so the one-shot x25519 pays a second scalar multiplication per agreement.
// Holds OpenSSL's key and a derivation context set up for it; OpenSSL wipes
// its copy of the secret when the object goes, and no other copy is kept.
// agree() may be called from several threads; the calls take turns.
class X25519PrivateKey {
public:
    // Nothing for a secret that is not 32 bytes or when OpenSSL fails.
    static std::optional<X25519PrivateKey> fromSecret(ByteSpan secret);
    ~X25519PrivateKey();
    X25519PrivateKey(X25519PrivateKey&&) noexcept;
    X25519PrivateKey& operator=(X25519PrivateKey&&) noexcept;
    X25519PrivateKey(const X25519PrivateKey&) = delete;
    X25519PrivateKey& operator=(const X25519PrivateKey&) = delete;

    const X25519Public& publicKey() const noexcept { return publicKey_; }
    // The same result as x25519(secret, peerPublic): nothing for a wrong size
    // or an all-zero result.
    std::optional<SecureBytes> agree(ByteSpan peerPublic) const;
    // The same into a 32-byte buffer, which is zeroed when false is returned.
    bool agreeInto(ByteSpan peerPublic, MutableByteSpan out) const;

private:
    struct State;
    explicit X25519PrivateKey(std::unique_ptr<State> state) noexcept;
    std::unique_ptr<State> state_;
    X25519Public publicKey_{};
};

}  // namespace velmarin::crypto
