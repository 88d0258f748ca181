// The battery level from UPower's display device on the system bus.
#pragma once

#include <cstdint>
#include <optional>

#include "toolkit/async/future.h"

namespace velmarin::platform::map_native {

// The display device's percentage while a battery is present; none without
// UPower, without a battery or with a value out of range.
async::Future<std::optional<int64_t>> upowerBatteryPercent();

}  // namespace velmarin::platform::map_native
