// HPKE, XChaCha20-Poly1305, P-256 and strict Ed25519 for this library.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <cstring>
#include <memory>

#include "crypto.h"
#include "error.h"

namespace velmarin::shell::crypto {
namespace {

// c must lie between 1 and 31, since 0 would shift by 32, which is undefined for a 32-bit value.
// The callers use 16, 12, 8 and 7.
uint32_t rotl(uint32_t v, int c) { return (v << c) | (v >> (32 - c)); }

// The ChaCha quarter round, done in place on four words of the state. Every step reads what the
// one before it wrote, so the lines cannot be reordered.
void quarter(uint32_t* x, int a, int b, int c, int d) {
    x[a] += x[b];
    x[d] = rotl(x[d] ^ x[a], 16);
    x[c] += x[d];
    x[b] = rotl(x[b] ^ x[c], 12);
    x[a] += x[b];
    x[d] = rotl(x[d] ^ x[a], 8);
    x[c] += x[d];
    x[b] = rotl(x[b] ^ x[c], 7);
}

// Reads little-endian, as ChaCha requires, so the bytes 01 02 03 04 give 0x04030201. The getU32
// helper reads the opposite order and must not replace it.
uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void put32le(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Derives the subkey and the 12-byte nonce of XChaCha20 from a 24-byte nonce.
void xchachaSubkey(const uint8_t key[32], const uint8_t nonce[24], uint8_t sub[32],
                   uint8_t n12[12]) {
    // The 24-byte nonce is split: bytes 0 to 15 go into the subkey, and bytes 16 to 23 fill the
    // short nonce after four zero bytes. All 24 bytes therefore affect the result.
    hchacha20(key, nonce, sub);
    std::memset(n12, 0, 4);
    std::memcpy(n12 + 4, nonce + 16, 8);
}

// HKDF-SHA256 pieces for HPKE's labeled functions.
void extract(const Bytes& salt, const Bytes& ikm, uint8_t prk[32]) {
    // HKDF-Extract keys the HMAC with the salt and uses the input key material as the message.
    // HMAC pads short keys with zeros, so an empty salt acts like 32 zero bytes.
    hmacSha256(salt.data(), salt.size(), {{ikm.data(), ikm.size()}}, prk);
}

Bytes expand(const uint8_t prk[32], const Bytes& info, size_t len) {
    Bytes out;
    uint8_t t[32];
    size_t tlen = 0;
    for (uint8_t i = 1; out.size() < len; ++i) {
        hmacSha256(prk, 32, {{t, tlen}, {info.data(), info.size()}, {&i, 1}}, t);
        tlen = 32;
        out.insert(out.end(), t, t + 32);
    }
    out.resize(len);
    wipe(t, sizeof t);
    return out;
}

// The suite identifiers are mixed into the labeled calls: this one for the KEM steps, the next for
// the key schedule. They are part of the HPKE wire contract, so changing a byte breaks agreement
// with other implementations.
const Bytes kKemSuite = {'K', 'E', 'M', 0x00, 0x20};
const Bytes kHpkeSuite = {'H', 'P', 'K', 'E', 0x00, 0x20, 0x00, 0x01, 0x00, 0x03};

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

Bytes str(std::string_view s) { return Bytes(s.begin(), s.end()); }

void labeledExtract(const Bytes& suite, const Bytes& salt, std::string_view label, const Bytes& ikm,
                    uint8_t prk[32]) {
    // The concatenation contains the input key material, hence a buffer that wipes itself. The
    // label keeps outputs apart: the same material under two labels gives unrelated keys.
    SecretBytes labeled(cat({str("HPKE-v1"), suite, str(label), ikm}));
    extract(salt, labeled.v, prk);
}

Bytes labeledExpand(const Bytes& suite, const uint8_t prk[32], std::string_view label,
                    const Bytes& info, size_t len) {
    // The info starts with the output length as two big-endian bytes, 00 20 for 32 and 00 0c for
    // 12, so len must stay below 65536.
    Bytes lab = cat({Bytes{static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)},
                     str("HPKE-v1"), suite, str(label), info});
    return expand(prk, lab, len);
}

// ExtractAndExpand of DHKEM(X25519, HKDF-SHA256).
Bytes kemShared(const uint8_t dh[32], const Bytes& kemContext) {
    uint8_t prk[32];
    // The raw exchange output is only input material here. The public keys enter later through
    // kemContext, which ties the shared secret to both of them.
    labeledExtract(kKemSuite, {}, "eae_prk", Bytes(dh, dh + 32), prk);
    Bytes s = labeledExpand(kKemSuite, prk, "shared_secret", kemContext, 32);
    wipe(prk, 32);
    return s;
}

// Base-mode key schedule: key (32) and base nonce (12).
void keySchedule(const Bytes& shared, const Bytes& info, uint8_t key[32], uint8_t nonce[12]) {
    uint8_t pskIdHash[32], infoHash[32], secret[32];
    labeledExtract(kHpkeSuite, {}, "psk_id_hash", {}, pskIdHash);
    labeledExtract(kHpkeSuite, {}, "info_hash", info, infoHash);
    // 65 bytes: the mode byte, 00 for base mode, then the two 32-byte hashes. The same context
    // goes into both the key and the nonce expansion.
    Bytes ctx = cat({Bytes{0x00}, Bytes(pskIdHash, pskIdHash + 32), Bytes(infoHash, infoHash + 32)});
    // Here the shared secret is the salt and the input material is empty, because base mode has no
    // pre-shared key. Swapping the two would give a different key.
    labeledExtract(kHpkeSuite, shared, "secret", {}, secret);
    Bytes k = labeledExpand(kHpkeSuite, secret, "key", ctx, 32);
    Bytes n = labeledExpand(kHpkeSuite, secret, "base_nonce", ctx, 12);
    std::memcpy(key, k.data(), 32);
    std::memcpy(nonce, n.data(), 12);
    // k is an ordinary vector that does not wipe itself, so the key copy is cleared by hand.
    wipe(k.data(), k.size());
    wipe(secret, 32);
}

// --- P-256 ---

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PctxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};

bool p256Shape(const Bytes& point) {
    // Each size is compared before point[0] is read, so an empty vector is refused without being
    // indexed.
    return (point.size() == 33 && (point[0] == 0x02 || point[0] == 0x03)) ||
           (point.size() == 65 && point[0] == 0x04);
}

// Checks the point through the EC functions first, then builds an EVP key from the same bytes.
// Null covers both a bad point and a failed OpenSSL call, so callers cannot tell them apart.
std::unique_ptr<EVP_PKEY, PkeyFree> p256Key(const Bytes& point) {
    if (!p256Shape(point)) {
        return nullptr;
    }
    std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(
        EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1), EC_GROUP_free);
    std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> pt(EC_POINT_new(group.get()),
                                                            EC_POINT_free);
    // The null tests must stay first, since the later calls use both objects. For a compressed
    // point, decoding also solves for y and fails when x has no matching point on the curve.
    if (!group || !pt ||
        EC_POINT_oct2point(group.get(), pt.get(), point.data(), point.size(), nullptr) != 1 ||
        EC_POINT_is_at_infinity(group.get(), pt.get()) ||
        EC_POINT_is_on_curve(group.get(), pt.get(), nullptr) != 1) {
        return nullptr;
    }
    // The parameters hold pointers into point, not copies, so point has to stay alive until the
    // key is made. The casts only satisfy the non-const signatures.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME,
                                         const_cast<char*>("prime256v1"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                          const_cast<uint8_t*>(point.data()), point.size()),
        OSSL_PARAM_construct_end()};
    std::unique_ptr<EVP_PKEY_CTX, PctxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1) {
        return nullptr;
    }
    return std::unique_ptr<EVP_PKEY, PkeyFree>(key);
}

