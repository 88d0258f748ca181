// Whether the application is in the foreground, and the lifecycle states
// of the window it is told of.
#pragma once

namespace velmarin::startup {

enum class AppVisibility { foreground, background };
enum class AppLifecycleState { resumed, inactive, hidden, paused, detached };

}  // namespace velmarin::startup
