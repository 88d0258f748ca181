/*
 * Implements HPKE base mode (RFC 9180) with X25519, HKDF-SHA256 and either AES-128-GCM or
 * ChaCha20-Poly1305. A sender's ephemeral key and the recipient's key agree on a shared secret,
 * from which a key schedule common to both sides derives the cipher key, base nonce and exporter
 * secret held by a context. The context then seals or opens messages under a running sequence
 * number, so both sides must handle them in the same order. The one-shot functions build a
 * context, use it once and drop it.
 */
#include "crypto_core/hpke.h"

#include <cstring>
#include <limits>
#include <string_view>

#include "crypto_core/kdf.h"
#include "crypto_core/random.h"
#include "crypto_core/x25519.h"

namespace velmarin::crypto::hpke {

namespace {

constexpr size_t kNh = 32;       // HKDF-SHA256
constexpr size_t kNsecret = 32;  // DHKEM(X25519)
constexpr size_t kNn = 12;

// Anything but AES-128-GCM counts as ChaCha20-Poly1305 here and in aeadAlgorithm(), so supported()
// must have passed before either is used.
size_t keySize(Aead aead) {
    return aead == Aead::Aes128Gcm ? 16 : 32;
}

AeadAlgorithm aeadAlgorithm(Aead aead) {
    return aead == Aead::Aes128Gcm ? AeadAlgorithm::Aes128Gcm : AeadAlgorithm::ChaCha20Poly1305;
}

bool supported(const Suite& suite) {
    return suite.kem == Kem::X25519HkdfSha256 && suite.kdf == Kdf::HkdfSha256 &&
           (suite.aead == Aead::Aes128Gcm || suite.aead == Aead::ChaCha20Poly1305);
}

// Big-endian: 0x1234 is appended as 0x12, 0x34.
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// Names the KEM alone, so the secrets derived inside the KEM do not depend on the chosen cipher.
// hpkeSuiteId() binds all three algorithms for the key schedule.
std::vector<uint8_t> kemSuiteId(const Suite& suite) {
    std::vector<uint8_t> id{'K', 'E', 'M'};
    put16(id, static_cast<uint16_t>(suite.kem));
    return id;
}

std::vector<uint8_t> hpkeSuiteId(const Suite& suite) {
    std::vector<uint8_t> id{'H', 'P', 'K', 'E'};
    put16(id, static_cast<uint16_t>(suite.kem));
    put16(id, static_cast<uint16_t>(suite.kdf));
    put16(id, static_cast<uint16_t>(suite.aead));
    return id;
}

ByteSpan text(std::string_view s) {
    return asBytes(s);
}

constexpr std::string_view kVersion = "HPKE-v1";

// Prefixes the input with version, suite and label, so that extractions for different purposes
// cannot give the same result from equal input. The joined buffer is SecureBytes because ikm may
// be secret.
SecureBytes labeledExtract(ByteSpan salt, ByteSpan suiteId, std::string_view label, ByteSpan ikm) {
    SecureBytes labeled(kVersion.size() + suiteId.size() + label.size() + ikm.size());
    uint8_t* p = labeled.data();
    auto put = [&p](ByteSpan b) {
        // An empty span may have a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!b.empty()) std::memcpy(p, b.data(), b.size());
        p += b.size();
    };
    put(text(kVersion));
    put(suiteId);
    put(text(label));
    put(ikm);
    return hkdfExtract(salt, labeled);
}

std::optional<SecureBytes> labeledExpand(ByteSpan prk, ByteSpan suiteId, std::string_view label,
                                         ByteSpan info, size_t length) {
    // The length is written into the input as two bytes; a larger one would be cut off by the
    // cast. Because it is part of the input, a shorter output is not a prefix of a longer one.
    if (length > 0xffff) return std::nullopt;
    std::vector<uint8_t> labeled;
    labeled.reserve(2 + kVersion.size() + suiteId.size() + label.size() + info.size());
    put16(labeled, static_cast<uint16_t>(length));
    labeled.insert(labeled.end(), kVersion.begin(), kVersion.end());
    labeled.insert(labeled.end(), suiteId.begin(), suiteId.end());
    labeled.insert(labeled.end(), label.begin(), label.end());
    labeled.insert(labeled.end(), info.begin(), info.end());
    return hkdfExpand(prk, labeled, length);
}

// DHKEM ExtractAndExpand (section 4.1).
std::optional<SecureBytes> extractAndExpand(const Suite& suite, ByteSpan dh, ByteSpan kemContext) {
    const auto id = kemSuiteId(suite);
    // The raw agreement result is not used as a key itself. It is extracted first, and the
    // expansion then ties the secret to kemContext, which holds both public keys.
    SecureBytes prk = labeledExtract({}, id, "eae_prk", dh);
    return labeledExpand(prk, id, "shared_secret", kemContext, kNsecret);
}

struct Encapsulated {
    std::vector<uint8_t> enc;
    SecureBytes sharedSecret;
};

// The ephemeral key is prepared once: its agreement then costs one scalar
// multiplication and `enc` is the public key that came with it.
std::optional<Encapsulated> encap(const Suite& suite, ByteSpan recipientPublic,
                                  const X25519PrivateKey& ephemeral, ByteSpan ephemeralPublic) {
    // ephemeralPublic must belong to ephemeral, which is not checked here. With any other value
    // the recipient, who computes from enc, would arrive at a different secret.
    if (recipientPublic.size() != kX25519KeySize || ephemeralPublic.size() != kEncSize) {
        return std::nullopt;
    }
    auto dh = ephemeral.agree(recipientPublic);
    if (!dh) return std::nullopt;
    // The order is enc, then the recipient's public key. decap() must build the same bytes or the
    // two secrets differ.
    std::vector<uint8_t> kemContext(ephemeralPublic.begin(), ephemeralPublic.end());
    kemContext.insert(kemContext.end(), recipientPublic.begin(), recipientPublic.end());
    auto shared = extractAndExpand(suite, *dh, kemContext);
    if (!shared) return std::nullopt;
    return Encapsulated{std::vector<uint8_t>(ephemeralPublic.begin(), ephemeralPublic.end()),
                        std::move(*shared)};
}

// One prepared key gives both the agreement and the recipient's public key.
std::optional<SecureBytes> decap(const Suite& suite, ByteSpan enc, ByteSpan recipientSecret) {
    // Mirrors encap() from the other side: the recipient's secret key with enc gives the same
    // agreement result as the ephemeral key with the recipient's public key.
    if (enc.size() != kEncSize || recipientSecret.size() != kX25519KeySize) return std::nullopt;
    auto own = X25519PrivateKey::fromSecret(recipientSecret);
    if (!own) return std::nullopt;
    auto dh = own->agree(enc);
    if (!dh) return std::nullopt;
    std::vector<uint8_t> kemContext(enc.begin(), enc.end());
    kemContext.insert(kemContext.end(), own->publicKey().begin(), own->publicKey().end());
    return extractAndExpand(suite, *dh, kemContext);
}

// DeriveKeyPair's private half (section 7.1.3).
std::optional<SecureBytes> deriveSecret(const Suite& suite, ByteSpan ikm) {
    // Checked here because deriveKeyPair() and the sender set-up with a fresh key reach this point
    // before any other suite check.
    if (!supported(suite)) return std::nullopt;
    const auto id = kemSuiteId(suite);
    SecureBytes prk = labeledExtract({}, id, "dkp_prk", ikm);
    return labeledExpand(prk, id, "sk", {}, kX25519KeySize);
}

}  // namespace

// Sender and recipient both build their context here, so equal shared secret, info and suite give
// equal keys. The suite must already have passed supported().
struct ContextBuilder {
    // KeySchedule (section 5.1) for mode_base: empty psk and psk_id.
    static std::optional<Context> build(const Suite& suite, ByteSpan sharedSecret, ByteSpan info) {
        const auto id = hpkeSuiteId(suite);
        SecureBytes pskIdHash = labeledExtract({}, id, "psk_id_hash", {});
        SecureBytes infoHash = labeledExtract({}, id, "info_hash", info);
        // The context is the mode byte followed by two 32-byte hashes, 65 bytes in all. Hashing
        // info first keeps this length fixed however long info is.
        std::vector<uint8_t> ksContext{0x00};
        ksContext.insert(ksContext.end(), pskIdHash.begin(), pskIdHash.end());
        ksContext.insert(ksContext.end(), infoHash.begin(), infoHash.end());
        // The shared secret goes in as the salt and the empty psk as the input; swapping the two
        // would give keys that no other HPKE implementation derives.
        SecureBytes secret = labeledExtract(sharedSecret, id, "secret", {});
        // Key, nonce and exporter secret come from one secret and one context; their labels and
        // lengths keep them apart.
        auto key = labeledExpand(secret, id, "key", ksContext, keySize(suite.aead));
        auto baseNonce = labeledExpand(secret, id, "base_nonce", ksContext, kNn);
        auto exporter = labeledExpand(secret, id, "exp", ksContext, kNh);
        if (!key || !baseNonce || !exporter) return std::nullopt;
        auto cipher = AeadCipher::create(aeadAlgorithm(suite.aead), *key);
        if (!cipher) return std::nullopt;
        return Context(suite, std::move(*baseNonce), std::move(*exporter), std::move(*cipher));
    }
};

Context::Context(Suite suite, SecureBytes baseNonce, SecureBytes exporterSecret, AeadCipher cipher)
    : suite_(suite),
      baseNonce_(std::move(baseNonce)),
      exporterSecret_(std::move(exporterSecret)),
      cipher_(std::make_unique<AeadCipher>(std::move(cipher))) {}

Context::Context(Context&&) noexcept = default;
Context& Context::operator=(Context&&) noexcept = default;
Context::~Context() = default;

// XORs the sequence number, big-endian, into the last eight bytes of the base nonce and leaves the
// first four alone. Sequence 0 gives the base nonce itself; 0x0102 changes n[11] by 0x02 and n[10]
// by 0x01.
std::optional<std::vector<uint8_t>> Context::nonce() const {
    if (exhausted_ || baseNonce_.size() != kNn) return std::nullopt;
    std::vector<uint8_t> n(baseNonce_.begin(), baseNonce_.end());
    for (int i = 0; i < 8; ++i)
        n[kNn - 1 - i] ^= uint8_t(sequence_ >> (8 * i));
    return n;
}

// Returns the ciphertext with its tag, 16 bytes for both ciphers, and advances the sequence only
// after success. There is no lock around the counter, so callers must not seal on one context from
// two threads: both could take the same nonce.
std::optional<std::vector<uint8_t>> Context::seal(ByteSpan aad, ByteSpan plaintext) {
    auto n = nonce();
    if (!n || !cipher_) return std::nullopt;
    std::vector<uint8_t> out(plaintext.size() + kAeadTagSize);
    if (!cipher_->seal(*n, aad, plaintext, out)) return std::nullopt;
    // After the last number the context is closed instead of wrapping to 0, which would use the
    // first nonce again under the same key.
    if (sequence_ == std::numeric_limits<uint64_t>::max()) {
        exhausted_ = true;
    } else {
        ++sequence_;
    }
    return out;
}

std::optional<std::vector<uint8_t>> Context::open(ByteSpan aad, ByteSpan ciphertext) {
    auto n = nonce();
    // The length test also keeps the subtraction below from wrapping.
    if (!n || !cipher_ || ciphertext.size() < kAeadTagSize) return std::nullopt;
    std::vector<uint8_t> out(ciphertext.size() - kAeadTagSize);
    // A failed open leaves the sequence where it was, so a damaged message does not put the
    // context out of step and the genuine one can still be opened afterwards.
    if (!cipher_->open(*n, aad, ciphertext, out)) return std::nullopt;
    if (sequence_ == std::numeric_limits<uint64_t>::max()) {
        exhausted_ = true;
    } else {
        ++sequence_;
    }
    return out;
}

std::optional<SecureBytes> Context::exportSecret(ByteSpan exporterContext, size_t length) const {
    // HKDF-Expand yields at most 255 blocks, here 255 * 32 = 8160 bytes. Exporting does not touch
    // the sequence, so it still works once sealing is exhausted, and the same arguments give the
    // same secret again.
    if (length > 255 * kNh) return std::nullopt;
    return labeledExpand(exporterSecret_, hpkeSuiteId(suite_), "sec", exporterContext, length);
}

// Deterministic: the same suite and ikm give the same pair.
std::optional<KeyPair> deriveKeyPair(const Suite& suite, ByteSpan ikm) {
    auto secret = deriveSecret(suite, ikm);
    if (!secret) return std::nullopt;
    auto publicKey = x25519PublicFromSecret(*secret);
    if (!publicKey) return std::nullopt;
    return KeyPair{std::move(*secret), std::vector<uint8_t>(publicKey->begin(), publicKey->end())};
}

// The random bytes serve as ikm and pass through the derivation; they are not the private key
// themselves.
std::optional<KeyPair> generateKeyPair(const Suite& suite) {
    auto ikm = randomSecret(kX25519KeySize);
    if (!ikm) return std::nullopt;
    return deriveKeyPair(suite, *ikm);
}

namespace {

std::optional<SenderSetup> setupWith(const Suite& suite, ByteSpan recipientPublic, ByteSpan info,
                                     const X25519PrivateKey& ephemeral, ByteSpan ephemeralPublic) {
    if (!supported(suite)) return std::nullopt;
    auto encapsulated = encap(suite, recipientPublic, ephemeral, ephemeralPublic);
    if (!encapsulated) return std::nullopt;
    auto context = ContextBuilder::build(suite, encapsulated->sharedSecret, info);
    if (!context) return std::nullopt;
    return SenderSetup{std::move(encapsulated->enc), std::move(*context)};
}

}  // namespace

// For a caller-chosen ephemeral key, which must not be used twice with the same recipient and
// info: key and nonces would repeat. The public half is sent as given, so it has to match the
// secret.
std::optional<SenderSetup> setupBaseSender(const Suite& suite, ByteSpan recipientPublic,
                                           ByteSpan info, const KeyPair& ephemeral) {
    auto prepared = X25519PrivateKey::fromSecret(ephemeral.secret);
    if (!prepared) return std::nullopt;
    return setupWith(suite, recipientPublic, info, *prepared, ephemeral.publicKey);
}

// A fresh ephemeral key is prepared once; its public key comes with it.
std::optional<SenderSetup> setupBaseSender(const Suite& suite, ByteSpan recipientPublic,
                                           ByteSpan info) {
    auto ikm = randomSecret(kX25519KeySize);
    if (!ikm) return std::nullopt;
    auto secret = deriveSecret(suite, *ikm);
    if (!secret) return std::nullopt;
    auto prepared = X25519PrivateKey::fromSecret(*secret);
    if (!prepared) return std::nullopt;
    return setupWith(suite, recipientPublic, info, *prepared, prepared->publicKey());
}

// A wrong key or a different info is usually not noticed here. It leads to a context with other
// keys, and the first open() then fails.
std::optional<Context> setupBaseRecipient(const Suite& suite, ByteSpan enc,
                                          ByteSpan recipientSecret, ByteSpan info) {
    if (!supported(suite)) return std::nullopt;
    auto shared = decap(suite, enc, recipientSecret);
    if (!shared) return std::nullopt;
    return ContextBuilder::build(suite, *shared, info);
}

namespace {

// The context dies on return, so its key seals a single message at sequence 0.
std::optional<Sealed> sealOnce(std::optional<SenderSetup> setup, ByteSpan aad, ByteSpan plaintext) {
    if (!setup) return std::nullopt;
    auto ct = setup->context.seal(aad, plaintext);
    if (!ct) return std::nullopt;
    return Sealed{std::move(setup->enc), std::move(*ct)};
}

}  // namespace

std::optional<Sealed> sealBase(const Suite& suite, ByteSpan recipientPublic, ByteSpan info,
                               ByteSpan aad, ByteSpan plaintext, const KeyPair& ephemeral) {
    return sealOnce(setupBaseSender(suite, recipientPublic, info, ephemeral), aad, plaintext);
}

std::optional<Sealed> sealBase(const Suite& suite, ByteSpan recipientPublic, ByteSpan info,
                               ByteSpan aad, ByteSpan plaintext) {
    return sealOnce(setupBaseSender(suite, recipientPublic, info), aad, plaintext);
}

// Opens at sequence 0, and so fits the output of sealBase() or the first message of a sender
// context, not later ones.
std::optional<std::vector<uint8_t>> openBase(const Suite& suite, ByteSpan enc,
                                             ByteSpan recipientSecret, ByteSpan info, ByteSpan aad,
                                             ByteSpan ciphertext) {
    auto context = setupBaseRecipient(suite, enc, recipientSecret, info);
    if (!context) return std::nullopt;
    return context->open(aad, ciphertext);
}

// Seals no message; the recipient needs just enc, the same info and the same exporter context to
// derive the secret.
std::optional<SenderExport> sendExportBase(const Suite& suite, ByteSpan recipientPublic,
                                           ByteSpan info, ByteSpan exporterContext, size_t length) {
    auto setup = setupBaseSender(suite, recipientPublic, info);
    if (!setup) return std::nullopt;
    auto secret = setup->context.exportSecret(exporterContext, length);
    if (!secret) return std::nullopt;
    return SenderExport{std::move(setup->enc), std::move(*secret)};
}

// No tag is checked on this path. If info or the exporter context differs from the sender's, the
// call still succeeds but returns a different secret, so a mismatch has to show where the secret
// is used.
std::optional<SecureBytes> receiveExportBase(const Suite& suite, ByteSpan enc,
                                             ByteSpan recipientSecret, ByteSpan info,
                                             ByteSpan exporterContext, size_t length) {
    auto context = setupBaseRecipient(suite, enc, recipientSecret, info);
    if (!context) return std::nullopt;
    return context->exportSecret(exporterContext, length);
}

}  // namespace velmarin::crypto::hpke
