// STAND-IN for the recovery flow still to come: the entry that resumes a
// committed root recovery when it is built. It answers false (nothing to
// resume). The connect screen keeps it alive while it is shown; replace it
// with the real entry of the same name.
#pragma once

#include "toolkit/state/providers.h"

namespace velmarin::providers {

extern const state::FutureProvider<bool> recoveryResumeProvider;

}  // namespace velmarin::providers
