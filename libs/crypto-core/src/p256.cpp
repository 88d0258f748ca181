/*
 * Handles P-256 keys, ECDH and ECDSA signatures on top of OpenSSL. Public keys enter through
 * p256ParsePublic or p256ParseCompact, or are computed from a secret, and are then held in the
 * 65-byte form 0x04 | x | y. makeKey turns that form, with or without the secret, into the key
 * object used for agreement, signing and verifying. Signatures are converted between DER and a
 * fixed 64-byte r | s, with both numbers checked against the group order. Failures come back as an
 * empty optional, or as false when verifying.
 */
#include "crypto_core/p256.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <cstring>

#include "crypto_core/random.h"
#include "openssl_util.h"

namespace velmarin::crypto {

namespace {

struct GroupFree {
    void operator()(EC_GROUP* p) const noexcept { EC_GROUP_free(p); }
};
struct PointFree {
    void operator()(EC_POINT* p) const noexcept { EC_POINT_free(p); }
};
// Clears the number before freeing it, because a Bn here holds a private scalar.
struct BnFree {
    void operator()(BIGNUM* p) const noexcept { BN_clear_free(p); }
};
struct BnCtxFree {
    void operator()(BN_CTX* p) const noexcept { BN_CTX_free(p); }
};
struct ParamBldFree {
    void operator()(OSSL_PARAM_BLD* p) const noexcept { OSSL_PARAM_BLD_free(p); }
};
struct ParamFree {
    void operator()(OSSL_PARAM* p) const noexcept { OSSL_PARAM_free(p); }
};
using Group = std::unique_ptr<EC_GROUP, GroupFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;

// The group order n, big-endian.
constexpr uint8_t kOrder[32] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff,
                                0xff, 0xff, 0xff, 0xff, 0xff, 0xbc, 0xe6, 0xfa, 0xad, 0xa7, 0x17,
                                0x9e, 0x84, 0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25, 0x51};

Group newGroup() {
    return Group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
}

// True when the 32-byte big-endian value lies in 1..n-1.
bool scalarInRange(const uint8_t* be32) {
    bool nonZero = false;
    for (int i = 0; i < 32; ++i)
        nonZero |= be32[i] != 0;
    if (!nonZero) return false;
    // Both values are big-endian and equally long, so byte order is numeric order. n itself
    // compares equal and is refused, while n - 1 passes.
    return std::memcmp(be32, kOrder, 32) < 0;
}

bool pointToUncompressed(const EC_GROUP* group, const EC_POINT* point, P256Public& out,
                         BN_CTX* ctx) {
    // OpenSSL returns the number of bytes written, or 0 on failure, so one comparison covers both
    // an error and a point that does not fill 65 bytes, such as infinity.
    return EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(),
                              ctx) == out.size();
}

// Builds a key pair when secret is given and a public key when it is empty. It does not compare
// the two halves, so callers derive publicKey from the same secret first. The result is null on
// failure.
detail::Pkey makeKey(ByteSpan secret, const P256Public& publicKey) {
    std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(OSSL_PARAM_BLD_new());
    if (!bld) return nullptr;
    Bn priv;
    if (!secret.empty()) {
        // Uses OpenSSL's secure heap when the process has set one up, and ordinary memory
        // otherwise.
        priv.reset(BN_secure_new());
        if (!priv || !BN_bin2bn(secret.data(), static_cast<int>(secret.size()), priv.get())) {
            return nullptr;
        }
    }
    if (OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) !=
            1 ||
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, publicKey.data(),
                                         publicKey.size()) != 1 ||
        (priv && OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv.get()) != 1)) {
        return nullptr;
    }
    // The builder refers to the pushed number and key bytes until this call copies them, so priv
    // and publicKey must live at least this long.
    std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
    detail::PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, priv ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                          params.get()) != 1) {
        return nullptr;
    }
    // fromdata hands over a new key through a raw pointer; from here the wrapper owns it.
    return detail::Pkey(key);
}

}  // namespace

std::optional<P256Public> p256ParsePublic(ByteSpan sec1) {
    if (sec1.empty()) return std::nullopt;
    const uint8_t tag = sec1[0];
    // OpenSSL would also take the hybrid forms 0x06/0x07; only these are ours.
    const bool shapeOk = (tag == 0x04 && sec1.size() == kP256UncompressedSize) ||
                         ((tag == 0x02 || tag == 0x03) && sec1.size() == kP256CompressedSize);
    if (!shapeOk) return std::nullopt;
    Group group = newGroup();
    BnCtx ctx(BN_CTX_new());
    if (!group || !ctx) return std::nullopt;
    Point point(EC_POINT_new(group.get()));
    // A compressed input carries only x and the parity of y, so decoding computes y and fails when
    // x has no point on the curve. p256Ecdh relies on these checks before it combines a secret
    // with a peer's point.
    if (!point ||
        EC_POINT_oct2point(group.get(), point.get(), sec1.data(), sec1.size(), ctx.get()) != 1 ||
        EC_POINT_is_at_infinity(group.get(), point.get()) ||
        EC_POINT_is_on_curve(group.get(), point.get(), ctx.get()) != 1) {
        return std::nullopt;
    }
    P256Public out{};
    if (!pointToUncompressed(group.get(), point.get(), out, ctx.get())) return std::nullopt;
    return out;
}

