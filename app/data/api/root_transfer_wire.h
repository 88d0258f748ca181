// The root-transfer client's slot, its failure and its readers of the
// operator host's answers. Success bodies that do not read fail with
// jsonkit::FormatError or TypeError.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/json/date_time.h"

namespace velmarin::data {

struct RootTransferSlot {
    std::string id;
    jsonkit::DateTime expiresAt = jsonkit::DateTime::fromUnixMicros(0);
};

// "RootTransferApiException(<operation>, HTTP <status>)"
class RootTransferApiException : public std::runtime_error {
public:
    // "mint slot", "deposit", "collect" or "mint pairing code".
    RootTransferApiException(std::string operation, int status);
    const std::string& operation() const { return operation_; }
    int status() const { return status_; }

private:
    std::string operation_;
    int status_;
};

// YYYY-MM-DDTHH:MM:SS, an optional fraction, then "Z" or +HH:MM / -HH:MM.
std::optional<jsonkit::DateTime> parseStrictIso8601(std::string_view text);

// {"id", "expires_at"} of a minted slot.
RootTransferSlot readTransferSlot(std::string_view body);
// The envelope of {"sealed_blob"} (unpadded URL-safe base64).
std::vector<uint8_t> readSealedBlob(std::string_view body);
// {"code"} of a minted pairing code.
std::string readPairingCode(std::string_view body);

}  // namespace velmarin::data
