/*
 * Generates X25519 keys and computes shared secrets. X25519PrivateKey keeps the OpenSSL key and a
 * ready derivation context, so repeated agreements skip that setup. x25519 builds such a key for a
 * single use.
 */
#include "crypto_core/x25519.h"

#include <openssl/evp.h>

#include <mutex>

#include "crypto_core/random.h"
#include "openssl_util.h"

namespace velmarin::crypto {

std::optional<X25519Public> x25519PublicFromSecret(ByteSpan secret) {
    if (secret.size() != kX25519KeySize) return std::nullopt;
    detail::Pkey key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size()));
    if (!key) return std::nullopt;
    X25519Public out{};
    if (!detail::rawPublicKey(key.get(), out)) return std::nullopt;
    return out;
}

std::optional<X25519KeyPair> x25519Generate() {
    auto secret = randomSecret(kX25519KeySize);
    if (!secret) return std::nullopt;
    auto publicKey = x25519PublicFromSecret(*secret);
    if (!publicKey) return std::nullopt;
    return X25519KeyPair{std::move(*secret), *publicKey};
}

// Held through a pointer so that the key object can be moved although a mutex cannot.
struct X25519PrivateKey::State {
    detail::Pkey key;
    detail::PkeyCtx ctx;
    std::mutex lock;
};

X25519PrivateKey::X25519PrivateKey(std::unique_ptr<State> state) noexcept
    : state_(std::move(state)) {}
// Defaulted here rather than in the class because destroying State needs its full definition.
X25519PrivateKey::~X25519PrivateKey() = default;
X25519PrivateKey::X25519PrivateKey(X25519PrivateKey&&) noexcept = default;
X25519PrivateKey& X25519PrivateKey::operator=(X25519PrivateKey&&) noexcept = default;

std::optional<X25519PrivateKey> X25519PrivateKey::fromSecret(ByteSpan secret) {
    if (secret.size() != kX25519KeySize) return std::nullopt;
    auto state = std::make_unique<State>();
    state->key.reset(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size()));
    if (!state->key) return std::nullopt;
    state->ctx.reset(EVP_PKEY_CTX_new(state->key.get(), nullptr));
    // Done once here; agreeInto then just sets a new peer on the same context.
    if (!state->ctx || EVP_PKEY_derive_init(state->ctx.get()) != 1) return std::nullopt;
    X25519PrivateKey out(std::move(state));
    if (!detail::rawPublicKey(out.state_->key.get(), out.publicKey_)) return std::nullopt;
    return out;
}

bool X25519PrivateKey::agreeInto(ByteSpan peerPublic, MutableByteSpan out) const {
    if (out.size() != kX25519KeySize) return false;
    // Cleared before anything else can fail, so old contents are not mistaken for a result.
    // peerPublic must therefore not overlap out.
    secureZero(out);
    // state_ is null once the key has been moved from, and such a key refuses to agree.
    if (!state_ || peerPublic.size() != kX25519KeySize) return false;
    detail::Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublic.data(),
                                                  peerPublic.size()));
    if (!peer) return false;
    size_t len = out.size();
    {
        // The method is const, but setting the peer changes the shared context. Without the lock,
        // two threads could derive with each other's peer key.
        std::lock_guard<std::mutex> hold(state_->lock);
        if (EVP_PKEY_derive_set_peer(state_->ctx.get(), peer.get()) != 1 ||
            EVP_PKEY_derive(state_->ctx.get(), out.data(), &len) != 1) {
            secureZero(out);
            return false;
        }
    }
    // A small-order peer key gives all zeros; OpenSSL refuses it too, but the
    // check must not depend on that.
    uint8_t acc = 0;
    // ORs all bytes together without stopping early, so the time taken does not depend on the
    // secret. acc stays 0 only if every byte is 0.
    for (uint8_t b : out)
        acc |= b;
    if (len != kX25519KeySize || acc == 0) {
        secureZero(out);
        return false;
    }
    return true;
}

std::optional<SecureBytes> X25519PrivateKey::agree(ByteSpan peerPublic) const {
    SecureBytes shared(kX25519KeySize);
    if (!agreeInto(peerPublic, shared.mutableSpan())) return std::nullopt;
    return shared;
}

std::optional<SecureBytes> x25519(ByteSpan secret, ByteSpan peerPublic) {
    // Tested first so that a peer key of the wrong length does not cost a private key setup.
    if (peerPublic.size() != kX25519KeySize) return std::nullopt;
    auto key = X25519PrivateKey::fromSecret(secret);
    if (!key) return std::nullopt;
    return key->agree(peerPublic);
}

}  // namespace velmarin::crypto
