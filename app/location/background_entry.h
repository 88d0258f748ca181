// The entry the native location side runs, in an instance of its own, when
// the OS wakes the application for a zone transition, after a reboot, or for
// a running track.
#pragma once

#include <vector>

#include "toolkit/state/container.h"

namespace velmarin::location {

// Builds its own state container, drains, registers zones or serves the
// track, and always ends with the platform's "finish".
void locationBackgroundMain();
// The same with entries of the container replaced (a wake under test).
void locationBackgroundMainWith(std::vector<state::Override> overrides);

}  // namespace velmarin::location
