#pragma once

#include <memory>

#include "mls/common.h"

namespace velmarin::crypto {
class HmacSha256Key;
class Ed25519SigningKey;
class Ed25519VerifyingKey;
}  // namespace velmarin::crypto

// The primitives the core needs, each a thin call into crypto-core. Failures
// throw Error; authentication failures of open() return false.
namespace velmarin::mls::prim {

enum class Aead { Aes128Gcm, ChaCha20Poly1305 };

Bytes sha256(const Bytes& data);
Bytes hmacSha256(const Bytes& key, const Bytes& data);
Bytes hkdfExtract(const Bytes& salt, const Bytes& ikm);
Bytes hkdfExpand(const Bytes& prk, const Bytes& info, size_t len);
// A PRK (or any HMAC key) that several expansions use, prepared once.
using HmacKey = crypto::HmacSha256Key;
void hkdfExpandInto(const HmacKey& prk, const uint8_t* info, size_t infoLen, uint8_t* out,
                    size_t len);

Bytes aeadSeal(Aead a, crypto::ByteSpan key, crypto::ByteSpan nonce, crypto::ByteSpan aad,
               crypto::ByteSpan pt);
bool aeadOpen(Aead a, crypto::ByteSpan key, crypto::ByteSpan nonce, crypto::ByteSpan aad,
              crypto::ByteSpan ct, Bytes& pt);

void randomBytes(uint8_t* out, size_t n);
// A message's four random bytes of reuse guard. They come from a per-thread
// pool filled from the same source a few hundred bytes at a time, each byte
// handed out once; a forked child starts with an empty pool, so two
// processes never send the same guard from it.
void reuseGuard(uint8_t out[4]);
// Empties this thread's pool, for callers that restart the random source
// (the fuzzers' fixed sequence).
void discardReuseGuards();

// Ed25519 with 32-byte seeds as private keys. A key that signs more than once
// is prepared once: each signature then costs one scalar multiplication.
using SigningKey = crypto::Ed25519SigningKey;
Bytes ed25519Public(const Bytes& priv);
Bytes ed25519Sign(const Bytes& priv, const Bytes& msg);
std::shared_ptr<const SigningKey> ed25519Prepare(const Bytes& priv);
Bytes ed25519Public(const SigningKey& key);
Bytes ed25519Sign(const SigningKey& key, const Bytes& msg);
bool ed25519Verify(const Bytes& pub, const Bytes& msg, const Bytes& sig);
// A public key whose signatures are checked more than once; nothing for a key
// of the wrong size.
using VerifyingKey = crypto::Ed25519VerifyingKey;
std::shared_ptr<const VerifyingKey> ed25519PrepareVerifier(const Bytes& pub);
bool ed25519Verify(const VerifyingKey& key, const Bytes& msg, const Bytes& sig);

// HPKE base mode, DHKEM(X25519, HKDF-SHA256), HKDF-SHA256, single shot.
Bytes x25519Public(const Bytes& priv);
void hpkeDeriveKeyPair(const Bytes& ikm, Bytes& priv, Bytes& pub);
void hpkeSeal(Aead a, const Bytes& pub, const Bytes& info, const Bytes& aad, const Bytes& pt,
              Bytes& enc, Bytes& ct);
bool hpkeOpen(Aead a, const Bytes& priv, const Bytes& enc, const Bytes& info, const Bytes& aad,
              const Bytes& ct, Bytes& pt);

}  // namespace velmarin::mls::prim