// --- Ed25519 point decoding over GF(2^255 - 19) ---

struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn() {
    BIGNUM* b = BN_new();
    // Throwing here means that callers can use every Bn without testing it for null.
    if (b == nullptr) {
        throw InternalFault("bignum");
    }
    return Bn(b);
}

// The eight points of small order, canonically encoded.
constexpr uint8_t kSmallOrder[8][32] = {
    {0x01},
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0x00},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
     0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
     0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0xfa},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
     0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
     0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x85},
};

// The group order L, little-endian.
constexpr uint8_t kEdOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                  0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// RFC 8032 section 5.1.3 decoding: y below p and x^2 = (y^2 - 1)/(d y^2 + 1)
// a square, with x = 0 only for sign bit 0.
bool edDecodes(const uint8_t enc[32]) {
    uint8_t be[32];
    for (int i = 0; i < 32; ++i) {
        // The encoding is little-endian and BN_bin2bn expects big-endian, so the bytes are
        // reversed. enc[31], whose top bit is the sign of x, lands in be[0].
        be[i] = enc[31 - i];
    }
    const bool sign = be[0] & 0x80;
    // The sign bit has to be cleared before y is read, or y would come out 2^255 too large.
    be[0] &= 0x7f;
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
    Bn p = bn(), y = bn(), d = bn(), u = bn(), v = bn(), t = bn(), e = bn(), one = bn();
    if (!ctx) {
        throw InternalFault("bignum");
    }
    BN_set_word(p.get(), 1);
    BN_lshift(p.get(), p.get(), 255);
    BN_sub_word(p.get(), 19);
    BN_bin2bn(be, 32, y.get());
    // A value from p up to 2^255 - 1 would be a second spelling of a small y: p itself would mean
    // 0. Refusing these leaves one encoding per point, which the byte comparison in smallOrder
    // relies on.
    if (BN_cmp(y.get(), p.get()) >= 0) {
        return false;
    }
    // d = -121665 / 121666 mod p
    BN_set_word(t.get(), 121666);
    // t becomes 1/121666, the product below gives 121665/121666, and p minus that is its negative,
    // still within range because the product is not zero.
    BN_mod_inverse(t.get(), t.get(), p.get(), ctx.get());
    BN_set_word(d.get(), 121665);
    BN_mod_mul(d.get(), d.get(), t.get(), p.get(), ctx.get());
    BN_sub(d.get(), p.get(), d.get());
    BN_one(one.get());
    BN_mod_sqr(t.get(), y.get(), p.get(), ctx.get());
    // With t = y^2, this and the next two lines build u = y^2 - 1 and v = d y^2 + 1.
    BN_mod_sub(u.get(), t.get(), one.get(), p.get(), ctx.get());
    BN_mod_mul(v.get(), d.get(), t.get(), p.get(), ctx.get());
    BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get());
    // v is never zero for this curve, because -1/d is not a square mod p, so the inverse exists.
    BN_mod_inverse(v.get(), v.get(), p.get(), ctx.get());
    BN_mod_mul(t.get(), u.get(), v.get(), p.get(), ctx.get());  // x^2
    // This happens for y = 1 and y = p - 1, where u is zero. Zero has no negative, so a set sign
    // bit would be a second encoding. It must be handled before the power test, which gives 0 for
    // it, not 1.
    if (BN_is_zero(t.get())) {
        return !sign;
    }
    // Euler's criterion: with e = (p - 1)/2, raising to e gives 1 for a nonzero square and p - 1
    // otherwise. This shows that an x exists without computing it.
    BN_sub(e.get(), p.get(), one.get());
    BN_rshift1(e.get(), e.get());
    BN_mod_exp(t.get(), t.get(), e.get(), p.get(), ctx.get());
    return BN_is_one(t.get());
}

