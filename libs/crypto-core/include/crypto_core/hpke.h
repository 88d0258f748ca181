#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "crypto_core/aead.h"
#include "crypto_core/secure_bytes.h"

namespace velmarin::crypto::hpke {

// HPKE (RFC 9180), base mode, with DHKEM(X25519, HKDF-SHA256) and
// HKDF-SHA256. The AEAD is ChaCha20-Poly1305 or AES-128-GCM.
enum class Kem : uint16_t { X25519HkdfSha256 = 0x0020 };
enum class Kdf : uint16_t { HkdfSha256 = 0x0001 };
enum class Aead : uint16_t { Aes128Gcm = 0x0001, ChaCha20Poly1305 = 0x0003 };

struct Suite {
    Kem kem = Kem::X25519HkdfSha256;
    Kdf kdf = Kdf::HkdfSha256;
    Aead aead = Aead::ChaCha20Poly1305;
};

inline constexpr size_t kEncSize = 32;  // Nenc of DHKEM(X25519)

struct KeyPair {
    SecureBytes secret;              // 32 bytes
    std::vector<uint8_t> publicKey;  // 32 bytes
};

// DeriveKeyPair (RFC 9180 section 7.1.3); `ikm` should hold at least 32 bytes.
std::optional<KeyPair> deriveKeyPair(const Suite& suite, ByteSpan ikm);
std::optional<KeyPair> generateKeyPair(const Suite& suite);

// An encryption context. Each seal or open uses the next nonce; a failed open
// does not advance it. Nothing once the sequence number would overflow.
class Context {
public:
    Context(Context&&) noexcept;
    Context& operator=(Context&&) noexcept;
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    std::optional<std::vector<uint8_t>> seal(ByteSpan aad, ByteSpan plaintext);
    std::optional<std::vector<uint8_t>> open(ByteSpan aad, ByteSpan ciphertext);
    // Export (section 5.3); nothing when `length` exceeds 255 * 32.
    std::optional<SecureBytes> exportSecret(ByteSpan exporterContext, size_t length) const;

    uint64_t sequence() const noexcept { return sequence_; }

private:
    friend struct ContextBuilder;
    Context(Suite suite, SecureBytes baseNonce, SecureBytes exporterSecret, AeadCipher cipher);
    std::optional<std::vector<uint8_t>> nonce() const;

    Suite suite_;
    SecureBytes baseNonce_;
    SecureBytes exporterSecret_;
    std::unique_ptr<AeadCipher> cipher_;
    uint64_t sequence_ = 0;
    bool exhausted_ = false;
};

struct SenderSetup {
    std::vector<uint8_t> enc;  // 32 bytes, sent to the recipient
    Context context;
};

// SetupBaseS with a fresh ephemeral key.
std::optional<SenderSetup> setupBaseSender(const Suite& suite, ByteSpan recipientPublic,
                                           ByteSpan info);
// SetupBaseS with a given ephemeral key pair (from deriveKeyPair), for
// deterministic callers and test vectors.
std::optional<SenderSetup> setupBaseSender(const Suite& suite, ByteSpan recipientPublic,
                                           ByteSpan info, const KeyPair& ephemeral);
// SetupBaseR. Nothing for malformed keys or a Diffie-Hellman result of all
// zero bytes.
std::optional<Context> setupBaseRecipient(const Suite& suite, ByteSpan enc,
                                          ByteSpan recipientSecret, ByteSpan info);

struct Sealed {
    std::vector<uint8_t> enc;
    std::vector<uint8_t> ciphertext;
};

// Single-shot SealBase / OpenBase (section 6.1).
std::optional<Sealed> sealBase(const Suite& suite, ByteSpan recipientPublic, ByteSpan info,
                               ByteSpan aad, ByteSpan plaintext);
std::optional<Sealed> sealBase(const Suite& suite, ByteSpan recipientPublic, ByteSpan info,
                               ByteSpan aad, ByteSpan plaintext, const KeyPair& ephemeral);
std::optional<std::vector<uint8_t>> openBase(const Suite& suite, ByteSpan enc,
                                             ByteSpan recipientSecret, ByteSpan info, ByteSpan aad,
                                             ByteSpan ciphertext);

// Single-shot export (section 6.2): the sender's and the recipient's halves.
struct SenderExport {
    std::vector<uint8_t> enc;
    SecureBytes secret;
};
std::optional<SenderExport> sendExportBase(const Suite& suite, ByteSpan recipientPublic,
                                           ByteSpan info, ByteSpan exporterContext, size_t length);
std::optional<SecureBytes> receiveExportBase(const Suite& suite, ByteSpan enc,
                                             ByteSpan recipientSecret, ByteSpan info,
                                             ByteSpan exporterContext, size_t length);

}  // namespace velmarin::crypto::hpke
