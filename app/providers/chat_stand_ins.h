// Stand-ins for entries of the chat repository until that work lands.
#pragma once

#include <string>

#include "toolkit/state/providers.h"

namespace velmarin::providers {

// STAND-IN: the chat repository's ownerVelmarinProvider replaces this one
// (same name and meaning). The velmarin address of the Authenticated
// session; the empty text while none is authenticated.
extern const state::Provider<std::string> ownerVelmarinProvider;

}  // namespace velmarin::providers
