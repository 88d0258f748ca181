// Opening outside pages (the account site) in the desktop's browser.
#pragma once

#include <string>

#include "app/platform/uri_launcher.h"
#include "toolkit/net/url.h"
#include "toolkit/state/providers.h"

namespace velmarin::providers {

// URI → future of true when the link was opened; by default the desktop's
// application for it. Tests replace it.
extern const state::Provider<platform::UriLauncher> externalLinkLauncherProvider;

// The account server's account page: the issuer with the path "/account".
std::string manageAccountUri(const net::Url& issuer);
// The issuer with the path "/dashboard/velmarins".
std::string velmarinDashboardUri(const net::Url& issuer);

}  // namespace velmarin::providers
