// The entries through which the application reaches the management API of
// the active device session. The pairing work adds the publication,
// enrollment, share-sheet and sub-user entries here.
#pragma once

#include <memory>

#include "app/data/api/clients_api.h"
#include "toolkit/state/providers.h"

namespace velmarin::providers {

// A ClientsApi for the session of the Authenticated pairing state, with its
// operator base URL and token; none otherwise (also for a session whose URL
// is not an http(s) URL). The client is closed when the entry is rebuilt or
// disposed.
extern const state::Provider<std::shared_ptr<data::ClientsApi>> clientsApiProvider;

}  // namespace velmarin::providers
