#pragma once

#include <map>
#include <optional>

#include "mls/crypto.h"
#include "mls/messages.h"

namespace velmarin::mls {

struct EpochSecrets {
    Secret joiner;
    Secret welcome;
    Secret epoch;
    Secret senderData;
    Secret encryption;
    Secret exporter;
    Secret external;
    Secret confirmation;
    Secret membership;
    Secret resumption;
    Secret epochAuthenticator;
    Secret init;
};

// Joiner secret from the previous init secret and this epoch's commit secret.
Secret deriveJoinerSecret(const CipherSuite& cs, const Bytes& initSecret, const Bytes& commitSecret,
                          const Bytes& groupContext);
// Everything after the joiner secret; `pskSecret` empty means no PSKs.
EpochSecrets deriveEpochSecrets(const CipherSuite& cs, const Bytes& joinerSecret,
                                const Bytes& pskSecret, const Bytes& groupContext);
Secret welcomeSecretOf(const CipherSuite& cs, const Bytes& joinerSecret, const Bytes& pskSecret);
void welcomeKeyAndNonce(const CipherSuite& cs, const Bytes& welcomeSecret, Bytes& key,
                        Bytes& nonce);

Bytes mlsExporter(const CipherSuite& cs, const Bytes& exporterSecret, std::string_view label,
                  const Bytes& context, size_t length);

struct PskInput {
    PreSharedKeyId id;
    Secret psk;
};
Secret pskSecret(const CipherSuite& cs, const std::vector<PskInput>& psks);

// Transcript hashes.
Bytes confirmedTranscriptHash(const CipherSuite& cs, const Bytes& interimBefore,
                              const AuthenticatedContent& commit);
Bytes interimTranscriptHash(const CipherSuite& cs, const Bytes& confirmed,
                            const Bytes& confirmationTag);

enum class RatchetType { Handshake, Application };

struct KeyAndNonce {
    Secret key;
    Secret nonce;
    uint32_t generation = 0;
};

// The per-epoch tree of encryption secrets with one pair of hash ratchets per
// leaf. Keys are handed out once; a used or skipped-past generation outside
// the window is gone, which is what makes replays fail.
class SecretTree {
public:
    static constexpr uint32_t kMaxForwardDistance = 1024;
    static constexpr size_t kMaxSkippedKeys = 128;

    SecretTree() = default;
    SecretTree(const CipherSuite& cs, const Bytes& encryptionSecret, uint32_t leafCount);

    // The key for a received message of `generation`; consumed on return.
    KeyAndNonce take(uint32_t leaf, RatchetType type, uint32_t generation);
    // The same key without using it up; consume() then drops it once the
    // message it opened has been authenticated.
    // Changes nothing, so a message that fails to open leaves the tree as it was.
    KeyAndNonce peek(uint32_t leaf, RatchetType type, uint32_t generation) const;
    void consume(uint32_t leaf, RatchetType type, uint32_t generation);
    // The next key for sending.
    KeyAndNonce next(uint32_t leaf, RatchetType type);
    uint32_t leafCount() const { return leafCount_; }

    // The tree's encoding, written into the secret state that holds it.
    void serialize(SecretWriter& w) const;
    // At least the length serialize() writes, to reserve the state's buffer.
    size_t serializedSizeBound() const;
    static SecretTree deserialize(const CipherSuite& cs, Reader& r);

private:
    struct Ratchet {
        uint32_t generation = 0;  // generation of `secret`
        Secret secret;
        std::map<uint32_t, std::pair<Secret, Secret>> skipped;
    };
    struct LeafState {
        bool started = false;
        Ratchet handshake;
        Ratchet application;
    };
    LeafState& leafState(uint32_t leaf);
    std::vector<uint32_t> pathToHeld(uint32_t leaf) const;
    Secret ratchetSecret(const Bytes& leafSecret, RatchetType type) const;
    // Key, nonce and next secret all come from the ratchet's secret, which
    // is prepared once for the three.
    KeyAndNonce keyAt(const prim::HmacKey& secret, uint32_t generation) const;
    void advance(Ratchet& r, const prim::HmacKey& secret) const;
    void advance(Ratchet& r) const;

    const CipherSuite* cs_ = nullptr;
    uint32_t leafCount_ = 0;
    // Only the secrets held and the leaves started: a new epoch's tree holds
    // its root alone, whatever the group's size.
    std::map<uint32_t, Secret> nodes_;
    std::map<uint32_t, LeafState> leaves_;
};

}  // namespace velmarin::mls