// Reads a 33-byte form, 0x05 | x, that does not say which of the two possible y values is meant.
// The rule is to take the smaller one: the even y is recovered first and kept if it is in the
// lower half, otherwise the odd one is used.
std::optional<P256Public> p256ParseCompact(ByteSpan compact) {
    if (compact.size() != kP256CompressedSize || compact[0] != 0x05) return std::nullopt;
    uint8_t even[kP256CompressedSize];
    std::memcpy(even, compact.data(), compact.size());
    even[0] = 0x02;
    auto point = p256ParsePublic(ByteSpan(even, sizeof(even)));
    if (!point) return std::nullopt;
    // y is even here; p - y is odd. Keep y when y <= p - y, i.e. y <= (p-1)/2.
    static const uint8_t kHalfP[32] = {0x7f, 0xff, 0xff, 0xff, 0x80, 0x00, 0x00, 0x00,
                                       0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                       0x00, 0x00, 0x00, 0x00, 0x7f, 0xff, 0xff, 0xff,
                                       0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    // y starts at offset 33, after the tag and x. An even y of p - 1 would be above the half, so
    // the second parse would select p - y = 1. The two are never equal, because p is odd.
    if (std::memcmp(point->data() + 33, kHalfP, 32) <= 0) return point;
    even[0] = 0x03;
    return p256ParsePublic(ByteSpan(even, sizeof(even)));
}

std::array<uint8_t, kP256CompressedSize> p256Compress(const P256Public& publicKey) {
    std::array<uint8_t, kP256CompressedSize> out{};
    // The last byte of y gives its parity: a y ending in 0x51 is odd and gets 0x03. The input is
    // taken to be a valid uncompressed point and is not checked again.
    out[0] = (publicKey[64] & 1) ? 0x03 : 0x02;
    std::memcpy(out.data() + 1, publicKey.data() + 1, 32);
    return out;
}

std::optional<P256Public> p256PublicFromSecret(ByteSpan secret) {
    // Zero would give the point at infinity, and a value of n or more would repeat the public key
    // of a smaller scalar, so neither counts as a secret.
    if (secret.size() != kP256ScalarSize || !scalarInRange(secret.data())) return std::nullopt;
    Group group = newGroup();
    BnCtx ctx(BN_CTX_new());
    Bn scalar(BN_secure_new());
    if (!group || !ctx || !scalar || !BN_bin2bn(secret.data(), 32, scalar.get())) {
        return std::nullopt;
    }
    Point point(EC_POINT_new(group.get()));
    P256Public out{};
    if (!point ||
        EC_POINT_mul(group.get(), point.get(), scalar.get(), nullptr, nullptr, ctx.get()) != 1 ||
        !pointToUncompressed(group.get(), point.get(), out, ctx.get())) {
        return std::nullopt;
    }
    return out;
}

std::optional<P256KeyPair> p256Generate() {
    // An out-of-range draw is thrown away rather than reduced modulo n, which keeps the accepted
    // secrets uniform. The bound of 16 keeps a broken random source from looping forever.
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto secret = randomSecret(kP256ScalarSize);
        if (!secret) return std::nullopt;
        if (!scalarInRange(secret->data())) continue;  // about 2^-32 likely
        auto publicKey = p256PublicFromSecret(*secret);
        if (!publicKey) return std::nullopt;
        return P256KeyPair{std::move(*secret), *publicKey};
    }
    return std::nullopt;
}

std::optional<SecureBytes> p256Ecdh(ByteSpan secret, ByteSpan peerPublic) {
    // Also checks the length and range of the secret, so makeKey receives a usable pair.
    auto ownPublic = p256PublicFromSecret(secret);
    auto peer = p256ParsePublic(peerPublic);
    if (!ownPublic || !peer) return std::nullopt;
    detail::Pkey own = makeKey(secret, *ownPublic);
    detail::Pkey other = makeKey({}, *peer);
    if (!own || !other) return std::nullopt;
    detail::PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer(ctx.get(), other.get()) != 1) {
        return std::nullopt;
    }
    SecureBytes shared(32);
    size_t len = shared.size();
    // The result is the raw x coordinate of the shared point, not yet passed through a key
    // derivation function. len carries the capacity in and the size out.
    if (EVP_PKEY_derive(ctx.get(), shared.data(), &len) != 1 || len != 32) return std::nullopt;
    return shared;
}

