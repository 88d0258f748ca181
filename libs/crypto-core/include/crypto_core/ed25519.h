#pragma once

#include <array>
#include <cstdint>
#include <memory>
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

// A signing key prepared once from its seed, for keys that sign more than
// once: OpenSSL derives the public key when a key is made from a seed, so the
// one-shot ed25519Sign pays a second scalar multiplication per signature.
// Holds OpenSSL's key and a signing context set up for it; OpenSSL wipes its
// copy of the private key when the object goes, and no other copy is kept.
// sign() may be called from several threads; the calls take turns.
class Ed25519SigningKey {
public:
    // Nothing for a seed that is not 32 bytes or when OpenSSL fails.
    static std::optional<Ed25519SigningKey> fromSeed(ByteSpan seed);
    ~Ed25519SigningKey();
    Ed25519SigningKey(Ed25519SigningKey&&) noexcept;
    Ed25519SigningKey& operator=(Ed25519SigningKey&&) noexcept;
    Ed25519SigningKey(const Ed25519SigningKey&) = delete;
    Ed25519SigningKey& operator=(const Ed25519SigningKey&) = delete;

    const Ed25519Public& publicKey() const noexcept { return publicKey_; }
    // The same signature as ed25519Sign(seed, message).
    std::optional<Ed25519Signature> sign(ByteSpan message) const;

private:
    struct State;
    explicit Ed25519SigningKey(std::unique_ptr<State> state) noexcept;
    std::unique_ptr<State> state_;
    Ed25519Public publicKey_{};
};

// RFC 8032 verification as OpenSSL does it. False for wrong sizes.
bool ed25519Verify(ByteSpan publicKey, ByteSpan message, ByteSpan signature);

// A public key prepared once for keys whose signatures are checked more than
// once: making OpenSSL's key and verification context costs about a twentieth
// of a verification. verify() gives ed25519Verify's answer and may be called
// from several threads; the calls take turns.
class Ed25519VerifyingKey {
public:
    // Nothing for a key that is not 32 bytes or when OpenSSL fails.
    static std::optional<Ed25519VerifyingKey> fromPublic(ByteSpan publicKey);
    ~Ed25519VerifyingKey();
    Ed25519VerifyingKey(Ed25519VerifyingKey&&) noexcept;
    Ed25519VerifyingKey& operator=(Ed25519VerifyingKey&&) noexcept;
    Ed25519VerifyingKey(const Ed25519VerifyingKey&) = delete;
    Ed25519VerifyingKey& operator=(const Ed25519VerifyingKey&) = delete;

    const Ed25519Public& publicKey() const noexcept { return publicKey_; }
    bool verify(ByteSpan message, ByteSpan signature) const;

private:
    struct State;
    explicit Ed25519VerifyingKey(std::unique_ptr<State> state) noexcept;
    std::unique_ptr<State> state_;
    Ed25519Public publicKey_{};
};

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
