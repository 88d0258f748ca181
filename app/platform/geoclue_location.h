// The native side of "co.velmarin.chat/location" on the Linux desktop:
// one-shot fixes and the grant from GeoClue 2 on the system bus. A desktop
// has no geofences, foreground service or wake-ups: every other method
// answers "not implemented".
#pragma once

#include <memory>

#include "toolkit/async/clock.h"
#include "toolkit/channels/channels.h"

namespace velmarin::platform {

inline constexpr const char* kGeoclueDesktopId = "co.velmarin.chat";

void installGeoclueLocation(channels::Channels& channels,
                            std::shared_ptr<async::Clock> clock = async::Clock::system());

}  // namespace velmarin::platform
