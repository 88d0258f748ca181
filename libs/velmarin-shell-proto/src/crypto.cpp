#include "crypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>

#include <memory>

#include "crypto_core/random.h"
#include "error.h"

namespace velmarin::shell::crypto {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PctxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdctxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct CctxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct MacFree {
    void operator()(EVP_MAC* p) const { EVP_MAC_free(p); }
};
struct MacCtxFree {
    void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

void check(bool ok) {
    if (!ok) {
        throw InternalFault("libcrypto");
    }
}

void digest(const char* name, std::initializer_list<Span> parts, uint8_t out[32]) {
    std::unique_ptr<EVP_MD_CTX, MdctxFree> ctx(EVP_MD_CTX_new());
    check(ctx != nullptr);
    const EVP_MD* md = name[0] == 'B' ? EVP_blake2s256() : EVP_sha256();
    check(EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1);
    for (const auto& s : parts) {
        check(EVP_DigestUpdate(ctx.get(), s.p, s.n) == 1);
    }
    unsigned len = 0;
    check(EVP_DigestFinal_ex(ctx.get(), out, &len) == 1 && len == 32);
}

void hmac(const char* md, const uint8_t* key, size_t keyLen, std::initializer_list<Span> parts,
          uint8_t out[32]) {
    std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    check(mac != nullptr);
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(mac.get()));
    check(ctx != nullptr);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(md), 0),
        OSSL_PARAM_construct_end()};
    static const uint8_t empty = 0;
    check(EVP_MAC_init(ctx.get(), keyLen ? key : &empty, keyLen, params) == 1);
    for (const auto& s : parts) {
        check(EVP_MAC_update(ctx.get(), s.p, s.n) == 1);
    }
    size_t len = 0;
    check(EVP_MAC_final(ctx.get(), out, &len, 32) == 1 && len == 32);
}

Pkey x25519Key(const uint8_t* raw, bool isPrivate) {
    EVP_PKEY* p = isPrivate ? EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, raw, 32)
                            : EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, raw, 32);
    check(p != nullptr);
    return Pkey(p);
}

bool chachaRun(bool enc, const uint8_t key[32], const uint8_t nonce[12], const uint8_t* ad,
               size_t adLen, const uint8_t* in, size_t inLen, uint8_t* out, uint8_t tag[16]) {
    std::unique_ptr<EVP_CIPHER_CTX, CctxFree> ctx(EVP_CIPHER_CTX_new());
    check(ctx != nullptr);
    check(EVP_CipherInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key, nonce, enc ? 1 : 0) ==
          1);
    int len = 0;
    if (adLen > 0) {
        check(EVP_CipherUpdate(ctx.get(), nullptr, &len, ad, static_cast<int>(adLen)) == 1);
    }
    if (inLen > 0) {
        check(EVP_CipherUpdate(ctx.get(), out, &len, in, static_cast<int>(inLen)) == 1);
    }
    if (!enc) {
        check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, 16, tag) == 1);
    }
    uint8_t scratch[16];
    if (EVP_CipherFinal_ex(ctx.get(), scratch, &len) != 1) {
        return false;
    }
    if (enc) {
        check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, 16, tag) == 1);
    }
    return true;
}

}  // namespace

void osRandom(uint8_t* out, size_t n) {
    if (!velmarin::crypto::randomBytes(out, n)) {
        throw InternalFault("random source");
    }
}

void x25519Public(const uint8_t secret[32], uint8_t pub[32]) {
    Pkey k = x25519Key(secret, true);
    size_t len = 32;
    check(EVP_PKEY_get_raw_public_key(k.get(), pub, &len) == 1 && len == 32);
}

bool x25519(const uint8_t secret[32], const uint8_t peer[32], uint8_t out[32]) {
    Pkey k = x25519Key(secret, true);
    Pkey p = x25519Key(peer, false);
    std::unique_ptr<EVP_PKEY_CTX, PctxFree> ctx(EVP_PKEY_CTX_new(k.get(), nullptr));
    check(ctx != nullptr);
    size_t len = 32;
    if (EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), p.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), out, &len) != 1 || len != 32) {
        wipe(out, 32);
        return false;
    }
    return true;
}

