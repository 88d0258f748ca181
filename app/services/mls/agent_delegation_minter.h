#pragma once

// Mints the signed delegation of an agent device through the engine library
// (the device-join decision uses it).

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "crypto_core/secure_bytes.h"
#include "toolkit/json/value.h"

namespace velmarin::crypto {

struct AgentDelegationRequest {
    SecureBytes rootSeed;
    std::string velmarin;
    std::string deviceId;
    std::vector<uint8_t> devicePublicKey;
    std::string harness;
    std::string deviceLabel;
    std::chrono::system_clock::time_point issuedAt;
};

// The signed delegation as a JSON object (it expires 30 days after
// `issuedAt`).
using AgentDelegationMinter = std::function<jsonkit::Value(const AgentDelegationRequest&)>;

// Opens the engine library for every mint. Throws what the binding throws
// (MlsLoadError when the library is missing, MlsFfiException with code 2 for
// a bad argument and 1 for a failed mint) and jsonkit::TypeError when the
// library answers something other than a JSON object.
jsonkit::Value nativeAgentDelegationMinter(const AgentDelegationRequest& request);

}  // namespace velmarin::crypto
