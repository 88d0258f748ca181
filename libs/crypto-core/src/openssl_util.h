/*
 * Gives OpenSSL key, context and cipher handles a single owner that frees them on every exit path,
 * including early returns. It also declares the lookup from a hash algorithm to its EVP_MD and a
 * helper that reads raw 32-byte public keys.
 */
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>

#include "crypto_core/hash.h"

namespace velmarin::crypto::detail {

struct PkeyFree {
    void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const noexcept { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const noexcept { EVP_MD_CTX_free(p); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const noexcept { EVP_CIPHER_CTX_free(p); }
};

using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const EVP_MD* evpMd(HashAlgorithm algorithm) noexcept;

// The raw public key of an X25519 or Ed25519 key; false unless it is 32 bytes.
inline bool rawPublicKey(const EVP_PKEY* key, std::array<uint8_t, 32>& out) {
    // len goes in as the buffer's capacity and comes back as the number of bytes written.
    size_t len = out.size();
    return EVP_PKEY_get_raw_public_key(key, out.data(), &len) == 1 && len == out.size();
}

}  // namespace velmarin::crypto::detail
