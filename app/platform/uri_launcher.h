// Opening a URI in the application the desktop chooses for it (the default
// browser for https).
#pragma once

#include <functional>
#include <string>

#include "toolkit/async/future.h"

namespace velmarin::platform {

// Opens the URI; true when the desktop started an application for it.
using UriLauncher = std::function<async::Future<bool>(std::string uri)>;

// GIO's default application for the URI's scheme
// (g_app_info_launch_default_for_uri_async). No handler, or a launch that
// fails, is false.
async::Future<bool> launchDefaultForUri(std::string uri);

}  // namespace velmarin::platform
