/*
 * Puts the MLS labels on top of the raw primitives: a label gets its prefix, is joined with a
 * context or content, and the encoded bytes go to HKDF, HPKE or Ed25519. Signing and HPKE share
 * one encoder, while the labelled key derivations all end in expandWithLabelInto, which builds its
 * own buffer. A suite object holds just an id and an AEAD choice and is handed out const, so calls
 * share no state through it. The verifying key cache does hold shared state, a recency list and an
 * index into it, both guarded by one mutex.
 */
#include "mls/crypto.h"

#include <cstring>

#include "crypto_core/mac.h"
#include "mls/codec.h"

namespace velmarin::mls {

namespace {

constexpr std::string_view kLabelPrefix = "MLS 1.0 ";

// opaque label<V> = "MLS 1.0 " + label, written in place.
void writeLabel(Writer& w, std::string_view label) {
    // The length covers prefix and label together: for "FramedContentTBS" it is 8 + 16 = 24. Both
    // sides must encode it the same way, or signatures and derived keys stop matching.
    w.varint(kLabelPrefix.size() + label.size());
    w.raw(reinterpret_cast<const uint8_t*>(kLabelPrefix.data()), kLabelPrefix.size());
    w.raw(reinterpret_cast<const uint8_t*>(label.data()), label.size());
}

Bytes labelledContent(std::string_view label, const Bytes& content) {
    // Each 4 is room for the widest MLS length prefix, so the reservation is an upper bound on the
    // encoded size.
    Writer w(4 + kLabelPrefix.size() + label.size() + 4 + content.size());
    writeLabel(w, label);
    w.opaque(content);
    return w.take();
}

}  // namespace

const CipherSuite& CipherSuite::get(uint16_t id) {
    // Built on first use, once even when several threads race here, and kept until the program
    // ends, so callers may hold on to the reference.
    static const CipherSuite aes(kSuiteAes128Gcm, prim::Aead::Aes128Gcm);
    static const CipherSuite chacha(kSuiteChaCha20, prim::Aead::ChaCha20Poly1305);
    if (id == kSuiteAes128Gcm) return aes;
    if (id == kSuiteChaCha20) return chacha;
    fail("unsupported cipher suite " + std::to_string(id));
}

Bytes CipherSuite::hash(const Bytes& data) const {
    return prim::sha256(data);
}

Bytes CipherSuite::mac(const Bytes& key, const Bytes& data) const {
    return prim::hmacSha256(key, data);
}

Secret CipherSuite::extract(const Bytes& salt, const Bytes& ikm) const {
    return Secret(prim::hkdfExtract(salt, ikm));
}

Secret CipherSuite::expand(const Bytes& prk, const Bytes& info, size_t len) const {
    return Secret(prim::hkdfExpand(prk, info, len));
}

Secret CipherSuite::expandWithLabel(const Bytes& secret, std::string_view label,
                                    const Bytes& context, size_t len) const {
    // Prepares the secret anew on each call; for several labels under one secret, build the
    // HmacKey once and call the overload below.
    return expandWithLabel(prim::HmacKey(secret), label, context, len);
}

Secret CipherSuite::expandWithLabel(const prim::HmacKey& secret, std::string_view label,
                                    crypto::ByteSpan context, size_t len) const {
    // Derived straight into the buffer that the Secret then takes over by move, so no unwiped
    // second copy stays behind here.
    Bytes out(len);
    expandWithLabelInto(secret, label, context, out.data(), len);
    return Secret(std::move(out));
}

void CipherSuite::expandWithLabelInto(const prim::HmacKey& secret, std::string_view label,
                                      crypto::ByteSpan context, uint8_t* out, size_t len) const {
    // KDFLabel carries the length in two bytes; a larger value would lose its high bits there and
    // no longer name the real output size.
    if (len > 0xffff) fail("derived length too large");
    // KDFLabel, on the stack unless a long context (a group context) needs more.
    const size_t infoLen = 2 + 4 + kLabelPrefix.size() + label.size() + 4 + context.size();
    // Label and context fit here up to 142 bytes together. "key" with a 32-byte context is bounded
    // by 2 + 4 + 8 + 3 + 4 + 32 = 53.
    uint8_t local[160];
    Bytes heap;
    uint8_t* info = local;
    if (infoLen > sizeof local) {
        heap.resize(infoLen);
        info = heap.data();
    }
    size_t at = 0;
    auto varint = [&](size_t n) { at += putVarint(info + at, n); };
    auto raw = [&](const void* p, size_t n) {
        // An empty context may come with a null pointer, which memcpy must not be given even for
        // zero bytes.
        if (n) std::memcpy(info + at, p, n);
        at += n;
    };
    info[at++] = static_cast<uint8_t>(len >> 8);
    info[at++] = static_cast<uint8_t>(len);
    varint(kLabelPrefix.size() + label.size());
    raw(kLabelPrefix.data(), kLabelPrefix.size());
    raw(label.data(), label.size());
    varint(context.size());
    raw(context.data(), context.size());
    // `at` is the length really written, infoLen just the bound: with one-byte prefixes the "key"
    // case above passes 47 bytes, not 53. Passing infoLen would feed stray bytes into the
    // derivation.
    prim::hkdfExpandInto(secret, info, at, out, len);
}

Secret CipherSuite::deriveSecret(const Bytes& secret, std::string_view label) const {
    // The context is empty and the output hash-sized, so secrets derived from one parent are told
    // apart by their label alone.
    return expandWithLabel(secret, label, {}, hashLength());
}

Secret CipherSuite::deriveTreeSecret(const Bytes& secret, std::string_view label,
                                     uint32_t generation, size_t len) const {
    return deriveTreeSecret(prim::HmacKey(secret), label, generation, len);
}

Secret CipherSuite::deriveTreeSecret(const prim::HmacKey& secret, std::string_view label,
                                     uint32_t generation, size_t len) const {
    // The generation becomes the context as four big-endian bytes, whatever the host order: 258
    // gives 00 00 01 02.
    const uint8_t g[4] = {static_cast<uint8_t>(generation >> 24),
                          static_cast<uint8_t>(generation >> 16),
                          static_cast<uint8_t>(generation >> 8), static_cast<uint8_t>(generation)};
    return expandWithLabel(secret, label, crypto::ByteSpan(g, 4), len);
}

Bytes CipherSuite::refHash(std::string_view label, const Bytes& value) const {
    Writer w;
    // Unlike the other labelled operations this adds no "MLS 1.0 " prefix, so the caller passes
    // the full label.
    w.opaque(toBytes(label));
    w.opaque(value);
    return hash(w.bytes());
}

Bytes CipherSuite::seal(crypto::ByteSpan key, crypto::ByteSpan nonce, crypto::ByteSpan aad,
                        crypto::ByteSpan pt) const {
    return prim::aeadSeal(aead_, key, nonce, aad, pt);
}

Bytes CipherSuite::open(crypto::ByteSpan key, crypto::ByteSpan nonce, crypto::ByteSpan aad,
                        crypto::ByteSpan ct) const {
    Bytes pt;
    if (!prim::aeadOpen(aead_, key, nonce, aad, ct, pt)) fail("decryption failed");
    return pt;
}

HpkeKeyPair CipherSuite::deriveKeyPair(const Bytes& ikm) const {
    Bytes priv, pub;
    prim::hpkeDeriveKeyPair(ikm, priv, pub);
    // The private key moves into a Secret, which wipes it when dropped. The same ikm gives the
    // same pair.
    HpkeKeyPair kp{Secret(std::move(priv)), std::move(pub)};
    return kp;
}

HpkeKeyPair CipherSuite::generateHpkeKeyPair() const {
    Secret seed = randomSecret(32);
    return deriveKeyPair(seed.bytes());
}

Bytes CipherSuite::hpkePublicKey(const Bytes& priv) const {
    return prim::x25519Public(priv);
}

HpkeCiphertextParts CipherSuite::encryptWithLabel(const Bytes& pub, std::string_view label,
                                                  const Bytes& context, const Bytes& pt) const {
    HpkeCiphertextParts out;
    // The labelled context goes in as the HPKE info and the AAD stays empty, so decryptWithLabel
    // must be given the same label and context to open the result.
    prim::hpkeSeal(aead_, pub, labelledContent(label, context), {}, pt, out.kemOutput,
                   out.ciphertext);
    return out;
}

Bytes CipherSuite::decryptWithLabel(const Bytes& priv, std::string_view label, const Bytes& context,
                                    const Bytes& kemOutput, const Bytes& ct) const {
    Bytes pt;
    if (!prim::hpkeOpen(aead_, priv, kemOutput, labelledContent(label, context), {}, ct, pt))
        fail("HPKE decryption failed");
    return pt;
}

SignatureKeyPair CipherSuite::generateSignatureKeyPair() const {
    // The private key is a random 32-byte seed; the public key is computed from it and must follow
    // it.
    SignatureKeyPair kp{randomSecret(32), {}};
    kp.pub = prim::ed25519Public(kp.priv.bytes());
    return kp;
}

Bytes CipherSuite::signaturePublicKey(const Bytes& priv) const {
    return prim::ed25519Public(priv);
}

Bytes CipherSuite::signWithLabel(const Bytes& priv, std::string_view label,
                                 const Bytes& content) const {
    return prim::ed25519Sign(priv, labelledContent(label, content));
}

std::shared_ptr<const prim::SigningKey> CipherSuite::prepareSignatureKey(const Bytes& priv) const {
    return prim::ed25519Prepare(priv);
}

Bytes CipherSuite::signaturePublicKey(const prim::SigningKey& key) const {
    return prim::ed25519Public(key);
}

Bytes CipherSuite::signWithLabel(const prim::SigningKey& key, std::string_view label,
                                 const Bytes& content) const {
    return prim::ed25519Sign(key, labelledContent(label, content));
}

bool CipherSuite::verifyWithLabel(const Bytes& pub, std::string_view label, const Bytes& content,
                                  const Bytes& signature) const {
    // A bad signature shows in the return value, not as an Error as in open, so the caller has to
    // check it.
    return prim::ed25519Verify(pub, labelledContent(label, content), signature);
}

bool CipherSuite::verifyWithLabel(const prim::VerifyingKey& key, std::string_view label,
                                  const Bytes& content, const Bytes& signature) const {
    return prim::ed25519Verify(key, labelledContent(label, content), signature);
}

void CipherSuite::writeSignLabel(Writer& w, std::string_view label) {
    writeLabel(w, label);
}

Bytes CipherSuite::signLabelled(const prim::SigningKey& key, const Bytes& signContent) const {
    // signContent must already carry label and length prefix, as signContentOf builds it. Nothing
    // is added here, and bare content would give a signature that verifyWithLabel does not accept.
    return prim::ed25519Sign(key, signContent);
}

bool CipherSuite::verifyLabelled(const prim::VerifyingKey& key, const Bytes& signContent,
                                 const Bytes& signature) const {
    return prim::ed25519Verify(key, signContent, signature);
}

std::shared_ptr<const prim::VerifyingKey> VerifyingKeyCache::get(const Bytes& publicKey) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = index_.find(publicKey);
        if (it != index_.end()) {
            // splice relinks the node without copying it and keeps its iterator valid, so index_
            // needs no update.
            recent_.splice(recent_.begin(), recent_, it->second);
            return it->second->second;
        }
    }
    // Prepared outside the lock; a second thread preparing the same key
    // meanwhile finds the first one's entry and keeps it.
    auto key = prim::ed25519PrepareVerifier(publicKey);
    if (!key) return nullptr;
    std::lock_guard<std::mutex> hold(lock_);
    auto it = index_.find(publicKey);
    // Without this second lookup two list entries could hold the same key, and evicting the older
    // one would erase the index entry of the newer.
    if (it != index_.end()) return it->second->second;
    recent_.emplace_front(publicKey, key);
    index_[publicKey] = recent_.begin();
    // The index entry goes first, since its key is read from the list node about to be destroyed.
    // With a capacity of 0 the new entry itself is evicted, yet `key` is still returned; keys
    // already handed out live on through their shared_ptr.
    while (recent_.size() > capacity_) {
        index_.erase(recent_.back().first);
        recent_.pop_back();
    }
    return key;
}

size_t VerifyingKeyCache::size() const {
    std::lock_guard<std::mutex> hold(lock_);
    return recent_.size();
}

Secret CipherSuite::randomSecret(size_t n) const {
    Bytes b(n);
    prim::randomBytes(b.data(), n);
    return Secret(std::move(b));
}

}  // namespace velmarin::mls