// Compares whole encodings, sign bit included, against a table of canonical forms, so it is
// meaningful only for input that edDecodes has accepted.
bool smallOrder(const uint8_t enc[32]) {
    for (const auto& s : kSmallOrder) {
        if (std::memcmp(s, enc, 32) == 0) {
            return true;
        }
    }
    return false;
}

bool scalarCanonical(const uint8_t s[32]) {
    // Both numbers are little-endian, so the scan starts at the most significant byte, and the
    // first difference decides. A top byte of 0x0f is below 0x10 and passes at once, while 0x11
    // fails at once.
    for (int i = 31; i >= 0; --i) {
        if (s[i] != kEdOrder[i]) {
            return s[i] < kEdOrder[i];
        }
    }
    return false;  // equal to L
}

}  // namespace

void hchacha20(const uint8_t key[32], const uint8_t nonce[16], uint8_t out[32]) {
    uint32_t x[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    for (int i = 0; i < 8; ++i) {
        // The state is the constants in words 0 to 3, the key in 4 to 11 and the nonce in 12 to
        // 15, all read as little-endian.
        x[4 + i] = le32(key + 4 * i);
    }
    for (int i = 0; i < 4; ++i) {
        x[12 + i] = le32(nonce + 4 * i);
    }
    // Each pass does four column rounds and then four diagonal ones, so ten passes make the 20
    // rounds of ChaCha20.
    for (int r = 0; r < 10; ++r) {
        quarter(x, 0, 4, 8, 12);
        quarter(x, 1, 5, 9, 13);
        quarter(x, 2, 6, 10, 14);
        quarter(x, 3, 7, 11, 15);
        quarter(x, 0, 5, 10, 15);
        quarter(x, 1, 6, 11, 12);
        quarter(x, 2, 7, 8, 13);
        quarter(x, 3, 4, 9, 14);
    }
    // Only the first and last rows are output, without adding the starting state back as the
    // ChaCha20 block function does. Adding it would give a different subkey.
    for (int i = 0; i < 4; ++i) {
        put32le(out + 4 * i, x[i]);
        put32le(out + 16 + 4 * i, x[12 + i]);
    }
    // The final state contains the subkey, so it is not left on the stack.
    wipe(x, sizeof x);
}

bool xchachaSeal(const uint8_t key[32], const uint8_t nonce[24], const uint8_t* ad, size_t adLen,
                 const uint8_t* pt, size_t ptLen, uint8_t* out) {
    Key32 sub;
    uint8_t n12[12];
    xchachaSubkey(key, nonce, sub.data(), n12);
    // A failure leaves as an exception from chachaSeal, so a normal return is always true. The
    // subkey is wiped in both cases by the Key32 destructor.
    chachaSeal(sub.data(), n12, ad, adLen, pt, ptLen, out);
    return true;
}

bool xchachaOpen(const uint8_t key[32], const uint8_t nonce[24], const uint8_t* ad, size_t adLen,
                 const uint8_t* ct, size_t ctLen, uint8_t* out) {
    Key32 sub;
    uint8_t n12[12];
    xchachaSubkey(key, nonce, sub.data(), n12);
    // The check for input shorter than a tag is left to chachaOpen, which returns false for it.
    return chachaOpen(sub.data(), n12, ad, adLen, ct, ctLen, out);
}

void hpkeDeriveKeyPair(const uint8_t ikm[32], uint8_t secret[32], uint8_t pub[32]) {
    uint8_t prk[32];
    labeledExtract(kKemSuite, {}, "dkp_prk", Bytes(ikm, ikm + 32), prk);
    Bytes sk = labeledExpand(kKemSuite, prk, "sk", {}, 32);
    std::memcpy(secret, sk.data(), 32);
    wipe(sk.data(), sk.size());
    wipe(prk, 32);
    x25519Public(secret, pub);
}

bool hpkeSeal(const uint8_t recipient[32], const Bytes& info, const Bytes& aad, const Bytes& pt,
              const uint8_t ikmE[32], Bytes& enc, Bytes& ct) {
    Key32 skE;
    uint8_t pkE[32];
    hpkeDeriveKeyPair(ikmE, skE.data(), pkE);
    Key32 dh;
    if (!x25519(skE.data(), recipient, dh.data())) {
        return false;  // an all-zero exchange: a small-order recipient key
    }
    // Sender key first, recipient key second. hpkeOpen builds the same 64 bytes from enc and its
    // own public key, and a different order on either side would make opening fail.
    Bytes ctx = cat({Bytes(pkE, pkE + 32), Bytes(recipient, recipient + 32)});
    SecretBytes shared(kemShared(dh.data(), ctx));
    Key32 key;
    uint8_t nonce[12];
    keySchedule(shared.v, info, key.data(), nonce);
    enc.assign(pkE, pkE + 32);
    // ct must already have its full size, since chachaSeal writes through the raw pointer. It also
    // must not be the same vector as pt, whose contents this assignment would overwrite.
    ct.assign(pt.size() + 16, 0);
    chachaSeal(key.data(), nonce, aad.data(), aad.size(), pt.data(), pt.size(), ct.data());
    return true;
}

std::optional<Bytes> hpkeOpen(const uint8_t secret[32], const Bytes& enc, const Bytes& info,
                              const Bytes& aad, const Bytes& ct) {
    if (enc.size() != 32 || ct.size() < 16) {
        return std::nullopt;
    }
    Key32 dh;
    if (!x25519(secret, enc.data(), dh.data())) {
        return std::nullopt;
    }
    uint8_t pkR[32];
    // The recipient's public key is recomputed from the secret, so the caller cannot supply one
    // that does not match.
    x25519Public(secret, pkR);
    Bytes ctx = cat({enc, Bytes(pkR, pkR + 32)});
    SecretBytes shared(kemShared(dh.data(), ctx));
    Key32 key;
    uint8_t nonce[12];
    keySchedule(shared.v, info, key.data(), nonce);
    Bytes pt(ct.size() - 16);
    if (!chachaOpen(key.data(), nonce, aad.data(), aad.size(), ct.data(), ct.size(), pt.data())) {
        return std::nullopt;
    }
    return pt;
}

bool p256PointValid(const Bytes& point) { return p256Key(point) != nullptr; }

bool ecdsaP256Verify(const Bytes& point, const uint8_t* msg, size_t msgLen, const uint8_t r[32],
                     const uint8_t s[32]) {
    auto key = p256Key(point);
    if (!key) {
        return false;
    }
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(ECDSA_SIG_new(), ECDSA_SIG_free);
    BIGNUM* br = BN_bin2bn(r, 32, nullptr);
    BIGNUM* bs = BN_bin2bn(s, 32, nullptr);
    // On success sig takes ownership of br and bs, so they are freed by hand only in this branch.
    // BN_free accepts null, which covers the case where just one was made.
    if (!sig || !br || !bs || ECDSA_SIG_set0(sig.get(), br, bs) != 1) {
        BN_free(br);
        BN_free(bs);
        throw InternalFault("ecdsa signature");
    }
    unsigned char* der = nullptr;
    // A null der makes OpenSSL allocate the buffer, which then belongs to this function and is
    // released with OPENSSL_free once the check is done.
    int derLen = i2d_ECDSA_SIG(sig.get(), &der);
    if (derLen <= 0) {
        throw InternalFault("ecdsa signature");
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The result is stored instead of returned directly so that der can be freed first. A set-up
    // failure and a wrong signature both end as false.
    bool ok = md && EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
              EVP_DigestVerify(md.get(), der, static_cast<size_t>(derLen), msg, msgLen) == 1;
    OPENSSL_free(der);
    return ok;
}

bool ed25519KeyValid(const uint8_t pub[32]) { return edDecodes(pub); }

bool ed25519VerifyStrict(const uint8_t pub[32], const uint8_t* msg, size_t msgLen,
                         const uint8_t sig[64]) {
    // sig starts with the 32-byte point R, followed by the scalar S at offset 32. Each point is
    // decoded before its small-order lookup, because the lookup knows canonical encodings only.
    if (!edDecodes(pub) || smallOrder(pub) || !edDecodes(sig) || smallOrder(sig) ||
        !scalarCanonical(sig + 32)) {
        return false;
    }
    std::unique_ptr<EVP_PKEY, PkeyFree> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub, 32));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // No digest is named because Ed25519 hashes the message itself, and the whole message is
    // passed in a single call.
    return key && md && EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(md.get(), sig, 64, msg, msgLen) == 1;
}

}  // namespace velmarin::shell::crypto
