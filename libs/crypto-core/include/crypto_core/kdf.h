#pragma once

#include <cstddef>
#include <optional>

#include "crypto_core/hash.h"
#include "crypto_core/mac.h"
#include "crypto_core/secure_bytes.h"

namespace velmarin::crypto {

// HKDF (RFC 5869) as its two separate steps, over HMAC with the given hash
// (SHA-256 unless said otherwise). An empty salt means hashSize zero bytes.
SecureBytes hkdfExtract(ByteSpan salt, ByteSpan ikm,
                        HashAlgorithm algorithm = HashAlgorithm::Sha256);
// Nothing when `length` exceeds 255 * hashSize(algorithm).
std::optional<SecureBytes> hkdfExpand(ByteSpan prk, ByteSpan info, size_t length,
                                      HashAlgorithm algorithm = HashAlgorithm::Sha256);
// The same into `out`, whose size is the length; false when it is too long.
bool hkdfExpandInto(ByteSpan prk, ByteSpan info, MutableByteSpan out,
                    HashAlgorithm algorithm = HashAlgorithm::Sha256);
// HKDF-Expand with SHA-256 under a prepared PRK, for several expansions of
// one secret; false when `out` is longer than 255 blocks.
bool hkdfExpandInto(const HmacSha256Key& prk, ByteSpan info, MutableByteSpan out);
// Extract then expand.
std::optional<SecureBytes> hkdf(ByteSpan salt, ByteSpan ikm, ByteSpan info, size_t length,
                                HashAlgorithm algorithm = HashAlgorithm::Sha256);

}  // namespace velmarin::crypto
