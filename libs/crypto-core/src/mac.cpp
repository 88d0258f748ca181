#include "crypto_core/mac.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <new>

namespace velmarin::crypto {

namespace {

const char* digestName(HashAlgorithm algorithm) {
    switch (algorithm) {
        case HashAlgorithm::Sha256:
            return "SHA2-256";
        case HashAlgorithm::Sha512:
            return "SHA2-512";
        case HashAlgorithm::Blake2s256:
            return "BLAKE2S-256";
    }
    return "SHA2-256";
}

EVP_MAC* hmacAlgorithm() {
    // Fetched once; OpenSSL keeps it for the life of the process.
    static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    return mac;
}

struct MacCtxFree {
    void operator()(EVP_MAC_CTX* p) const noexcept { EVP_MAC_CTX_free(p); }
};

// Fails only when OpenSSL cannot allocate; a wrong tag must never be
// returned, so that case throws std::bad_alloc.
void hmacRaw(HashAlgorithm algorithm, ByteSpan key, std::span<const ByteSpan> parts, uint8_t* out) {
    EVP_MAC* mac = hmacAlgorithm();
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(mac ? EVP_MAC_CTX_new(mac) : nullptr);
    OSSL_PARAM params[2];
    params[0] = OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST,
                                                 const_cast<char*>(digestName(algorithm)), 0);
    params[1] = OSSL_PARAM_construct_end();
    // An empty key is valid HMAC; hand OpenSSL a non-null pointer for it.
    static const uint8_t kEmpty = 0;
    const uint8_t* keyData = key.empty() ? &kEmpty : key.data();
    bool ok = ctx && EVP_MAC_init(ctx.get(), keyData, key.size(), params) == 1;
    for (ByteSpan part : parts) {
        if (!ok) break;
        if (!part.empty()) ok = EVP_MAC_update(ctx.get(), part.data(), part.size()) == 1;
    }
    size_t written = 0;
    if (!ok || EVP_MAC_final(ctx.get(), out, &written, hashSize(algorithm)) != 1 ||
        written != hashSize(algorithm)) {
        throw std::bad_alloc();
    }
}

}  // namespace

std::array<uint8_t, 32> hmacSha256(ByteSpan key, ByteSpan data) {
    return hmacSha256(key, {data});
}

std::array<uint8_t, 32> hmacSha256(ByteSpan key, std::initializer_list<ByteSpan> parts) {
    std::array<uint8_t, 32> out{};
    hmacRaw(HashAlgorithm::Sha256, key, parts, out.data());
    return out;
}

std::array<uint8_t, 32> hmacBlake2s(ByteSpan key, ByteSpan data) {
    return hmacBlake2s(key, {data});
}

std::array<uint8_t, 32> hmacBlake2s(ByteSpan key, std::initializer_list<ByteSpan> parts) {
    std::array<uint8_t, 32> out{};
    hmacRaw(HashAlgorithm::Blake2s256, key, parts, out.data());
    return out;
}

std::vector<uint8_t> hmac(HashAlgorithm algorithm, ByteSpan key,
                          std::initializer_list<ByteSpan> parts) {
    std::vector<uint8_t> out(hashSize(algorithm));
    hmacRaw(algorithm, key, parts, out.data());
    return out;
}

bool hmacInto(HashAlgorithm algorithm, ByteSpan key, std::initializer_list<ByteSpan> parts,
              MutableByteSpan out) {
    if (out.size() < hashSize(algorithm)) return false;
    hmacRaw(algorithm, key, parts, out.data());
    return true;
}

bool hmacInto(HashAlgorithm algorithm, ByteSpan key, std::span<const ByteSpan> parts,
              MutableByteSpan out) {
    if (out.size() < hashSize(algorithm)) return false;
    hmacRaw(algorithm, key, parts, out.data());
    return true;
}

bool hmacSha256Verify(ByteSpan key, ByteSpan data, ByteSpan tag) {
    auto expected = hmacSha256(key, data);
    return constantTimeEqual(expected, tag);
}

}  // namespace velmarin::crypto
