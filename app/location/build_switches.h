// What this build offers of owner location, fixed when it is built. The
// engine behind the switch is complete; tests turn it on by overriding
// locationInBuildProvider and locationStageProvider.
#pragma once

#include <string_view>

namespace velmarin::location {

inline constexpr bool kLocationInBuild = false;
inline constexpr std::string_view kLocationStageKey = "zones";
// Maps (and so place and live sharing, which need one) are not offered.
inline constexpr bool kMapOffered = false;

}  // namespace velmarin::location
