#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "crypto_core/secure_bytes.h"

namespace velmarin::crypto {

enum class HashAlgorithm { Sha256, Sha512, Blake2s256 };

// Output length in bytes (32, 64, 32) and block length (64, 128, 64).
size_t hashSize(HashAlgorithm algorithm) noexcept;
size_t hashBlockSize(HashAlgorithm algorithm) noexcept;

using Digest32 = std::array<uint8_t, 32>;
using Digest64 = std::array<uint8_t, 64>;

Digest32 sha256(ByteSpan data);
Digest32 sha256(std::initializer_list<ByteSpan> parts);
Digest64 sha512(ByteSpan data);
Digest32 blake2s256(ByteSpan data);
Digest32 blake2s256(std::initializer_list<ByteSpan> parts);
std::vector<uint8_t> hash(HashAlgorithm algorithm, ByteSpan data);

// Incremental hashing. A Hasher whose setup failed (out of memory) reports
// false from every call.
class Hasher {
public:
    explicit Hasher(HashAlgorithm algorithm);
    ~Hasher();
    Hasher(Hasher&&) noexcept;
    Hasher& operator=(Hasher&&) noexcept;
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    bool update(ByteSpan data);
    // Writes hashSize() bytes to `out` (which must be that large) and resets
    // the hasher for a new message.
    bool finish(MutableByteSpan out);
    std::vector<uint8_t> finish();
    size_t size() const noexcept { return hashSize(algorithm_); }

private:
    struct State;
    HashAlgorithm algorithm_;
    std::unique_ptr<State> state_;
};

}  // namespace velmarin::crypto
