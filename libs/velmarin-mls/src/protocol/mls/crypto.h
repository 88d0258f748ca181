#pragma once

#include <list>
#include <map>
#include <mutex>
#include <string_view>

#include "mls/codec.h"
#include "mls/common.h"
#include "mls/primitives.h"

namespace velmarin::mls {

inline constexpr uint16_t kSuiteAes128Gcm = 1;  // MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519
inline constexpr uint16_t kSuiteChaCha20 =
    3;  // MLS_128_DHKEMX25519_CHACHA20POLY1305_SHA256_Ed25519

struct HpkeKeyPair {
    Secret priv;
    Bytes pub;
};

struct SignatureKeyPair {
    Secret priv;
    Bytes pub;
};

struct HpkeCiphertextParts {
    Bytes kemOutput;
    Bytes ciphertext;
};

// The operations of one cipher suite, with the MLS labelling on top.
class CipherSuite {
public:
    static bool supported(uint16_t id) { return id == kSuiteAes128Gcm || id == kSuiteChaCha20; }
    // Throws for suites the core does not implement.
    static const CipherSuite& get(uint16_t id);

    uint16_t id() const { return id_; }
    size_t hashLength() const { return 32; }
    size_t keyLength() const { return aead_ == prim::Aead::Aes128Gcm ? 16 : 32; }
    size_t nonceLength() const { return 12; }

    Bytes hash(const Bytes& data) const;
    Bytes mac(const Bytes& key, const Bytes& data) const;
    Secret extract(const Bytes& salt, const Bytes& ikm) const;
    Secret expand(const Bytes& prk, const Bytes& info, size_t len) const;
    Secret expandWithLabel(const Bytes& secret, std::string_view label, const Bytes& context,
                           size_t len) const;
    Secret deriveSecret(const Bytes& secret, std::string_view label) const;
    Secret deriveTreeSecret(const Bytes& secret, std::string_view label, uint32_t generation,
                            size_t len) const;
    // The same from a secret prepared once for several labels.
    Secret expandWithLabel(const prim::HmacKey& secret, std::string_view label,
                           crypto::ByteSpan context, size_t len) const;
    void expandWithLabelInto(const prim::HmacKey& secret, std::string_view label,
                             crypto::ByteSpan context, uint8_t* out, size_t len) const;
    Secret deriveTreeSecret(const prim::HmacKey& secret, std::string_view label,
                            uint32_t generation, size_t len) const;
    Bytes refHash(std::string_view label, const Bytes& value) const;

    Bytes seal(crypto::ByteSpan key, crypto::ByteSpan nonce, crypto::ByteSpan aad,
               crypto::ByteSpan pt) const;
    // Throws on an authentication failure.
    Bytes open(crypto::ByteSpan key, crypto::ByteSpan nonce, crypto::ByteSpan aad,
               crypto::ByteSpan ct) const;

    HpkeKeyPair deriveKeyPair(const Bytes& ikm) const;
    HpkeKeyPair generateHpkeKeyPair() const;
    Bytes hpkePublicKey(const Bytes& priv) const;
    HpkeCiphertextParts encryptWithLabel(const Bytes& pub, std::string_view label,
                                         const Bytes& context, const Bytes& pt) const;
    Bytes decryptWithLabel(const Bytes& priv, std::string_view label, const Bytes& context,
                           const Bytes& kemOutput, const Bytes& ct) const;

    SignatureKeyPair generateSignatureKeyPair() const;
    Bytes signaturePublicKey(const Bytes& priv) const;
    Bytes signWithLabel(const Bytes& priv, std::string_view label, const Bytes& content) const;
    // For a key that signs more than once.
    std::shared_ptr<const prim::SigningKey> prepareSignatureKey(const Bytes& priv) const;
    Bytes signaturePublicKey(const prim::SigningKey& key) const;
    Bytes signWithLabel(const prim::SigningKey& key, std::string_view label,
                        const Bytes& content) const;
    bool verifyWithLabel(const Bytes& pub, std::string_view label, const Bytes& content,
                         const Bytes& signature) const;
    bool verifyWithLabel(const prim::VerifyingKey& key, std::string_view label,
                         const Bytes& content, const Bytes& signature) const;
    // SignContent with its content written in place by `body(w)`, for a
    // large content that would otherwise be encoded and then copied; signed
    // and checked as it stands.
    template <typename F>
    static Bytes signContentOf(std::string_view label, size_t reserve, F&& body) {
        Writer w(reserve + 16 + label.size());
        writeSignLabel(w, label);
        w.vector(body);
        return w.take();
    }
    static void writeSignLabel(Writer& w, std::string_view label);
    Bytes signLabelled(const prim::SigningKey& key, const Bytes& signContent) const;
    bool verifyLabelled(const prim::VerifyingKey& key, const Bytes& signContent,
                        const Bytes& signature) const;

    Secret randomSecret(size_t n) const;

private:
    CipherSuite(uint16_t id, prim::Aead a) : id_(id), aead_(a) {}
    uint16_t id_;
    prim::Aead aead_;
};

// Prepared signature public keys by their bytes, the most recently used
// kept: members sign message after message with the same key. Shared by the
// groups of one client, from any thread.
class VerifyingKeyCache {
public:
    static constexpr size_t kDefaultCapacity = 256;
    explicit VerifyingKeyCache(size_t capacity = kDefaultCapacity) : capacity_(capacity) {}
    // Nothing for a key of the wrong size.
    std::shared_ptr<const prim::VerifyingKey> get(const Bytes& publicKey);
    size_t size() const;

private:
    using Entry = std::pair<Bytes, std::shared_ptr<const prim::VerifyingKey>>;
    size_t capacity_;
    mutable std::mutex lock_;
    std::list<Entry> recent_;  // most recent first
    std::map<Bytes, std::list<Entry>::iterator> index_;
};

}  // namespace velmarin::mls
