/*
 * Creates Ed25519 keys from seeds, signs and verifies through OpenSSL's EVP interface, and adds a
 * stricter verification that rests on curve arithmetic done here. The key objects keep a parsed
 * key and an initialised context behind a mutex, so repeated calls skip the set-up that the
 * one-shot functions repeat per call. Strict verification filters the scalar and both encoded
 * points first, then hands the same bytes to the plain verification. An OpenSSL failure and a bad
 * input give the same answer, an empty optional or false.
 */
#include "crypto_core/ed25519.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "crypto_core/random.h"
#include "openssl_util.h"

namespace velmarin::crypto {

std::optional<Ed25519Public> ed25519PublicFromSeed(ByteSpan seed) {
    if (seed.size() != kEd25519SeedSize) return std::nullopt;
    detail::Pkey key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    if (!key) return std::nullopt;
    Ed25519Public out{};
    if (!detail::rawPublicKey(key.get(), out)) return std::nullopt;
    return out;
}

// The public key is derived while the seed is still in place; the seed then moves into the pair
// instead of being copied.
std::optional<Ed25519KeyPair> ed25519Generate() {
    auto seed = randomSecret(kEd25519SeedSize);
    if (!seed) return std::nullopt;
    auto publicKey = ed25519PublicFromSeed(*seed);
    if (!publicKey) return std::nullopt;
    return Ed25519KeyPair{std::move(*seed), *publicKey};
}

// Lives behind a pointer because a mutex cannot be moved, while the signing key can. Signing
// changes ctx, so lock must be held around its use even though sign() is const.
struct Ed25519SigningKey::State {
    detail::Pkey key;
    detail::MdCtx ctx;
    std::mutex lock;
};

Ed25519SigningKey::Ed25519SigningKey(std::unique_ptr<State> state) noexcept
    : state_(std::move(state)) {}
// Defaulted here rather than in the class because destroying the state needs the complete State
// type.
Ed25519SigningKey::~Ed25519SigningKey() = default;
// A moved-from key is left with a null state_, which sign() answers with nullopt.
Ed25519SigningKey::Ed25519SigningKey(Ed25519SigningKey&&) noexcept = default;
Ed25519SigningKey& Ed25519SigningKey::operator=(Ed25519SigningKey&&) noexcept = default;

std::optional<Ed25519SigningKey> Ed25519SigningKey::fromSeed(ByteSpan seed) {
    if (seed.size() != kEd25519SeedSize) return std::nullopt;
    auto state = std::make_unique<State>();
    state->key.reset(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    state->ctx.reset(EVP_MD_CTX_new());
    // The digest argument is null because Ed25519 does its own hashing and OpenSSL refuses a
    // separate digest for it. The context stays bound to this key, so later signatures need no new
    // set-up.
    if (!state->key || !state->ctx ||
        EVP_DigestSignInit(state->ctx.get(), nullptr, nullptr, nullptr, state->key.get()) != 1) {
        return std::nullopt;
    }
    Ed25519SigningKey out(std::move(state));
    // The public key is read back from the parsed key, so it matches the seed without the caller
    // supplying it.
    if (!detail::rawPublicKey(out.state_->key.get(), out.publicKey_)) return std::nullopt;
    return out;
}

// Signs on the shared context under the lock. If the context refuses, it is initialised again and
// the signature tried once more before giving up, so one failed call does not spoil the key for
// later ones.
std::optional<Ed25519Signature> Ed25519SigningKey::sign(ByteSpan message) const {
    if (!state_) return std::nullopt;
    // An empty span may carry a null pointer; this gives OpenSSL a valid address to go with the
    // length of zero.
    static const uint8_t kEmpty = 0;
    const uint8_t* data = message.empty() ? &kEmpty : message.data();
    Ed25519Signature sig{};
    // Held until return, so the retry below cannot interleave with another thread's signature on
    // the same context.
    std::lock_guard<std::mutex> hold(state_->lock);
    EVP_MD_CTX* ctx = state_->ctx.get();
    // On input len is the room in sig, on output the bytes written. That is why it is set again
    // before the retry and compared at the end.
    size_t len = sig.size();
    if (EVP_DigestSign(ctx, sig.data(), &len, data, message.size()) != 1) {
        // OpenSSL 3.0 signs again on the same context, as `openssl speed`
        // does; should a later release refuse that, set the context up anew.
        len = sig.size();
        if (EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, state_->key.get()) != 1 ||
            EVP_DigestSign(ctx, sig.data(), &len, data, message.size()) != 1) {
            return std::nullopt;
        }
    }
    if (len != sig.size()) return std::nullopt;
    return sig;
}

// Parses the seed and sets up a context for this one message; for many messages under one seed,
// keep an Ed25519SigningKey.
std::optional<Ed25519Signature> ed25519Sign(ByteSpan seed, ByteSpan message) {
    auto key = Ed25519SigningKey::fromSeed(seed);
    if (!key) return std::nullopt;
    return key->sign(message);
}

// Same arrangement as the signing state: verification also changes ctx, so one lock serialises the
// callers of a shared key.
struct Ed25519VerifyingKey::State {
    detail::Pkey key;
    detail::MdCtx ctx;
    std::mutex lock;
};

Ed25519VerifyingKey::Ed25519VerifyingKey(std::unique_ptr<State> state) noexcept
    : state_(std::move(state)) {}
Ed25519VerifyingKey::~Ed25519VerifyingKey() = default;
Ed25519VerifyingKey::Ed25519VerifyingKey(Ed25519VerifyingKey&&) noexcept = default;
Ed25519VerifyingKey& Ed25519VerifyingKey::operator=(Ed25519VerifyingKey&&) noexcept = default;

std::optional<Ed25519VerifyingKey> Ed25519VerifyingKey::fromPublic(ByteSpan publicKey) {
    if (publicKey.size() != kEd25519PublicSize) return std::nullopt;
    auto state = std::make_unique<State>();
    state->key.reset(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
    state->ctx.reset(EVP_MD_CTX_new());
    if (!state->key || !state->ctx ||
        EVP_DigestVerifyInit(state->ctx.get(), nullptr, nullptr, nullptr, state->key.get()) != 1) {
        return std::nullopt;
    }
    Ed25519VerifyingKey out(std::move(state));
    // Keeps the encoding exactly as given. Success here does not mean that strict verification
    // would take the key; that check is separate.
    std::copy(publicKey.begin(), publicKey.end(), out.publicKey_.begin());
    return out;
}

// A wrong signature is checked twice, since a refusal cannot be told apart from a context that
// needs a new set-up. A good one normally returns after the first check.
bool Ed25519VerifyingKey::verify(ByteSpan message, ByteSpan signature) const {
    if (!state_ || signature.size() != kEd25519SignatureSize) return false;
    static const uint8_t kEmpty = 0;
    const uint8_t* data = message.empty() ? &kEmpty : message.data();
    std::lock_guard<std::mutex> hold(state_->lock);
    EVP_MD_CTX* ctx = state_->ctx.get();
    if (EVP_DigestVerify(ctx, signature.data(), signature.size(), data, message.size()) == 1)
        return true;
    // A refusal may also mean that a later OpenSSL does not take a second
    // verification on one context; ask again on a fresh set-up.
    return EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, state_->key.get()) == 1 &&
           EVP_DigestVerify(ctx, signature.data(), signature.size(), data, message.size()) == 1;
}

// Key and context are local, so concurrent calls share nothing and need no lock.
bool ed25519Verify(ByteSpan publicKey, ByteSpan message, ByteSpan signature) {
    if (publicKey.size() != kEd25519PublicSize || signature.size() != kEd25519SignatureSize) {
        return false;
    }
    detail::Pkey key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
    detail::MdCtx ctx(EVP_MD_CTX_new());
    if (!key || !ctx ||
        EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    static const uint8_t kEmpty = 0;
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                            message.empty() ? &kEmpty : message.data(), message.size()) == 1;
}

// OpenSSL offers no Edwards point arithmetic, and its verification accepts
// small-order keys and R points. The checks below decode points (RFC 8032
// section 5.1.3) and multiply by the cofactor with BIGNUM arithmetic. Every
// input here is public, so variable time is fine.
namespace {

struct BnFree {
    void operator()(BIGNUM* p) const noexcept { BN_free(p); }
};
struct BnCtxFree {
    void operator()(BN_CTX* p) const noexcept { BN_CTX_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;

Bn bn() {
    return Bn(BN_new());
}

// BN_hex2bn allocates the number because out starts as null. If that fails the result stays null,
// which Field::ok() catches.
Bn bnFromHex(const char* hex) {
    BIGNUM* out = nullptr;
    BN_hex2bn(&out, hex);
    return Bn(out);
}

// Arithmetic modulo p. The helpers return values reduced to 0..p-1, so equal field elements are
// equal numbers and BN_cmp can compare them. ctx is scratch space that the operations change, so a
// Field must not be shared between threads; the callers here make a local one.
struct Field {
    BnCtx ctx{BN_CTX_new()};
    Bn p = bnFromHex("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed");
    // d = -121665 / 121666 mod p
    Bn d = bnFromHex("52036cee2b6ffe738cc740797779e89800700a4d4141d8ab75eb4dca135978a3");
    // sqrt(-1) = 2^((p-1)/4) mod p
    Bn sqrtM1 = bnFromHex("2b8324804fc1df0b2b4d00993dfbd7a72f431806ad2fe478c4ee1b274a0ea0b0");
    // Must hold before any arithmetic, since the members are used without further null checks.
    // decodePoint() tests it on entry.
    bool ok() const { return ctx && p && d && sqrtM1; }

    bool mul(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) {
        return BN_mod_mul(r, a, b, p.get(), ctx.get()) == 1;
    }
    bool add(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) {
        return BN_mod_add(r, a, b, p.get(), ctx.get()) == 1;
    }
    bool sub(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) {
        return BN_mod_sub(r, a, b, p.get(), ctx.get()) == 1;
    }
};

// Affine coordinates. Either member may be null after a failed allocation, so users check before
// writing.
struct Point {
    Bn x = bn();
    Bn y = bn();
};

// Decodes a 32-byte little-endian encoding; refuses y >= p, points not on
// the curve, and the encoding of x = 0 with the sign bit set.
bool decodePoint(Field& f, ByteSpan encoding, Point& out) {
    if (encoding.size() != 32 || !f.ok() || !out.x || !out.y) return false;
    uint8_t be[32];
    // The encoding is little-endian and BN_bin2bn reads big-endian, so the bytes are reversed;
    // encoding[31] becomes be[0].
    for (int i = 0; i < 32; ++i)
        be[i] = encoding[31 - i];
    // The top bit of the last encoded byte is the parity of x, not part of y, and is cleared
    // before y is read.
    const bool sign = (be[0] & 0x80) != 0;
    be[0] &= 0x7f;
    if (!BN_bin2bn(be, 32, out.y.get())) return false;
    // Without this, y and y + p would be two encodings of one point wherever both fit in 255 bits.
    if (BN_cmp(out.y.get(), f.p.get()) >= 0) return false;

    Bn one = bn(), yy = bn(), u = bn(), v = bn(), t = bn(), x = bn(), e = bn(), vxx = bn();
    if (!one || !yy || !u || !v || !t || !x || !e || !vxx) return false;
    BN_one(one.get());
    // u = y^2 - 1, v = d y^2 + 1
    if (!f.mul(yy.get(), out.y.get(), out.y.get()) || !f.sub(u.get(), yy.get(), one.get()) ||
        !f.mul(v.get(), f.d.get(), yy.get()) || !f.add(v.get(), v.get(), one.get())) {
        return false;
    }
    // x = u v^3 (u v^7)^((p-5)/8), the candidate root of u / v without an inversion.
    Bn v3 = bn(), uv7 = bn();
    if (!v3 || !uv7) return false;
    // Builds v^3 as v * v * v, then v^7 as (v^3)^2 * v, and last multiplies by u.
    if (!f.mul(v3.get(), v.get(), v.get()) || !f.mul(v3.get(), v3.get(), v.get()) ||
        !f.mul(uv7.get(), v3.get(), v3.get()) || !f.mul(uv7.get(), uv7.get(), v.get()) ||
        !f.mul(uv7.get(), uv7.get(), u.get())) {
        return false;
    }
    // The exponent is exact: p ends in 0xed, which is 5 modulo 8, so p - 5 loses nothing in the
    // shift by three.
    if (!BN_copy(e.get(), f.p.get()) || !BN_sub_word(e.get(), 5) ||
        !BN_rshift(e.get(), e.get(), 3) ||
        BN_mod_exp(t.get(), uv7.get(), e.get(), f.p.get(), f.ctx.get()) != 1 ||
        !f.mul(x.get(), u.get(), v3.get()) || !f.mul(x.get(), x.get(), t.get())) {
        return false;
    }
    // Check v x^2 against +-u.
    if (!f.mul(vxx.get(), x.get(), x.get()) || !f.mul(vxx.get(), vxx.get(), v.get())) return false;
    // If v x^2 = u, x is already a root. If it equals -u, multiplying x by sqrt(-1) flips the sign
    // of x^2 and gives the root. With neither, u / v has no square root and no point has this y.
    if (BN_cmp(vxx.get(), u.get()) != 0) {
        Bn negU = bn();
        if (!negU || !f.sub(negU.get(), f.p.get(), u.get())) return false;
        if (BN_is_zero(u.get()) || BN_cmp(vxx.get(), negU.get()) != 0) return false;
        if (!f.mul(x.get(), x.get(), f.sqrtM1.get())) return false;
    }
    // Zero has no second root for the sign bit to select. For example, y = 1 gives u = 0 and x =
    // 0: the encoding is taken with the bit clear and refused with it set.
    if (BN_is_zero(x.get()) && sign) return false;
    // The roots are x and p - x, and as p is odd they differ in parity. x = 0 cannot get here with
    // a mismatch, so the result stays below p.
    if (BN_is_odd(x.get()) != sign) {
        if (!BN_sub(x.get(), f.p.get(), x.get())) return false;
    }
    // out.x is set last, but out.y was written early on; after a false return the contents of out
    // mean nothing.
    return BN_copy(out.x.get(), x.get()) != nullptr;
}

// Projective (X : Y : Z) doubling for a = -1 (dbl-2008-bbjlp); complete on
// this curve, and free of inversions.
struct Projective {
    // Stands for the affine point (X / Z, Y / Z), so one point has many representations and
    // coordinates must be compared relative to Z.
    Bn x = bn();
    Bn y = bn();
    Bn z = bn();
};

// Doubles r in place. The old coordinates are all read before the first is overwritten, but a
// failure midway can leave r half updated, so the caller must drop it.
bool doublePoint(Field& f, Projective& r) {
    Bn b = bn(), c = bn(), d = bn(), e = bn(), ff = bn(), h = bn(), j = bn();
    if (!b || !c || !d || !e || !ff || !h || !j) return false;
    // B = (X + Y)^2, C = X^2, D = Y^2, E = -C, F = E + D, H = Z^2, J = F - 2H
    if (!f.add(b.get(), r.x.get(), r.y.get()) || !f.mul(b.get(), b.get(), b.get()) ||
        !f.mul(c.get(), r.x.get(), r.x.get()) || !f.mul(d.get(), r.y.get(), r.y.get()) ||
        !f.sub(e.get(), f.p.get(), c.get()) || !f.add(ff.get(), e.get(), d.get()) ||
        !f.mul(h.get(), r.z.get(), r.z.get()) || !f.sub(j.get(), ff.get(), h.get()) ||
        !f.sub(j.get(), j.get(), h.get())) {
        return false;
    }
    // X3 = (B - C - D) J, Y3 = F (E - D), Z3 = F J
    if (!f.sub(b.get(), b.get(), c.get()) || !f.sub(b.get(), b.get(), d.get()) ||
        !f.mul(r.x.get(), b.get(), j.get()) || !f.sub(e.get(), e.get(), d.get()) ||
        !f.mul(r.y.get(), ff.get(), e.get()) || !f.mul(r.z.get(), ff.get(), j.get())) {
        return false;
    }
    return true;
}

// Regular means that eight times the point is not the identity. Invalid covers failed allocations
// as well as bad encodings.
enum class PointClass { Invalid, SmallOrder, Regular };

PointClass classify(ByteSpan encoding) {
    Field f;
    Point p;
    if (!decodePoint(f, encoding, p)) return PointClass::Invalid;
    Projective q;
    if (!q.x || !q.y || !q.z || !BN_copy(q.x.get(), p.x.get()) || !BN_copy(q.y.get(), p.y.get()) ||
        !BN_one(q.z.get())) {
        return PointClass::Invalid;
    }
    // Three doublings multiply by the cofactor 8, which takes exactly the points of order 1, 2, 4
    // or 8 to the identity. Starting from (0 : 1 : 1), one doubling gives F = 1 and J = -1, hence
    // (0 : -1 : -1). That is still the identity, which is why Y is compared with Z and not with 1.
    for (int i = 0; i < 3; ++i) {
        if (!doublePoint(f, q)) return PointClass::Invalid;
    }
    // The identity is (0 : Z : Z).
    const bool identity = BN_is_zero(q.x.get()) && BN_cmp(q.y.get(), q.z.get()) == 0;
    return identity ? PointClass::SmallOrder : PointClass::Regular;
}

// S < L, L = 2^252 + 27742317777372353535851937790883648493, little-endian.
bool scalarIsCanonical(ByteSpan s) {
    static const uint8_t kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                       0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
    // Compares from the most significant byte down, and the first difference decides. L with its
    // lowest byte changed from 0xed to 0xec matches down to i = 1 and is accepted at i = 0. Reads
    // 32 bytes, so the caller must have checked the length.
    for (int i = 31; i >= 0; --i) {
        if (s[i] < kOrder[i]) return true;
        if (s[i] > kOrder[i]) return false;
    }
    return false;  // equal to L
}

}  // namespace

// Tells whether the bytes decode to a curve point; small-order points pass too.
bool ed25519IsValidPoint(ByteSpan encoding) {
    Field f;
    Point p;
    return decodePoint(f, encoding, p);
}

// False also for bytes that decode to no point, so false alone does not make an encoding usable.
bool ed25519IsSmallOrder(ByteSpan encoding) {
    return classify(encoding) == PointClass::SmallOrder;
}

// The size checks come first because the split into R (first 32 bytes) and S (last 32) relies on
// them.
bool ed25519VerifyStrict(ByteSpan publicKey, ByteSpan message, ByteSpan signature) {
    if (publicKey.size() != kEd25519PublicSize || signature.size() != kEd25519SignatureSize) {
        return false;
    }
    // S and S + L satisfy the same equation, so without this bound one signature could be written
    // in more than one way. It is also the cheapest test, and so runs before the point arithmetic.
    if (!scalarIsCanonical(signature.subspan(32))) return false;
    if (classify(publicKey) != PointClass::Regular) return false;
    if (classify(signature.first(32)) != PointClass::Regular) return false;
    return ed25519Verify(publicKey, message, signature);
}

}  // namespace velmarin::crypto
