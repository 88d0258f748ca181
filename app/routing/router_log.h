// The router's log lines, on logger "velmarin.router".
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "app/providers/app_phase.h"
#include "toolkit/router/router.h"

namespace velmarin::routing {

void logPhase(const providers::AppPhase* previous, const providers::AppPhase& next);
void logRedirect(const std::string& from, const std::string& to);
void logDeepLink(const std::string& text, const providers::AppPhase& phase);
void logDeepLinkUnavailable(const std::string& error);

// "push: …", "pop: … → …", "replace: … → …"; a page without a route name
// is "(unnamed)".
class RouterNavigatorObserver : public router::NavigatorObserver {
public:
    void didPush(const router::Page& page, const router::Page* previous) override;
    void didPop(const router::Page& page, const router::Page* now) override;
    void didReplace(const router::Page& newPage, const router::Page* oldPage) override;
};

}  // namespace velmarin::routing
