/*
 * Adapts the crypto_core primitives to the raw pointers and fixed-size buffers this library passes
 * around, wrapping each input in a span and copying or writing results into the caller's memory.
 * Failures take two routes: a local fault such as a missing random source or an unusable cipher
 * throws InternalFault, while input that may come from a peer gives false or an empty optional.
 * The one-shot AEAD functions share one helper that sets up a cipher per call. X25519Key and
 * ChachaKey instead keep a prepared key between calls.
 */
#include "crypto.h"

#include <cstring>

#include "crypto_core/aead.h"
#include "crypto_core/ed25519.h"
#include "crypto_core/encoding.h"
#include "crypto_core/hash.h"
#include "crypto_core/hpke.h"
#include "crypto_core/mac.h"
#include "crypto_core/p256.h"
#include "crypto_core/random.h"
#include "crypto_core/x25519.h"
#include "error.h"

namespace velmarin::shell::crypto {
namespace cc = velmarin::crypto;
namespace {

cc::ByteSpan span(const uint8_t* p, size_t n) {
    return {p, n};
}

const cc::hpke::Suite kSuite{};

// Shared body of the one-shot AEAD calls. The key is read as 32 bytes for both algorithms, and
// only the nonce length differs, 12 or 24. A failed set-up throws, but a failed seal or open comes
// back as false for the caller to interpret.
bool aead(bool seal, cc::AeadAlgorithm alg, const uint8_t* key, const uint8_t* nonce,
          size_t nonceLen, const uint8_t* ad, size_t adLen, const uint8_t* in, size_t inLen,
          uint8_t* out) {
    auto c = cc::AeadCipher::create(alg, span(key, 32));
    if (!c) {
        throw InternalFault("aead");
    }
    if (seal) {
        // Sealing needs room for the 16-byte tag after the ciphertext: 20 bytes in, 36 out.
        return c->seal(span(nonce, nonceLen), span(ad, adLen), span(in, inLen),
                       cc::MutableByteSpan(out, inLen + 16));
    }
    // inLen must be at least 16 here, or the unsigned subtraction would wrap to a huge length. The
    // open functions check that before calling; 16 bytes in means an empty plaintext.
    return c->open(span(nonce, nonceLen), span(ad, adLen), span(in, inLen),
                   cc::MutableByteSpan(out, inLen - 16));
}

}  // namespace

void osRandom(uint8_t* out, size_t n) {
    if (!cc::randomBytes(out, n)) {
        throw InternalFault("random source");
    }
}

void x25519Public(const uint8_t secret[32], uint8_t pub[32]) {
    auto p = cc::x25519PublicFromSecret(span(secret, 32));
    if (!p) {
        throw InternalFault("x25519");
    }
    std::memcpy(pub, p->data(), 32);
}

bool x25519(const uint8_t secret[32], const uint8_t peer[32], uint8_t out[32]) {
    auto s = cc::x25519(span(secret, 32), span(peer, 32));
    // The size is tested before the fixed 32-byte copy, so out is left untouched whenever the
    // result is false.
    if (!s || s->size() != 32) {
        return false;
    }
    std::memcpy(out, s->data(), 32);
    return true;
}

X25519Key X25519Key::fromSecret(const uint8_t secret[32]) {
    auto key = cc::X25519PrivateKey::fromSecret(span(secret, 32));
    if (!key) {
        throw InternalFault("x25519");
    }
    X25519Key out;
    // The prepared key sits behind a shared_ptr to const, so copies of an X25519Key share one key
    // object and none of them can alter it.
    out.key_ = std::make_shared<const cc::X25519PrivateKey>(std::move(*key));
    return out;
}

const std::array<uint8_t, 32>& X25519Key::pub() const {
    // Needs an object made by fromSecret, since a default-constructed one has a null key_. The
    // reference points into the shared key, so some copy must stay alive while it is used.
    return key_->publicKey();
}

bool X25519Key::agree(const uint8_t peer[32], uint8_t out[32]) const {
    return key_->agreeInto(span(peer, 32), cc::MutableByteSpan(out, 32));
}

void sha256(const uint8_t* p, size_t n, uint8_t out[32]) {
    auto d = cc::sha256(span(p, n));
    std::memcpy(out, d.data(), 32);
}

// Hashes the parts in order as one stream. No lengths or separators are added, so the parts {ab,
// c} and {a, bc} give the same digest; callers needing distinct boundaries must encode them.
void blake2s(std::initializer_list<Span> parts, uint8_t out[32]) {
    cc::Hasher h(cc::HashAlgorithm::Blake2s256);
    for (const auto& s : parts) {
        if (!h.update(span(s.p, s.n))) {
            throw InternalFault("blake2s");
        }
    }
    if (!h.finish(cc::MutableByteSpan(out, 32))) {
        throw InternalFault("blake2s");
    }
}

void hmacBlake2s(const uint8_t* key, size_t keyLen, std::initializer_list<Span> parts,
                 uint8_t out[32]) {
    std::vector<cc::ByteSpan> v;
    for (const auto& s : parts) {
        v.emplace_back(s.p, s.n);
    }
    bool ok = false;
    // hmacInto takes its parts as a braced list, whose length is fixed when compiled, so each
    // supported count needs its own call. An empty list falls to the default and throws.
    switch (v.size()) {
        case 1:
            ok = cc::hmacInto(cc::HashAlgorithm::Blake2s256, span(key, keyLen), {v[0]}, {out, 32});
            break;
        case 2:
            ok = cc::hmacInto(cc::HashAlgorithm::Blake2s256, span(key, keyLen), {v[0], v[1]},
                              {out, 32});
            break;
        default:
            throw InternalFault("hmac parts");
    }
    if (!ok) {
        throw InternalFault("hmac");
    }
}

void hmacSha256(const uint8_t* key, size_t keyLen, std::initializer_list<Span> parts,
                uint8_t out[32]) {
    std::vector<cc::ByteSpan> v;
    for (const auto& s : parts) {
        v.emplace_back(s.p, s.n);
    }
    bool ok = false;
    switch (v.size()) {
        case 1:
            ok = cc::hmacInto(cc::HashAlgorithm::Sha256, span(key, keyLen), {v[0]}, {out, 32});
            break;
        case 2:
            ok =
                cc::hmacInto(cc::HashAlgorithm::Sha256, span(key, keyLen), {v[0], v[1]}, {out, 32});
            break;
        default:
            throw InternalFault("hmac parts");
    }
    if (!ok) {
        throw InternalFault("hmac");
    }
}

void chachaSeal(const uint8_t key[32], const uint8_t nonce[12], const uint8_t* ad, size_t adLen,
                const uint8_t* pt, size_t ptLen, uint8_t* out) {
    // A seal has no peer input to blame, so failure is thrown instead of returned. The nonce must
    // never repeat under the same key, as ChaCha20-Poly1305 loses its protection then.
    if (!aead(true, cc::AeadAlgorithm::ChaCha20Poly1305, key, nonce, 12, ad, adLen, pt, ptLen,
              out)) {
        throw InternalFault("chacha20-poly1305");
    }
}

bool chachaOpen(const uint8_t key[32], const uint8_t nonce[12], const uint8_t* ad, size_t adLen,
                const uint8_t* ct, size_t ctLen, uint8_t* out) {
    // Anything shorter than a tag cannot be genuine, and stopping here also keeps the helper's
    // inLen - 16 from wrapping.
    if (ctLen < 16) {
        return false;
    }
    return aead(false, cc::AeadAlgorithm::ChaCha20Poly1305, key, nonce, 12, ad, adLen, ct, ctLen,
                out);
}

bool xchachaSeal(const uint8_t key[32], const uint8_t nonce[24], const uint8_t* ad, size_t adLen,
                 const uint8_t* pt, size_t ptLen, uint8_t* out) {
    // Unlike chachaSeal, this passes failure back as false, so the caller has to check the result.
    return aead(true, cc::AeadAlgorithm::XChaCha20Poly1305, key, nonce, 24, ad, adLen, pt, ptLen,
                out);
}

bool xchachaOpen(const uint8_t key[32], const uint8_t nonce[24], const uint8_t* ad, size_t adLen,
                 const uint8_t* ct, size_t ctLen, uint8_t* out) {
    if (ctLen < 16) {
        return false;
    }
    return aead(false, cc::AeadAlgorithm::XChaCha20Poly1305, key, nonce, 24, ad, adLen, ct, ctLen,
                out);
}

bool hpkeSeal(const uint8_t recipient[32], const Bytes& info, const Bytes& aad, const Bytes& pt,
              const uint8_t ikmE[32], Bytes& enc, Bytes& ct) {
    // The ephemeral pair depends only on ikmE, which makes the result repeatable for fixed inputs.
    // Outside of tests ikmE must therefore be fresh random bytes for each message.
    auto eph = cc::hpke::deriveKeyPair(kSuite, span(ikmE, 32));
    if (!eph) {
        return false;
    }
    auto s = cc::hpke::sealBase(kSuite, span(recipient, 32), info, aad, pt, *eph);
    if (!s) {
        return false;
    }
    // enc and ct are assigned only after sealing has succeeded, so a false result leaves the
    // caller's vectors as they were.
    enc = std::move(s->enc);
    ct = std::move(s->ciphertext);
    return true;
}

std::optional<Bytes> hpkeOpen(const uint8_t secret[32], const Bytes& enc, const Bytes& info,
                              const Bytes& aad, const Bytes& ct) {
    // enc is one 32-byte X25519 public key, and a ciphertext holds at least the 16-byte tag.
    // Exactly 16 bytes is allowed and stands for an empty message.
    if (enc.size() != 32 || ct.size() < 16) {
        return std::nullopt;
    }
    return cc::hpke::openBase(kSuite, enc, span(secret, 32), info, aad, ct);
}

bool p256PointValid(const Bytes& point) {
    // The emptiness test must come first because point[0] is read next. The lengths are one prefix
    // byte plus x (33), or plus x and y (65), so other prefixes are refused before the parser sees
    // them.
    if (point.empty() || !((point[0] == 0x04 && point.size() == 65) ||
                           ((point[0] == 0x02 || point[0] == 0x03) && point.size() == 33))) {
        return false;
    }
    return cc::p256ParsePublic(point).has_value();
}

bool ecdsaP256Verify(const Bytes& point, const uint8_t* msg, size_t msgLen, const uint8_t r[32],
                     const uint8_t s[32]) {
    auto pub = cc::p256ParsePublic(point);
    if (!pub) {
        return false;
    }
    uint8_t raw[64];
    std::memcpy(raw, r, 32);
    std::memcpy(raw + 32, s, 32);
    // The verifier takes a DER signature, so r and s are joined into the 64-byte raw form and
    // converted first. A failed conversion counts as a bad signature, not as a fault.
    auto der = cc::p256RawToDer(span(raw, 64));
    if (!der) {
        return false;
    }
    return cc::p256VerifyDer(*pub, span(msg, msgLen), *der);
}

bool ed25519KeyValid(const uint8_t pub[32]) {
    return cc::ed25519IsValidPoint(span(pub, 32));
}

bool ed25519VerifyStrict(const uint8_t pub[32], const uint8_t* msg, size_t msgLen,
                         const uint8_t sig[64]) {
    return cc::ed25519VerifyStrict(span(pub, 32), span(msg, msgLen), span(sig, 64));
}

std::string base64Encode(const uint8_t* p, size_t n, bool pad) {
    return pad ? cc::base64Encode(span(p, n)) : cc::base64EncodeUnpadded(span(p, n));
}

std::optional<Bytes> base64Decode(std::string_view text) {
    return cc::base64Decode(text);
}

}  // namespace velmarin::shell::crypto

