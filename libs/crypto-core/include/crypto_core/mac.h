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

// Constant-time check of a MAC tag.
bool hmacSha256Verify(ByteSpan key, ByteSpan data, ByteSpan tag);

}  // namespace velmarin::crypto
