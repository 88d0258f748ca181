// Moving a Velmarin's root seed from a device that holds it to a new one
// through the operator host, which never sees it: both devices agree on a
// key with fresh X25519 key pairs, the holder seals the seed into a 61-byte
// envelope for one transfer slot, the new device opens it. Also the offer
// link the holder shows.
//
// Envelope: 0x01 | nonce (12) | ChaCha20-Poly1305 ciphertext (32) | tag (16).
// Key: HKDF-SHA-256(salt = label, ikm = X25519, info = slot id | sender
// public key | receiver public key). Authenticated data: label ":" slot id.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "crypto_core/secure_bytes.h"
#include "crypto_core/x25519.h"

namespace velmarin::crypto {

inline constexpr const char* kRootTransferLabel = "plover-fennel-quark-07cyx";
inline constexpr size_t kRootTransferEnvelopeSize = 61;
inline constexpr uint8_t kRootTransferVersion = 0x01;

// A transfer attempt's own key pair and its public key; never stored.
struct SimpleEphemeral {
    X25519KeyPair keyPair;
    X25519Public publicKey{};
};

// "RootTransferUnsealFailure: <message>"; the messages are
// "unrecognized envelope" and "authentication failed".
class RootTransferUnsealFailure : public std::runtime_error {
public:
    explicit RootTransferUnsealFailure(std::string message);
    const std::string& message() const { return message_; }

private:
    std::string message_;
};

class RootTransferCrypto {
public:
    // Fills the buffer with random bytes; false when it cannot. Tests pass
    // their own to fix keys and nonces.
    using RandomSource = std::function<bool(MutableByteSpan)>;
    // The operating system's source unless given.
    explicit RootTransferCrypto(RandomSource random = {});

    // Throws std::runtime_error when the random source fails.
    SimpleEphemeral newEphemeralKeyPair() const;
    // The 61-byte envelope. Throws std::invalid_argument "root seed must be
    // 32 bytes" for another seed, std::runtime_error when the key agreement
    // (a receiver key of small order) or the random source fails.
    std::vector<uint8_t> sealRootSeed(const X25519KeyPair& sender, const X25519Public& senderPublic,
                                      const X25519Public& receiverPublic, std::string_view slotId,
                                      ByteSpan rootSeed) const;
    // The 32-byte seed; throws RootTransferUnsealFailure.
    SecureBytes unsealRootSeed(ByteSpan envelope, const X25519KeyPair& receiver,
                               const X25519Public& receiverPublic, const X25519Public& senderPublic,
                               std::string_view slotId) const;

private:
    RandomSource random_;
};

// What the holder shows the new device:
// velmarin-chat://root-transfer?s=…&k=…&u=…&a=…&c=…
struct RootTransferOffer {
    std::string slotId;        // s
    X25519Public senderKey{};  // k
    std::string operatorUrl;   // u: https, or http to a loopback host
    std::string address;       // a
    std::string pairingCode;   // c

    std::string toUri() const;
    // None for anything but a complete root-transfer link.
    static std::optional<RootTransferOffer> parse(std::string_view text);

    friend bool operator==(const RootTransferOffer&, const RootTransferOffer&) = default;
};

}  // namespace velmarin::crypto
