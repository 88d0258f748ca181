#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "crypto_core/hash.h"
#include "crypto_core/secure_bytes.h"

namespace velmarin::crypto {

// HMAC (RFC 2104) over any of the hash algorithms, BLAKE2s included (Noise's
// HKDF). The message may be given as several parts that are MACed as one.
std::array<uint8_t, 32> hmacSha256(ByteSpan key, ByteSpan data);
std::array<uint8_t, 32> hmacSha256(ByteSpan key, std::initializer_list<ByteSpan> parts);
std::array<uint8_t, 32> hmacBlake2s(ByteSpan key, ByteSpan data);
std::array<uint8_t, 32> hmacBlake2s(ByteSpan key, std::initializer_list<ByteSpan> parts);
std::vector<uint8_t> hmac(HashAlgorithm algorithm, ByteSpan key,
                          std::initializer_list<ByteSpan> parts);
// Writes hashSize(algorithm) bytes to `out`; false when `out` is too small.
bool hmacInto(HashAlgorithm algorithm, ByteSpan key, std::initializer_list<ByteSpan> parts,
              MutableByteSpan out);
// The same with the parts in any contiguous sequence (a vector built at run time).
bool hmacInto(HashAlgorithm algorithm, ByteSpan key, std::span<const ByteSpan> parts,
              MutableByteSpan out);

// HMAC-SHA256 under one key for several messages: the key's two padded
// blocks are hashed once, so each MAC then costs the compressions of its
// message and of the inner hash, without a digest context per call. Both
// states are wiped when the key goes.
class HmacSha256Key {
public:
    explicit HmacSha256Key(ByteSpan key) noexcept;
    ~HmacSha256Key();
    HmacSha256Key(const HmacSha256Key& other) noexcept;
    HmacSha256Key& operator=(const HmacSha256Key& other) noexcept;

    void mac(std::initializer_list<ByteSpan> parts, uint8_t out[32]) const noexcept;
    std::array<uint8_t, 32> mac(ByteSpan data) const noexcept;

private:
    // Room for OpenSSL's SHA256_CTX, which the source checks it fits.
    static constexpr size_t kStateSize = 128;
    alignas(16) uint8_t inner_[kStateSize];
    alignas(16) uint8_t outer_[kStateSize];
};

// Constant-time check of a MAC tag.
bool hmacSha256Verify(ByteSpan key, ByteSpan data, ByteSpan tag);

}  // namespace velmarin::crypto
