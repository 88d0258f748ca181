/*
 * Starts empty; the initial value lasts until something sets the entry.
 */
#include "app/providers/idle_sign_out.h"

namespace velmarin::providers {

const state::StateProvider<std::optional<IdleSignOut>> idleSignedOutProvider(
    [](state::Ref&) { return std::optional<IdleSignOut>(); }, {"idleSignedOut"});

}  // namespace velmarin::providers
