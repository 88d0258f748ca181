// Readers of outside bytes for the connect screen: the operator's client
// configuration and the texts a QR scan yields.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/models/pairing.h"

namespace velmarin::binding {

// The connect sheet's probe of the operator host.
enum class Probe { pending, answered, silent };
struct ProbeResult {
    Probe probe = Probe::silent;
    bool hubEnrollment = false;
    friend bool operator==(const ProbeResult&, const ProbeResult&) = default;
};
// Reads the answer to "GET /v1/chat/clients/config".
ProbeResult readProbeAnswer(int status, const std::string& body);

// The first detected text that reads as a pairing link ("velmarin-pair" or
// "velmarin-chat"); none when no text does.
std::optional<models::PairingCredential> credentialFromDetections(
    const std::vector<std::optional<std::string>>& texts);

}  // namespace velmarin::binding
