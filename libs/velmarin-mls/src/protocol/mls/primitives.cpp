/*
 * Adapts crypto-core to the byte types and error style of the MLS code: results are converted to
 * Bytes, and an empty result becomes an error through fail(), or false from the open functions.
 * Keys used repeatedly are prepared once and passed back in as shared objects. The only state kept
 * between calls is the pool of reuse guards, one per thread, which is emptied in a forked child.
 */
#include "mls/primitives.h"

#include <pthread.h>

#include <cstring>

#include "crypto_core/aead.h"
#include "crypto_core/ed25519.h"
#include "crypto_core/hash.h"
#include "crypto_core/hpke.h"
#include "crypto_core/kdf.h"
#include "crypto_core/mac.h"
#include "crypto_core/random.h"
#include "crypto_core/x25519.h"

namespace velmarin::mls::prim {

namespace cc = velmarin::crypto;

namespace {

Bytes copyOut(const cc::SecureBytes& s) {
    return Bytes(s.begin(), s.end());
}

// Whatever is not Aes128Gcm becomes ChaCha20Poly1305, here and in hpkeSuite(), so a new Aead value
// has to be added to both or it silently selects the latter.
cc::AeadAlgorithm algorithm(Aead a) {
    return a == Aead::Aes128Gcm ? cc::AeadAlgorithm::Aes128Gcm
                                : cc::AeadAlgorithm::ChaCha20Poly1305;
}

// Sets the AEAD alone; the KEM and KDF stay at the defaults of Suite.
cc::hpke::Suite hpkeSuite(Aead a) {
    cc::hpke::Suite s;
    s.aead = a == Aead::Aes128Gcm ? cc::hpke::Aead::Aes128Gcm : cc::hpke::Aead::ChaCha20Poly1305;
    return s;
}

}  // namespace

Bytes sha256(const Bytes& data) {
    auto d = cc::sha256(data);
    return Bytes(d.begin(), d.end());
}

Bytes hmacSha256(const Bytes& key, const Bytes& data) {
    auto m = cc::hmacSha256(key, data);
    return Bytes(m.begin(), m.end());
}

Bytes hkdfExtract(const Bytes& salt, const Bytes& ikm) {
    return copyOut(cc::hkdfExtract(salt, ikm));
}

Bytes hkdfExpand(const Bytes& prk, const Bytes& info, size_t len) {
    // The size of the buffer is what tells the call below how many bytes to derive.
    Bytes out(len);
    if (!cc::hkdfExpandInto(prk, info, out)) fail("key derivation failed");
    return out;
}

void hkdfExpandInto(const HmacKey& prk, const uint8_t* info, size_t infoLen, uint8_t* out,
                    size_t len) {
    if (!cc::hkdfExpandInto(prk, cc::ByteSpan(info, infoLen), cc::MutableByteSpan(out, len)))
        fail("key derivation failed");
}

Bytes aeadSeal(Aead a, cc::ByteSpan key, cc::ByteSpan nonce, cc::ByteSpan aad, cc::ByteSpan pt) {
    auto out = cc::aeadSealOnce(algorithm(a), key, nonce, aad, pt);
    if (!out) fail("encryption failed");
    return std::move(*out);
}

bool aeadOpen(Aead a, cc::ByteSpan key, cc::ByteSpan nonce, cc::ByteSpan aad, cc::ByteSpan ct,
              Bytes& pt) {
    // A failed open returns before pt is assigned, so the caller's buffer keeps its old content.
    auto out = cc::aeadOpenOnce(algorithm(a), key, nonce, aad, ct);
    if (!out) return false;
    pt = std::move(*out);
    return true;
}

void randomBytes(uint8_t* out, size_t n) {
    if (!cc::randomBytes(out, n)) fail("random source failed");
}

namespace {

// One call into the DRBG costs as much as the rest of a message's key
// schedule (its locks and its fork check); a pool takes that once per 64
// messages.
struct GuardPool {
    uint8_t bytes[256];
    // Starts at the end, which means empty, so the first request on a thread fills the pool.
    size_t used = sizeof bytes;
};

GuardPool& guardPool() {
    // One pool per thread means that taking bytes needs no lock.
    thread_local GuardPool pool;
    return pool;
}

// Runs in the child on the thread that called fork, the only thread there, so emptying that
// thread's own pool is enough.
void emptyPoolAfterFork() {
    guardPool().used = sizeof(GuardPool::bytes);
}

}  // namespace

void reuseGuard(uint8_t out[4]) {
    // Registered once per process, on the first call. If that fails, the pool stays out of use and
    // each guard comes straight from the random source.
    static const bool forkHandled = pthread_atfork(nullptr, nullptr, emptyPoolAfterFork) == 0;
    GuardPool& pool = guardPool();
    if (!forkHandled) {
        randomBytes(out, 4);
        return;
    }
    // With used at 252 the last four bytes are still handed out; at 256 the pool is refilled.
    if (pool.used + 4 > sizeof pool.bytes) {
        // Filled before used is reset: if this throws, the pool still counts as empty and the next
        // call tries again.
        randomBytes(pool.bytes, sizeof pool.bytes);
        pool.used = 0;
    }
    std::memcpy(out, pool.bytes + pool.used, 4);
    pool.used += 4;
}

void discardReuseGuards() {
    emptyPoolAfterFork();
}

Bytes ed25519Public(const Bytes& priv) {
    auto pub = cc::ed25519PublicFromSeed(priv);
    if (!pub) fail("bad signature private key");
    return Bytes(pub->begin(), pub->end());
}

Bytes ed25519Sign(const Bytes& priv, const Bytes& msg) {
    // The temporary pointer lives until the end of the full expression, so the key outlasts the
    // signing; it is not null, since a bad seed throws.
    return ed25519Sign(*ed25519Prepare(priv), msg);
}

std::shared_ptr<const SigningKey> ed25519Prepare(const Bytes& priv) {
    auto key = cc::Ed25519SigningKey::fromSeed(priv);
    if (!key) fail("bad signature private key");
    return std::make_shared<const SigningKey>(std::move(*key));
}

Bytes ed25519Public(const SigningKey& key) {
    return Bytes(key.publicKey().begin(), key.publicKey().end());
}

Bytes ed25519Sign(const SigningKey& key, const Bytes& msg) {
    auto sig = key.sign(msg);
    if (!sig) fail("signing failed");
    return Bytes(sig->begin(), sig->end());
}

bool ed25519Verify(const Bytes& pub, const Bytes& msg, const Bytes& sig) {
    return cc::ed25519Verify(pub, msg, sig);
}

std::shared_ptr<const VerifyingKey> ed25519PrepareVerifier(const Bytes& pub) {
    auto key = cc::Ed25519VerifyingKey::fromPublic(pub);
    // Null instead of an exception, unlike ed25519Prepare(), so callers have to test the result.
    if (!key) return nullptr;
    return std::make_shared<const VerifyingKey>(std::move(*key));
}

bool ed25519Verify(const VerifyingKey& key, const Bytes& msg, const Bytes& sig) {
    return key.verify(msg, sig);
}

Bytes x25519Public(const Bytes& priv) {
    auto pub = cc::x25519PublicFromSecret(priv);
    if (!pub) fail("bad HPKE private key");
    return Bytes(pub->begin(), pub->end());
}

void hpkeDeriveKeyPair(const Bytes& ikm, Bytes& priv, Bytes& pub) {
    // HPKE derives a key pair from the KEM alone, so the AEAD named here does not affect the keys.
    auto kp = cc::hpke::deriveKeyPair(hpkeSuite(Aead::ChaCha20Poly1305), ikm);
    if (!kp) fail("HPKE key derivation failed");
    priv = copyOut(kp->secret);
    pub = kp->publicKey;
}

void hpkeSeal(Aead a, const Bytes& pub, const Bytes& info, const Bytes& aad, const Bytes& pt,
              Bytes& enc, Bytes& ct) {
    auto out = cc::hpke::sealBase(hpkeSuite(a), pub, info, aad, pt);
    if (!out) fail("HPKE encryption failed");
    enc = std::move(out->enc);
    ct = std::move(out->ciphertext);
}

bool hpkeOpen(Aead a, const Bytes& priv, const Bytes& enc, const Bytes& info, const Bytes& aad,
              const Bytes& ct, Bytes& pt) {
    // Takes enc before priv, the reverse of this function's own parameters.
    auto out = cc::hpke::openBase(hpkeSuite(a), enc, priv, info, aad, ct);
    if (!out) return false;
    pt = std::move(*out);
    return true;
}

}  // namespace velmarin::mls::prim
