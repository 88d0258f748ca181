/*
 * Builds account-site links by giving the issuer another path, and supplies the launcher that
 * opens links through a provider, so it can be overridden.
 */
#include "app/providers/external_links.h"

namespace velmarin::providers {

const state::Provider<platform::UriLauncher> externalLinkLauncherProvider(
    [](state::Ref&) -> platform::UriLauncher { return platform::launchDefaultForUri; },
    {"externalLinkLauncher"});

std::string manageAccountUri(const net::Url& issuer) {
    return issuer.withRawPath("/account");
}

std::string velmarinDashboardUri(const net::Url& issuer) {
    return issuer.withRawPath("/dashboard/velmarins");
}

}  // namespace velmarin::providers
