// The home-automation hubs linked to the operator host: the list, the
// removal of a hub's record and the revocation of the machine behind a hub.
// One request per operation, no caching, no retry; transport failures pass
// unchanged and a success body its reader rejects fails with a format error.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data/api/hosted_wire.h"
#include "app/data/api/service_client.h"
#include "app/models/home_view.h"
#include "toolkit/async/future.h"

namespace velmarin::data {

// Requests drop the base URL's path and query. Failed statuses throw
// HomesApiException (code "http_<status>" unless the body names one).
class HomesApiClient : public ServiceClient {
public:
    // Without a token no "Authorization" header is sent.
    HomesApiClient(net::Url baseUrl, std::optional<std::string> token,
                   std::shared_ptr<async::Clock> clock = nullptr);

    // 403, 404, and a 400 whose body names "available_kinds", throw HomesAbsent.
    async::Future<std::vector<models::HomeView>> listHomes();
    // A hub already gone (404) counts as deleted.
    async::Future<void> deleteHome(std::string name);
    // A hub's disconnect revokes its machine first; a HomesApiException with
    // the code "no_machine" means it is already revoked.
    async::Future<void> revokeMachine(std::string machine);
};

}  // namespace velmarin::data
