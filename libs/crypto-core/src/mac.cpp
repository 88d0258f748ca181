/*
 * Computes HMAC tags in two ways. The one-shot functions all go through hmacRaw, which works for
 * each supported hash and pads the key anew on every call. HmacSha256Key instead absorbs the
 * padded key once into an inner and an outer SHA-256 state, and each mac call continues from
 * copies of them. Message parts are hashed back to back with no separators or lengths, so callers
 * must make the boundaries unambiguous themselves: {"ab", "c"} and {"a", "bc"} give the same tag.
 */
#include "crypto_core/mac.h"

// The prepared key keeps two SHA-256 states and copies them per message,
// which only the low-level SHA256_CTX allows without an allocation.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>
#include <new>

#include "openssl_util.h"

namespace velmarin::crypto {

namespace {

// HMAC (RFC 2104) written over the digest directly: OpenSSL 3's EVP_MAC looks
// the digest up by name on every initialisation, which costs three times the
// hashing of a short message. The padded key block and the inner hash are
// wiped before returning; OpenSSL clears its digest state when it is freed.
// Fails only when OpenSSL cannot allocate; a wrong tag must never be
// returned, so that case throws std::bad_alloc.
void hmacRaw(HashAlgorithm algorithm, ByteSpan key, std::span<const ByteSpan> parts, uint8_t* out) {
    const EVP_MD* md = detail::evpMd(algorithm);
    const size_t block = hashBlockSize(algorithm);
    const size_t size = hashSize(algorithm);
    // The buffers bound what an algorithm may need: a block of at most 128 bytes and a digest of
    // at most 64.
    uint8_t pad[128] = {};
    uint8_t inner[64] = {};
    detail::MdCtx ctx(EVP_MD_CTX_new());
    bool ok = ctx != nullptr;
    if (ok && key.size() > block) {
        ok = EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1 &&
             EVP_DigestUpdate(ctx.get(), key.data(), key.size()) == 1 &&
             EVP_DigestFinal_ex(ctx.get(), pad, nullptr) == 1;
    } else if (!key.empty()) {
        std::memcpy(pad, key.data(), key.size());
    }
    for (size_t i = 0; i < block; ++i)
        pad[i] ^= 0x36;
    ok = ok && EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1 &&
         EVP_DigestUpdate(ctx.get(), pad, block) == 1;
    for (ByteSpan part : parts) {
        if (!ok) break;
        // Empty parts add nothing to the hash and are skipped, so their data pointer is not handed
        // to OpenSSL.
        if (!part.empty()) ok = EVP_DigestUpdate(ctx.get(), part.data(), part.size()) == 1;
    }
    ok = ok && EVP_DigestFinal_ex(ctx.get(), inner, nullptr) == 1;
    // XOR with 0x36 ^ 0x5c = 0x6a removes the inner mask and applies the outer one in one pass. A
    // key byte 0x01 was 0x37 and becomes 0x5d, which is 0x01 ^ 0x5c.
    for (size_t i = 0; i < block; ++i)
        pad[i] ^= 0x36 ^ 0x5c;
    ok = ok && EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1 &&
         EVP_DigestUpdate(ctx.get(), pad, block) == 1 &&
         EVP_DigestUpdate(ctx.get(), inner, size) == 1 &&
         EVP_DigestFinal_ex(ctx.get(), out, nullptr) == 1;
    // Failures above only clear ok instead of returning, so both wipes run before the throw.
    secureZero(MutableByteSpan(pad, sizeof pad));
    secureZero(MutableByteSpan(inner, sizeof inner));
    if (!ok) throw std::bad_alloc();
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
    // A short buffer is refused before anything is written. A longer one is accepted, and the
    // bytes after the tag stay as they were.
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

// inner_ and outer_ are raw storage accessed as SHA256_CTX, so the build must stop if that type
// outgrows these limits.
static_assert(sizeof(SHA256_CTX) <= 128 && alignof(SHA256_CTX) <= 16);

HmacSha256Key::HmacSha256Key(ByteSpan key) noexcept {
    constexpr size_t kBlock = 64;
    uint8_t pad[kBlock] = {};
    // A key longer than one block is replaced by its 32-byte hash, and the rest of pad stays zero.
    // A key of exactly 64 bytes is used as it is.
    if (key.size() > kBlock) {
        SHA256(key.data(), key.size(), pad);
    } else if (!key.empty()) {
        std::memcpy(pad, key.data(), key.size());
    }
    auto* inner = reinterpret_cast<SHA256_CTX*>(inner_);
    auto* outer = reinterpret_cast<SHA256_CTX*>(outer_);
    for (uint8_t& b : pad)
        b ^= 0x36;
    SHA256_Init(inner);
    // A full 64-byte block is absorbed here, so the key itself is no longer needed and mac saves
    // this work for each message.
    SHA256_Update(inner, pad, kBlock);
    for (uint8_t& b : pad)
        b ^= 0x36 ^ 0x5c;
    SHA256_Init(outer);
    SHA256_Update(outer, pad, kBlock);
    OPENSSL_cleanse(pad, sizeof pad);
}

HmacSha256Key::~HmacSha256Key() {
    // The two states are enough to compute tags without the key, so they are wiped like the key.
    OPENSSL_cleanse(inner_, sizeof inner_);
    OPENSSL_cleanse(outer_, sizeof outer_);
}

HmacSha256Key::HmacSha256Key(const HmacSha256Key& other) noexcept {
    // SHA256_CTX holds plain values and no pointers, so a byte copy gives an independent prepared
    // key.
    std::memcpy(inner_, other.inner_, sizeof inner_);
    std::memcpy(outer_, other.outer_, sizeof outer_);
}

HmacSha256Key& HmacSha256Key::operator=(const HmacSha256Key& other) noexcept {
    if (this != &other) {
        std::memcpy(inner_, other.inner_, sizeof inner_);
        std::memcpy(outer_, other.outer_, sizeof outer_);
    }
    return *this;
}

void HmacSha256Key::mac(std::initializer_list<ByteSpan> parts, uint8_t out[32]) const noexcept {
    SHA256_CTX ctx;
    // Works on a local copy, which leaves the stored state ready for the next message.
    std::memcpy(&ctx, inner_, sizeof ctx);
    for (ByteSpan part : parts)
        if (!part.empty()) SHA256_Update(&ctx, part.data(), part.size());
    uint8_t inner[32];
    SHA256_Final(inner, &ctx);
    // The inner digest is already saved, so ctx can be reused for the outer hash.
    std::memcpy(&ctx, outer_, sizeof ctx);
    SHA256_Update(&ctx, inner, sizeof inner);
    SHA256_Final(out, &ctx);
    OPENSSL_cleanse(&ctx, sizeof ctx);
    OPENSSL_cleanse(inner, sizeof inner);
}

std::array<uint8_t, 32> HmacSha256Key::mac(ByteSpan data) const noexcept {
    std::array<uint8_t, 32> out{};
    mac({data}, out.data());
    return out;
}

bool hmacSha256Verify(ByteSpan key, ByteSpan data, ByteSpan tag) {
    auto expected = hmacSha256(key, data);
    // A tag that is not 32 bytes long fails here, so truncated tags are not accepted. The
    // comparison time does not reveal where the first difference lies.
    return constantTimeEqual(expected, tag);
}

}  // namespace velmarin::crypto
