// The operator host's apps: units on the user's machines that the operator
// starts and stops on demand, one session per unit. One request per
// operation, no caching, no retry; transport failures pass unchanged and a
// success body its reader rejects fails with a format error.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data/api/hosted_wire.h"
#include "app/data/api/service_client.h"
#include "app/models/app_view.h"
#include "toolkit/async/future.h"

namespace velmarin::data {

using models::parseWireDuration;

// Requests keep the base URL's query. A 404 throws AppsSurfaceAbsent, any
// other failed status AppsApiException.
class AppsApiClient : public ServiceClient {
public:
    // Without a token no "Authorization" header is sent.
    AppsApiClient(net::Url baseUrl, std::optional<std::string> token,
                  std::shared_ptr<async::Clock> clock = nullptr);

    async::Future<std::vector<models::AppView>> fetchApps();
    // `name` is the unit's AppView name, sent as one encoded path component.
    async::Future<models::AppView> startSession(std::string name);
    async::Future<models::AppView> stopSession(std::string name);

private:
    net::HttpRequest sessionRequest(net::Method method, const std::string& name) const;
};

}  // namespace velmarin::data
