// Who the signed-in principal of the active device session is, for
// attributing the user's own messages. Never fails: no answer is none.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/data/api/account_wire.h"
#include "app/data/api/service_client.h"
#include "toolkit/async/future.h"

namespace velmarin::data {

class MeApi : public ServiceClient {
public:
    MeApi(net::Url baseUrl, std::string token, std::shared_ptr<async::Clock> clock = nullptr);

    async::Future<std::optional<std::string>> principalId();
    // The id and role; none for any answer but a 200 with both, or an error.
    async::Future<std::optional<MeRecord>> whoAmI();
};

}  // namespace velmarin::data