namespace {

// Reads one DER INTEGER holding a positive value of at most 32 bytes in its
// minimal encoding; writes it left-padded to 32 bytes.
bool readInteger(ByteSpan der, size_t& pos, uint8_t* out32) {
    // Tag and length byte must both be present before either is read. pos may already have moved
    // when a later check fails, so callers must give up on false.
    if (pos + 2 > der.size() || der[pos] != 0x02) return false;
    const size_t len = der[pos + 1];
    pos += 2;
    // 33 allows for 32 digits plus the zero byte that keeps a number with its top bit set
    // positive.
    if (len == 0 || len > 33 || len >= 0x80 || pos + len > der.size()) return false;
    const uint8_t* v = der.data() + pos;
    if (v[0] & 0x80) return false;                                // negative
    if (len > 1 && v[0] == 0x00 && !(v[1] & 0x80)) return false;  // not minimal
    const uint8_t* digits = v;
    size_t n = len;
    // Drops the sign byte, so 00 80 leaves the single digit 80. A lone 00 is kept and read as
    // zero, which p256DerToRaw then refuses through scalarInRange.
    if (digits[0] == 0x00 && n > 1) {
        ++digits;
        --n;
    }
    // Catches 33 bytes without a leading zero; otherwise 32 - n below would wrap around.
    if (n > 32) return false;
    std::memset(out32, 0, 32);
    std::memcpy(out32 + (32 - n), digits, n);
    pos += len;
    return true;
}

// Writes the shortest DER form of a 32-byte number. For the value 0x80, start stops at 31 and a
// zero byte is added, giving 02 02 00 80. Stopping at 31 leaves at least one digit.
void appendInteger(const uint8_t* be32, std::vector<uint8_t>& out) {
    size_t start = 0;
    while (start < 31 && be32[start] == 0)
        ++start;
    const bool pad = (be32[start] & 0x80) != 0;
    out.push_back(0x02);
    out.push_back(static_cast<uint8_t>(32 - start + (pad ? 1 : 0)));
    if (pad) out.push_back(0x00);
    out.insert(out.end(), be32 + start, be32 + 32);
}

}  // namespace

std::optional<std::array<uint8_t, 64>> p256DerToRaw(ByteSpan der) {
    // SEQUENCE with a short-form length (a P-256 signature is at most 72 bytes).
    if (der.size() < 8 || der[0] != 0x30 || der[1] >= 0x80 || size_t(der[1]) + 2 != der.size()) {
        return std::nullopt;
    }
    std::array<uint8_t, 64> raw{};
    size_t pos = 2;
    // pos carries the second read on from the end of the first, and must finish at the end of the
    // input so that no extra bytes hide inside the sequence.
    if (!readInteger(der, pos, raw.data()) || !readInteger(der, pos, raw.data() + 32) ||
        pos != der.size()) {
        return std::nullopt;
    }
    if (!scalarInRange(raw.data()) || !scalarInRange(raw.data() + 32)) return std::nullopt;
    return raw;
}

std::optional<std::vector<uint8_t>> p256RawToDer(ByteSpan raw) {
    if (raw.size() != 64 || !scalarInRange(raw.data()) || !scalarInRange(raw.data() + 32)) {
        return std::nullopt;
    }
    std::vector<uint8_t> body;
    appendInteger(raw.data(), body);
    appendInteger(raw.data() + 32, body);
    // Each integer takes at most 35 bytes, so body is at most 70 and its length fits in one byte.
    std::vector<uint8_t> out{0x30, static_cast<uint8_t>(body.size())};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The message is hashed with SHA-256 here, so callers pass the message itself and not a digest.
std::optional<std::vector<uint8_t>> p256SignDer(ByteSpan secret, ByteSpan message) {
    auto publicKey = p256PublicFromSecret(secret);
    if (!publicKey) return std::nullopt;
    detail::Pkey key = makeKey(secret, *publicKey);
    detail::MdCtx ctx(EVP_MD_CTX_new());
    if (!key || !ctx ||
        EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        (!message.empty() &&
         EVP_DigestSignUpdate(ctx.get(), message.data(), message.size()) != 1)) {
        return std::nullopt;
    }
    size_t len = 0;
    // The first call reports the largest possible size. The second returns the real one, which
    // varies with r and s, hence the resize.
    if (EVP_DigestSignFinal(ctx.get(), nullptr, &len) != 1) return std::nullopt;
    std::vector<uint8_t> sig(len);
    if (EVP_DigestSignFinal(ctx.get(), sig.data(), &len) != 1) return std::nullopt;
    sig.resize(len);
    return sig;
}

bool p256VerifyDer(ByteSpan publicKey, ByteSpan message, ByteSpan derSignature) {
    auto raw = p256DerToRaw(derSignature);
    auto point = p256ParsePublic(publicKey);
    if (!raw || !point) return false;
    // Hand OpenSSL our own canonical re-encoding of what we accepted.
    auto der = p256RawToDer(*raw);
    detail::Pkey key = makeKey({}, *point);
    detail::MdCtx ctx(EVP_MD_CTX_new());
    if (!der || !key || !ctx ||
        EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        (!message.empty() &&
         EVP_DigestVerifyUpdate(ctx.get(), message.data(), message.size()) != 1)) {
        return false;
    }
    // Only 1 means a match; a mismatch gives 0 and an error may be negative, so testing for
    // nonzero would be wrong.
    return EVP_DigestVerifyFinal(ctx.get(), der->data(), der->size()) == 1;
}

}  // namespace velmarin::crypto
