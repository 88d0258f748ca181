/*
 * Seals a 32-byte seed for one receiver and one transfer slot, opens it on the other side, and
 * writes and reads the link that starts the exchange. Each side combines its own secret with the
 * other's public key, and both derive the same AEAD key as long as they use the same slot id and
 * the same sender and receiver keys. The slot id goes into the key derivation and the
 * authenticated data, so an envelope opened under another slot fails. The link carries the
 * sender's public key, which the receiver needs for opening.
 */
#include "app/services/mls/root_transfer.h"

#include <algorithm>

#include "app/models/pairing.h"
#include "app/models/text.h"
#include "app/models/uri.h"
#include "crypto_core/aead.h"
#include "crypto_core/kdf.h"
#include "crypto_core/random.h"
#include "toolkit/json/base64.h"
#include "toolkit/json/value.h"

namespace velmarin::crypto {
namespace {

constexpr size_t kNonceSize = 12;
constexpr size_t kSeedSize = 32;

std::string aadFor(std::string_view slotId) {
    return std::string(kRootTransferLabel) + ":" + std::string(slotId);
}

// Info is always slot, sender key, receiver key, whichever side computes it.
std::optional<SecureBytes> transferKey(const SecureBytes& shared, std::string_view slotId,
                                       const X25519Public& senderPublic,
                                       const X25519Public& receiverPublic) {
    // The two keys have a fixed length, so a slot id of any length leaves no doubt where each part
    // starts: a 4-byte id gives 4 + 32 + 32 = 68 bytes.
    std::vector<uint8_t> info(slotId.begin(), slotId.end());
    info.insert(info.end(), senderPublic.begin(), senderPublic.end());
    info.insert(info.end(), receiverPublic.begin(), receiverPublic.end());
    return hkdf(asBytes(kRootTransferLabel), shared, info, 32);
}

// Plain http passes only for a loopback address, where the traffic does not leave the machine. An
// empty host is refused whatever the scheme.
bool acceptableOperator(const models::LinkUri& url) {
    if (url.host.empty()) return false;
    if (url.scheme == "https") return true;
    return url.scheme == "http" && models::isLoopbackAddress(url.host);
}

}  // namespace

RootTransferUnsealFailure::RootTransferUnsealFailure(std::string message)
    : std::runtime_error("RootTransferUnsealFailure: " + message), message_(std::move(message)) {}

RootTransferCrypto::RootTransferCrypto(RandomSource random) : random_(std::move(random)) {
    // An empty std::function would throw when called, so the default is filled in once here and
    // the methods can call the source without a check.
    if (!random_) random_ = [](MutableByteSpan out) { return randomBytes(out); };
}

SimpleEphemeral RootTransferCrypto::newEphemeralKeyPair() const {
    SecureBytes secret(kX25519KeySize);
    if (!random_(secret.mutableSpan())) throw std::runtime_error("random source failed");
    auto publicKey = x25519PublicFromSecret(secret);
    if (!publicKey) throw std::runtime_error("X25519 key generation failed");
    SimpleEphemeral e;
    // Moved only after the public key has been derived from it.
    e.keyPair.secret = std::move(secret);
    e.keyPair.publicKey = *publicKey;
    e.publicKey = *publicKey;
    return e;
}

std::vector<uint8_t> RootTransferCrypto::sealRootSeed(const X25519KeyPair& sender,
                                                      const X25519Public& senderPublic,
                                                      const X25519Public& receiverPublic,
                                                      std::string_view slotId,
                                                      ByteSpan rootSeed) const {
    // The fixed seed length is what makes the envelope size constant: 1 + 12 + 32 + 16 = 61.
    if (rootSeed.size() != kSeedSize) throw std::invalid_argument("root seed must be 32 bytes");
    auto shared = x25519(sender.secret, receiverPublic);
    if (!shared) throw std::runtime_error("X25519 key agreement failed");
    auto key = transferKey(*shared, slotId, senderPublic, receiverPublic);
    if (!key) throw std::runtime_error("HKDF failed");
    std::array<uint8_t, kNonceSize> nonce{};
    // Sealing twice with the same key pairs and slot derives the same key, so the nonce must be
    // new on each call; a repeated one would break the secrecy and authentication of
    // ChaCha20-Poly1305.
    if (!random_(nonce)) throw std::runtime_error("random source failed");
    const std::string aad = aadFor(slotId);
    auto sealed = aeadSeal(AeadAlgorithm::ChaCha20Poly1305, *key, nonce, asBytes(aad), rootSeed);
    if (!sealed || sealed->size() != kSeedSize + kAeadTagSize) {
        throw std::runtime_error("ChaCha20-Poly1305 sealing failed");
    }
    std::vector<uint8_t> envelope;
    envelope.reserve(kRootTransferEnvelopeSize);
    envelope.push_back(kRootTransferVersion);
    envelope.insert(envelope.end(), nonce.begin(), nonce.end());
    envelope.insert(envelope.end(), sealed->begin(), sealed->end());
    return envelope;
}

SecureBytes RootTransferCrypto::unsealRootSeed(ByteSpan envelope, const X25519KeyPair& receiver,
                                               const X25519Public& receiverPublic,
                                               const X25519Public& senderPublic,
                                               std::string_view slotId) const {
    // The size is tested first, so an empty envelope is refused before its first byte is read and
    // the subspans below stay in range.
    if (envelope.size() != kRootTransferEnvelopeSize || envelope[0] != kRootTransferVersion) {
        throw RootTransferUnsealFailure("unrecognized envelope");
    }
    // An all-zero agreement (a sender key of small order) is refused by
    // crypto-core; nothing sealed under it can be genuine.
    auto shared = x25519(receiver.secret, senderPublic);
    if (!shared) throw RootTransferUnsealFailure("authentication failed");
    // Sender before receiver here too, although this side is the receiver; swapping them would
    // derive another key and no envelope would open.
    auto key = transferKey(*shared, slotId, senderPublic, receiverPublic);
    if (!key) throw std::runtime_error("HKDF failed");
    const std::string aad = aadFor(slotId);
    // Byte 0 is the version, bytes 1 to 12 are the nonce, and bytes 13 to 60 are the 32 bytes of
    // ciphertext followed by the 16-byte tag.
    auto seed =
        aeadOpenSecret(AeadAlgorithm::ChaCha20Poly1305, *key, envelope.subspan(1, kNonceSize),
                       asBytes(aad), envelope.subspan(1 + kNonceSize));
    // A wrong key, another slot and an altered envelope all end here, with the same message as a
    // refused sender key.
    if (!seed) throw RootTransferUnsealFailure("authentication failed");
    return std::move(*seed);
}

std::string RootTransferOffer::toUri() const {
    const jsonkit::Bytes key(senderKey.begin(), senderKey.end());
    return "velmarin-chat://root-transfer?s=" + models::encodeQueryComponent(slotId) +
           "&k=" + models::encodeQueryComponent(jsonkit::base64UrlEncode(key)) +
           "&u=" + models::encodeQueryComponent(operatorUrl) +
           "&a=" + models::encodeQueryComponent(address) +
           "&c=" + models::encodeQueryComponent(pairingCode);
}

std::optional<RootTransferOffer> RootTransferOffer::parse(std::string_view text) {
    auto link = models::LinkUri::parse(models::trimWhiteSpace(text));
    if (!link || link->scheme != "velmarin-chat" || link->host != "root-transfer") {
        return std::nullopt;
    }
    const std::string* s = link->param("s");
    const std::string* k = link->param("k");
    const std::string* u = link->param("u");
    const std::string* a = link->param("a");
    const std::string* c = link->param("c");
    // An empty "k" or "u" needs no test here: the length check refuses the first, and the host
    // check the second.
    if (!s || !k || !u || !a || !c || s->empty() || a->empty() || c->empty()) {
        return std::nullopt;
    }
    jsonkit::Bytes key;
    try {
        key = jsonkit::base64UrlNoPadDecode(*k);
    } catch (const jsonkit::FormatError&) {
        return std::nullopt;
    }
    // The copy below writes into a fixed-size array, so a longer key would run past its end and a
    // shorter one would leave zeros.
    if (key.size() != kX25519KeySize) return std::nullopt;
    // The receiver sends the pairing code there: only https, or http to
    // this machine.
    auto host = models::LinkUri::parse(*u);
    if (!host || !acceptableOperator(*host)) return std::nullopt;
    RootTransferOffer offer;
    offer.slotId = *s;
    std::copy(key.begin(), key.end(), offer.senderKey.begin());
    // Taken from the parsed link, so the offer holds the text of the link that passed the check.
    offer.operatorUrl = host->text;
    offer.address = *a;
    offer.pairingCode = *c;
    return offer;
}

}  // namespace velmarin::crypto
