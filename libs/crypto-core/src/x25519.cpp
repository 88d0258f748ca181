#include "crypto_core/x25519.h"

#include <openssl/evp.h>

#include "crypto_core/random.h"
#include "openssl_util.h"

namespace velmarin::crypto {

std::optional<X25519Public> x25519PublicFromSecret(ByteSpan secret) {
    if (secret.size() != kX25519KeySize) return std::nullopt;
    detail::Pkey key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size()));
    if (!key) return std::nullopt;
    X25519Public out{};
    size_t len = out.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &len) != 1 || len != out.size()) {
        return std::nullopt;
    }
    return out;
}

std::optional<X25519KeyPair> x25519Generate() {
    auto secret = randomSecret(kX25519KeySize);
    if (!secret) return std::nullopt;
    auto publicKey = x25519PublicFromSecret(*secret);
    if (!publicKey) return std::nullopt;
    return X25519KeyPair{std::move(*secret), *publicKey};
}

std::optional<SecureBytes> x25519(ByteSpan secret, ByteSpan peerPublic) {
    if (secret.size() != kX25519KeySize || peerPublic.size() != kX25519KeySize) {
        return std::nullopt;
    }
    detail::Pkey own(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size()));
    detail::Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublic.data(),
                                                  peerPublic.size()));
    if (!own || !peer) return std::nullopt;
    detail::PkeyCtx ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1) {
        return std::nullopt;
    }
    SecureBytes shared(kX25519KeySize);
    size_t len = shared.size();
    if (EVP_PKEY_derive(ctx.get(), shared.data(), &len) != 1 || len != kX25519KeySize) {
        return std::nullopt;
    }
    // A small-order peer key gives all zeros; OpenSSL refuses it too, but the
    // check must not depend on that.
    uint8_t acc = 0;
    for (uint8_t b : shared)
        acc |= b;
    if (acc == 0) return std::nullopt;
    return shared;
}

}  // namespace velmarin::crypto
