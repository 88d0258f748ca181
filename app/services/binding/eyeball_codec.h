// Pairing codes as people type them: the short grouped code read off another
// screen ("XXXX-XXXX-XXXX", Crockford base-32 without I, L, O, U) or the
// 32-byte secret in URL-safe base64, and the operator address typed beside it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "toolkit/net/url.h"

namespace velmarin::binding {

struct EyeballCodec {
    // The code's bytes in URL-safe base64 without padding, or none when the
    // text is not a grouped code. "-" and spaces are ignored, case too; the
    // bits left over after the last whole byte are dropped.
    static std::optional<std::string> normalize(std::string_view code);
};

// What the code field sends: a trimmed base64 text of exactly 32 bytes as it
// is, else the normalized grouped code; none when neither reads.
std::optional<std::string> resolvePairingCode(std::string_view text);

enum class OperatorAddressProblem { none, unreadable, insecure };

struct OperatorAddress {
    std::optional<net::Url> url;
    OperatorAddressProblem problem = OperatorAddressProblem::unreadable;
};

// The typed operator address: it must parse with a host, and travel over
// https (http only to a loopback host), since the pairing code and then the
// session token go to it.
OperatorAddress readOperatorAddress(std::string_view text);

// The text without leading and trailing white space.
std::string trimmed(std::string_view text);

}  // namespace velmarin::binding
