#pragma once

#include <array>
#include <cstdint>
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

}  // namespace velmarin::crypto
