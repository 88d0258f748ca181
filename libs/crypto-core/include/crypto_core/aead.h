#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "crypto_core/secure_bytes.h"

namespace velmarin::crypto {

// Authenticated encryption with associated data. Every algorithm has a
// 16-byte tag; the nonce is always the caller's.
//   ChaCha20Poly1305   RFC 8439, 32-byte key, 12-byte nonce
//   XChaCha20Poly1305  CFRG XChaCha draft, 32-byte key, 24-byte nonce
//   Aes128Gcm / Aes256Gcm  16 / 32-byte key, 12-byte nonce
enum class AeadAlgorithm { ChaCha20Poly1305, XChaCha20Poly1305, Aes128Gcm, Aes256Gcm };

inline constexpr size_t kAeadTagSize = 16;
size_t aeadKeySize(AeadAlgorithm algorithm) noexcept;
size_t aeadNonceSize(AeadAlgorithm algorithm) noexcept;

// One-shot forms. The sealed form is ciphertext followed by the tag.
// Nothing for a key or nonce of the wrong size or a failed authentication.
std::optional<std::vector<uint8_t>> aeadSeal(AeadAlgorithm algorithm, ByteSpan key, ByteSpan nonce,
                                             ByteSpan aad, ByteSpan plaintext);
std::optional<std::vector<uint8_t>> aeadOpen(AeadAlgorithm algorithm, ByteSpan key, ByteSpan nonce,
                                             ByteSpan aad, ByteSpan sealed);
// The same for a key that serves one message (a ratchet's): each thread keeps
// a context per algorithm and direction, keyed with the key and nonce in one
// step, and overwrites the key in it with zeros before returning, instead of
// allocating, setting up and freeing a context per call. Not for
// XChaCha20-Poly1305 (nothing).
std::optional<std::vector<uint8_t>> aeadSealOnce(AeadAlgorithm algorithm, ByteSpan key,
                                                 ByteSpan nonce, ByteSpan aad, ByteSpan plaintext);
std::optional<std::vector<uint8_t>> aeadOpenOnce(AeadAlgorithm algorithm, ByteSpan key,
                                                 ByteSpan nonce, ByteSpan aad, ByteSpan sealed);
// Opens into a buffer that is zeroed when freed, for plaintexts that are keys.
std::optional<SecureBytes> aeadOpenSecret(AeadAlgorithm algorithm, ByteSpan key, ByteSpan nonce,
                                          ByteSpan aad, ByteSpan sealed);

// A keyed cipher that keeps its OpenSSL context, for hot paths (database
// pages, shell records): no allocation per call. Not safe for concurrent use;
// give each thread its own. Input and output may be the same buffer (in place)
// but must not otherwise overlap.
class AeadCipher {
public:
    // Nothing for a key of the wrong size or when OpenSSL fails.
    static std::optional<AeadCipher> create(AeadAlgorithm algorithm, ByteSpan key);
    ~AeadCipher();
    AeadCipher(AeadCipher&&) noexcept;
    AeadCipher& operator=(AeadCipher&&) noexcept;
    AeadCipher(const AeadCipher&) = delete;
    AeadCipher& operator=(const AeadCipher&) = delete;

    AeadAlgorithm algorithm() const noexcept { return algorithm_; }

    // `out` must be plaintext.size() bytes; the tag goes to `tag` (16 bytes).
    bool sealDetached(ByteSpan nonce, ByteSpan aad, ByteSpan plaintext, MutableByteSpan out,
                      MutableByteSpan tag);
    // `out` must be ciphertext.size() bytes. On a failed check `out` is zeroed
    // and false returned.
    bool openDetached(ByteSpan nonce, ByteSpan aad, ByteSpan ciphertext, ByteSpan tag,
                      MutableByteSpan out);
    // Combined forms: `out` is plaintext.size() + 16 bytes (seal) or
    // sealed.size() - 16 bytes (open).
    bool seal(ByteSpan nonce, ByteSpan aad, ByteSpan plaintext, MutableByteSpan out);
    bool open(ByteSpan nonce, ByteSpan aad, ByteSpan sealed, MutableByteSpan out);

private:
    struct State;
    AeadCipher(AeadAlgorithm algorithm, std::unique_ptr<State> state) noexcept;
    AeadAlgorithm algorithm_;
    std::unique_ptr<State> state_;
};

// HChaCha20 (XChaCha draft, section 2.2): a 32-byte subkey from a 32-byte key
// and a 16-byte nonce. False for wrong sizes.
bool hchacha20(ByteSpan key, ByteSpan nonce16, MutableByteSpan subkeyOut);

}  // namespace velmarin::crypto
