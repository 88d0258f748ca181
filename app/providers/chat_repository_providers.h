// The entries the chat repository is built from. The chat-repository work
// adds the repository entries here; for now the operator base URL.
#pragma once

#include "toolkit/net/url.h"
#include "toolkit/state/providers.h"

namespace velmarin::providers {

// The operator base URL of the session in the Authenticated pairing state;
// without one, plain HTTP to 127.0.0.1 at port 8080. Rebuilt whenever the
// pairing state changes, so every client built from it is rebuilt too. A
// session URL that does not parse fails the entry.
extern const state::Provider<net::Url> operatorBaseUrlProvider;

}  // namespace velmarin::providers
