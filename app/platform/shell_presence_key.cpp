/*
 * Turns a stored base64 text into a key pair; text that does not decode, a wrong length or a
 * refused scalar gives nullopt, and the plain decoded bytes are wiped before either later exit.
 */
#include "app/platform/shell_presence_key.h"

#include "crypto_core/encoding.h"

namespace velmarin::platform {

std::optional<PresenceKey> readPresenceKey(std::string_view value) {
    auto bytes = crypto::base64Decode(value);
    if (!bytes) return std::nullopt;
    if (bytes->size() != crypto::kP256ScalarSize) {
        crypto::secureZero(*bytes);
        return std::nullopt;
    }
    PresenceKey key{crypto::SecureBytes(*bytes), {}};
    crypto::secureZero(*bytes);
    auto pub = crypto::p256PublicFromSecret(key.secret);
    if (!pub) return std::nullopt;
    key.publicKey = *pub;
    return key;
}

}  // namespace velmarin::platform
