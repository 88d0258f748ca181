#pragma once

// Canonical JSON: compact, object members in byte order of their keys at
// every depth, strings escaped only where JSON requires.

#include <string>

#include "credential.h"
#include "outcome.h"

namespace velmarin::mls::service {

Result<std::string, std::string> canonical_json(const Json& value);
// The record without its top-level "signature" member, canonically written:
// the bytes an account's root key signs.
Result<Bytes, std::string> canonical_delegation_bytes(const Json& record);

}  // namespace velmarin::mls::service
