// The Velmarin and host whose session the host ended because this device
// had been idle: the connect screen offers to let this device back in
// through a device join. Held in memory only.
#pragma once

#include <optional>
#include <string>

#include "toolkit/state/providers.h"

namespace velmarin::providers {

struct IdleSignOut {
    std::string velmarin;
    std::string operatorUrl;
    friend bool operator==(const IdleSignOut&, const IdleSignOut&) = default;
};

// Nothing at start; a later notice replaces an earlier one.
extern const state::StateProvider<std::optional<IdleSignOut>> idleSignedOutProvider;

}  // namespace velmarin::providers
