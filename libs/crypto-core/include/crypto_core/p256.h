#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "crypto_core/secure_bytes.h"

namespace velmarin::crypto {

// NIST P-256 (secp256r1). Public keys travel as SEC1 octets; inside this API
// the canonical form is the 65-byte uncompressed one (0x04 || x || y).
inline constexpr size_t kP256ScalarSize = 32;
inline constexpr size_t kP256UncompressedSize = 65;
inline constexpr size_t kP256CompressedSize = 33;
using P256Public = std::array<uint8_t, kP256UncompressedSize>;

struct P256KeyPair {
    SecureBytes secret;  // 32-byte big-endian scalar in 1..n-1
    P256Public publicKey{};
};

std::optional<P256KeyPair> p256Generate();
// The public key of a 32-byte big-endian scalar (refused outside 1..n-1).
std::optional<P256Public> p256PublicFromSecret(ByteSpan secret);

// Parses SEC1: uncompressed (65 bytes, 0x04), compressed (33 bytes, 0x02 or
// 0x03). Refuses the identity (0x00), the hybrid forms (0x06, 0x07), any other
// first byte, a length that does not match, and a point not on the curve.
std::optional<P256Public> p256ParsePublic(ByteSpan sec1);
// The compact x-only form (33 bytes, 0x05 || x): of the two points with this
// x, the one whose y is the smaller of y and p - y (as the IETF compact
// representation draft chooses).
std::optional<P256Public> p256ParseCompact(ByteSpan compact);
std::array<uint8_t, kP256CompressedSize> p256Compress(const P256Public& publicKey);

// ECDH: the 32-byte x coordinate of secret * peer. The peer key is any SEC1
// form p256ParsePublic accepts.
std::optional<SecureBytes> p256Ecdh(ByteSpan secret, ByteSpan peerPublic);

// ECDSA with SHA-256 of `message`. Signatures are DER SEQUENCE { r, s }.
std::optional<std::vector<uint8_t>> p256SignDer(ByteSpan secret, ByteSpan message);
// Verifies a DER signature (strictly parsed, see p256DerToRaw) with any SEC1
// public key form that p256ParsePublic accepts. No low-s rule.
bool p256VerifyDer(ByteSpan publicKey, ByteSpan message, ByteSpan derSignature);

// Strict DER: one SEQUENCE of two minimally encoded positive INTEGERs that
// fill the input, each value in 1..n-1. Gives r || s, 32 bytes each.
std::optional<std::array<uint8_t, 64>> p256DerToRaw(ByteSpan derSignature);
std::optional<std::vector<uint8_t>> p256RawToDer(ByteSpan rawSignature);

}  // namespace velmarin::crypto
