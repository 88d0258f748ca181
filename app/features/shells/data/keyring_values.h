// Reading this device's shell values back from the keyring.
#pragma once

#include <optional>
#include <string_view>

#include "crypto_core/secure_bytes.h"

namespace velmarin::shells {

// "shell_dh.<id>": standard base64 of exactly 32 bytes; anything else none.
std::optional<crypto::SecureBytes> readDhSecret(std::string_view value);

}  // namespace velmarin::shells
