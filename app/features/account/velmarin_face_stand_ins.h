// STAND-IN: the Velmarin face sheet that asks before a photo goes on the
// Velmarin, and the shrinking of a picked photo, until the settings screens
// bring them. Asking answers false; shrinking gives none.
#pragma once

#include <optional>
#include <string>

#include "toolkit/async/future.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::features {

async::Future<bool> askAndCopyVelmarinFace(state::ProviderContainer& providers, ui::ViewHost& host,
                                           std::optional<std::string> ownPhoto = std::nullopt);
std::optional<std::string> shrinkForVelmarinFace(const std::string& imageBytes);

}  // namespace velmarin::features