void sha256(const uint8_t* p, size_t n, uint8_t out[32]) { digest("SHA256", {{p, n}}, out); }

void blake2s(std::initializer_list<Span> parts, uint8_t out[32]) { digest("BLAKE2S", parts, out); }

void hmacBlake2s(const uint8_t* key, size_t keyLen, std::initializer_list<Span> parts,
                 uint8_t out[32]) {
    hmac("BLAKE2S-256", key, keyLen, parts, out);
}

void hmacSha256(const uint8_t* key, size_t keyLen, std::initializer_list<Span> parts,
                uint8_t out[32]) {
    hmac("SHA256", key, keyLen, parts, out);
}

void chachaSeal(const uint8_t key[32], const uint8_t nonce[12], const uint8_t* ad, size_t adLen,
                const uint8_t* pt, size_t ptLen, uint8_t* out) {
    check(chachaRun(true, key, nonce, ad, adLen, pt, ptLen, out, out + ptLen));
}

bool chachaOpen(const uint8_t key[32], const uint8_t nonce[12], const uint8_t* ad, size_t adLen,
                const uint8_t* ct, size_t ctLen, uint8_t* out) {
    if (ctLen < 16) {
        return false;
    }
    uint8_t tag[16];
    std::memcpy(tag, ct + ctLen - 16, 16);
    if (!chachaRun(false, key, nonce, ad, adLen, ct, ctLen - 16, out, tag)) {
        wipe(out, ctLen - 16);
        return false;
    }
    return true;
}

std::string base64Encode(const uint8_t* p, size_t n, bool pad) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((n + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
        out.push_back(a[v >> 18]);
        out.push_back(a[(v >> 12) & 63]);
        out.push_back(a[(v >> 6) & 63]);
        out.push_back(a[v & 63]);
    }
    if (n - i == 1) {
        uint32_t v = uint32_t{p[i]} << 16;
        out.push_back(a[v >> 18]);
        out.push_back(a[(v >> 12) & 63]);
        if (pad) {
            out += "==";
        }
    } else if (n - i == 2) {
        uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8);
        out.push_back(a[v >> 18]);
        out.push_back(a[(v >> 12) & 63]);
        out.push_back(a[(v >> 6) & 63]);
        if (pad) {
            out.push_back('=');
        }
    }
    return out;
}

std::optional<Bytes> base64Decode(std::string_view t) {
    auto val = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (t.size() % 4 != 0) {
        return std::nullopt;
    }
    Bytes out;
    out.reserve(t.size() / 4 * 3);
    for (size_t i = 0; i < t.size(); i += 4) {
        const bool last = i + 4 == t.size();
        int v[4];
        int padCount = 0;
        for (int j = 0; j < 4; ++j) {
            char c = t[i + j];
            if (c == '=' && last && j >= 2) {
                v[j] = 0;
                ++padCount;
                continue;
            }
            if (padCount > 0) {
                return std::nullopt;  // data after padding
            }
            v[j] = val(c);
            if (v[j] < 0) {
                return std::nullopt;
            }
        }
        if (padCount == 1 && t[i + 3] != '=') {
            return std::nullopt;
        }
        uint32_t w = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) |
                     uint32_t(v[3]);
        out.push_back(static_cast<uint8_t>(w >> 16));
        if (padCount == 2) {
            if ((w & 0xFFFF) != 0) {
                return std::nullopt;
            }
            break;
        }
        out.push_back(static_cast<uint8_t>(w >> 8));
        if (padCount == 1) {
            if ((w & 0xFF) != 0) {
                return std::nullopt;
            }
            break;
        }
        out.push_back(static_cast<uint8_t>(w));
    }
    return out;
}

}  // namespace velmarin::shell::crypto
