// The primitives this library uses, in the shape its callers need them.
// Every one is implemented over libs/crypto-core.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bytes.h"

namespace velmarin::crypto {
class X25519PrivateKey;
}

namespace velmarin::shell::crypto {

// Operating-system randomness; a failure is an internal fault.
void osRandom(uint8_t* out, size_t n);

void x25519Public(const uint8_t secret[32], uint8_t pub[32]);
// False when the exchange fails (an all-zero result included).
bool x25519(const uint8_t secret[32], const uint8_t peer[32], uint8_t out[32]);

// An X25519 private key prepared once, for a key that agrees more than once
// (the static and ephemeral keys of a handshake): each exchange then costs
// one scalar multiplication. Its secret lives only inside OpenSSL's key,
// which wipes it when the last copy goes.
class X25519Key {
public:
    // An internal fault when OpenSSL cannot make the key.
    static X25519Key fromSecret(const uint8_t secret[32]);
    const std::array<uint8_t, 32>& pub() const;
    // False when the exchange fails (an all-zero result included).
    bool agree(const uint8_t peer[32], uint8_t out[32]) const;

private:
    std::shared_ptr<const velmarin::crypto::X25519PrivateKey> key_;
};

void sha256(const uint8_t* p, size_t n, uint8_t out[32]);

struct Span {
    const uint8_t* p;
    size_t n;
};
void blake2s(std::initializer_list<Span> parts, uint8_t out[32]);
void hmacBlake2s(const uint8_t* key, size_t keyLen, std::initializer_list<Span> parts,
                 uint8_t out[32]);
void hmacSha256(const uint8_t* key, size_t keyLen, std::initializer_list<Span> parts,
                uint8_t out[32]);

// ChaCha20-Poly1305 (RFC 8439): out = ciphertext || tag.
void chachaSeal(const uint8_t key[32], const uint8_t nonce[12], const uint8_t* ad, size_t adLen,
                const uint8_t* pt, size_t ptLen, uint8_t* out);
// Opens `ctLen` bytes (tag included) into `out` (ctLen - 16 bytes); false when
// the tag does not verify.
bool chachaOpen(const uint8_t key[32], const uint8_t nonce[12], const uint8_t* ad, size_t adLen,
                const uint8_t* ct, size_t ctLen, uint8_t* out);

// XChaCha20-Poly1305 with a 24-byte nonce.
bool xchachaSeal(const uint8_t key[32], const uint8_t nonce[24], const uint8_t* ad, size_t adLen,
                 const uint8_t* pt, size_t ptLen, uint8_t* out);
bool xchachaOpen(const uint8_t key[32], const uint8_t nonce[24], const uint8_t* ad, size_t adLen,
                 const uint8_t* ct, size_t ctLen, uint8_t* out);

// HPKE base mode, DHKEM(X25519, HKDF-SHA256), HKDF-SHA256, ChaCha20-Poly1305,
// single shot. The sender's ephemeral key pair comes from DeriveKeyPair(ikmE).
bool hpkeSeal(const uint8_t recipient[32], const Bytes& info, const Bytes& aad, const Bytes& pt,
              const uint8_t ikmE[32], Bytes& enc, Bytes& ct);
std::optional<Bytes> hpkeOpen(const uint8_t secret[32], const Bytes& enc, const Bytes& info,
                              const Bytes& aad, const Bytes& ct);

// ECDSA P-256 over SHA-256 of `msg`. `point` is a SEC1 compressed (02/03) or
// uncompressed (04) encoding; r and s are 32-byte big-endian integers.
bool ecdsaP256Verify(const Bytes& point, const uint8_t* msg, size_t msgLen, const uint8_t r[32],
                     const uint8_t s[32]);
// True when `point` is a valid compressed or uncompressed P-256 point.
bool p256PointValid(const Bytes& point);

// Ed25519 with small-order keys and R refused and S < L required.
bool ed25519KeyValid(const uint8_t pub[32]);
bool ed25519VerifyStrict(const uint8_t pub[32], const uint8_t* msg, size_t msgLen,
                         const uint8_t sig[64]);

std::string base64Encode(const uint8_t* p, size_t n, bool pad);
inline std::string base64Encode(const Bytes& b, bool pad = true) {
    return base64Encode(b.data(), b.size(), pad);
}
// Standard alphabet, canonical "=" padding, zero trailing bits.
std::optional<Bytes> base64Decode(std::string_view text);

}  // namespace velmarin::shell::crypto

namespace velmarin::shell::crypto {

// A ChaCha20-Poly1305 key set up once for many records (no associated data).
class ChachaKey {
public:
    explicit ChachaKey(const uint8_t key[32]);
    ~ChachaKey();
    ChachaKey(const ChachaKey&) = delete;
    ChachaKey& operator=(const ChachaKey&) = delete;
    // out: ptLen + 16 bytes.
    void seal(const uint8_t nonce[12], const uint8_t* pt, size_t ptLen, uint8_t* out);
    // out: ctLen - 16 bytes; false when the tag does not verify.
    bool open(const uint8_t nonce[12], const uint8_t* ct, size_t ctLen, uint8_t* out);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmarin::shell::crypto
