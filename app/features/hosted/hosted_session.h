// The signed-in session the hosted-resource entries are built for.
#pragma once

#include <optional>
#include <string>

#include "app/models/session.h"
#include "toolkit/state/container.h"

namespace velmarin::hosted {

// The session while the pairing state is Authenticated; watching it
// rebuilds the caller with every change of that state.
std::optional<models::Session> watchSignedInSession(state::Ref& ref);

// The session's token for a client, none when signed out.
std::optional<std::string> watchClientToken(state::Ref& ref);

}  // namespace velmarin::hosted
