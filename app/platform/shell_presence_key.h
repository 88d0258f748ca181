// The presence key of one scope as the keyring keeps it: standard base64 of
// the 32-byte P-256 scalar.
#pragma once

#include <optional>
#include <string_view>

#include "crypto_core/p256.h"
#include "crypto_core/secure_bytes.h"

namespace velmarin::platform {

struct PresenceKey {
    crypto::SecureBytes secret;
    crypto::P256Public publicKey{};
};

// None unless the value is a valid scalar.
std::optional<PresenceKey> readPresenceKey(std::string_view value);

}  // namespace velmarin::platform