namespace velmarin::shell::crypto {

// Holds the cipher out of sight of the header, so users of ChachaKey need not include the
// crypto_core AEAD header.
struct ChachaKey::Impl {
    velmarin::crypto::AeadCipher cipher;
};

ChachaKey::ChachaKey(const uint8_t key[32]) {
    auto c = velmarin::crypto::AeadCipher::create(velmarin::crypto::AeadAlgorithm::ChaCha20Poly1305,
                                                  velmarin::crypto::ByteSpan(key, 32));
    if (!c) {
        throw InternalFault("aead");
    }
    impl_ = std::make_unique<Impl>(Impl{std::move(*c)});
}

// Defined here because unique_ptr needs the complete Impl type to delete it, and the header only
// declares it.
ChachaKey::~ChachaKey() = default;

void ChachaKey::seal(const uint8_t nonce[12], const uint8_t* pt, size_t ptLen, uint8_t* out) {
    static const uint8_t none = 0;
    // An empty plaintext may arrive with a null pointer, so the static byte stands in as a valid
    // address. The length stays 0, nothing is read from it, and the output is just the 16-byte
    // tag.
    if (!impl_->cipher.seal({nonce, 12}, {}, {ptLen ? pt : &none, ptLen}, {out, ptLen + 16})) {
        throw InternalFault("chacha20-poly1305");
    }
}

bool ChachaKey::open(const uint8_t nonce[12], const uint8_t* ct, size_t ctLen, uint8_t* out) {
    // The same guard as in chachaOpen: it keeps ctLen - 16 from wrapping.
    if (ctLen < 16) {
        return false;
    }
    return impl_->cipher.open({nonce, 12}, {}, {ct, ctLen}, {out, ctLen - 16});
}

}  // namespace velmarin::shell::crypto
