#pragma once

#include <chrono>
#include <string>

namespace velmarin::services {

// A coarse age label for logs: "unknown" for a negative duration, else by
// whole days "lt_1d", "lt_7d", "lt_30d", "lt_180d" or "gte_180d".
std::string ageBucket(std::chrono::microseconds age);

}  // namespace velmarin::services
