// The trust a session checks servers against, set before its first request
// or upgrade (inside toolkit/net only).
#pragma once

#include <libsoup/soup.h>

namespace velmarin::net::detail {

// Sets the process's shared trust on `session` once. The first call loads
// the TLS backend and the system's trust store, so no session waits for it
// before it is used.
void ensureTrust(SoupSession* session);

}  // namespace velmarin::net::detail
