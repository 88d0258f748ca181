// Opening a link in the user's external application, behind a seam so the
// views never call GIO themselves.
#pragma once

#include <memory>
#include <string>

namespace velmarin::chat {

class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;
    // Whether an application took the URI.
    virtual bool launch(const std::string& uri) = 0;
};

// g_app_info_launch_default_for_uri: the desktop's handler for the scheme.
std::shared_ptr<UrlLauncher> gioUrlLauncher();

}  // namespace velmarin::chat
