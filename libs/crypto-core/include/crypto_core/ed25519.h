#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "crypto_core/secure_bytes.h"

namespace velmarin::crypto {

inline constexpr size_t kEd25519SeedSize = 32;
inline constexpr size_t kEd25519PublicSize = 32;
inline constexpr size_t kEd25519SignatureSize = 64;
using Ed25519Public = std::array<uint8_t, kEd25519PublicSize>;
using Ed25519Signature = std::array<uint8_t, kEd25519SignatureSize>;

struct Ed25519KeyPair {
    SecureBytes seed;  // the 32-byte private key of RFC 8032
    Ed25519Public publicKey{};
};

std::optional<Ed25519KeyPair> ed25519Generate();
std::optional<Ed25519Public> ed25519PublicFromSeed(ByteSpan seed);
std::optional<Ed25519Signature> ed25519Sign(ByteSpan seed, ByteSpan message);

// RFC 8032 verification as OpenSSL does it. False for wrong sizes.
bool ed25519Verify(ByteSpan publicKey, ByteSpan message, ByteSpan signature);

// Verification that also refuses: a public key or signature point R that is
// not a canonical encoding of a curve point, either of them of small order
// (order dividing 8), and an S that is not below the group order L.
bool ed25519VerifyStrict(ByteSpan publicKey, ByteSpan message, ByteSpan signature);

// True when `encoding` is 32 bytes that decode to a point of the curve with
// a canonical y coordinate (below 2^255 - 19).
bool ed25519IsValidPoint(ByteSpan encoding);
// True when `encoding` is a valid point whose order divides 8.
bool ed25519IsSmallOrder(ByteSpan encoding);

}  // namespace velmarin::crypto
