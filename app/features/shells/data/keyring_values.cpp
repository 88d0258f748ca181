/*
 * Decodes a stored base64 secret into SecureBytes and wipes the plain decoded copy.
 */
#include "app/features/shells/data/keyring_values.h"

#include "crypto_core/encoding.h"

namespace velmarin::shells {

std::optional<crypto::SecureBytes> readDhSecret(std::string_view value) {
    auto bytes = crypto::base64Decode(value);
    if (!bytes) return std::nullopt;
    std::optional<crypto::SecureBytes> secret;
    if (bytes->size() == 32) secret.emplace(*bytes);
    // Must follow the copy into secret; it also runs when the length was wrong.
    crypto::secureZero(*bytes);
    return secret;
}

}  // namespace velmarin::shells
