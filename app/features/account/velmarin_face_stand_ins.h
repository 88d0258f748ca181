// STAND-IN: the Velmarin face sheet that asks before a photo goes on the
// Velmarin, until the settings screens bring it. Asking answers false.
#pragma once

#include <optional>
#include <string>

#include "toolkit/async/future.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::features {

async::Future<bool> askAndCopyVelmarinFace(state::ProviderContainer& providers, ui::ViewHost& host,
                                           std::optional<std::string> ownPhoto = std::nullopt);

}  // namespace velmarin::features
