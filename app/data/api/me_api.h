// Who the signed-in principal of the active device session is, for
// attributing the user's own messages. Never fails: no answer is none.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/data/api/service_client.h"
#include "toolkit/async/future.h"

namespace velmarin::data {

class MeApi : public ServiceClient {
public:
    MeApi(net::Url baseUrl, std::string token, std::shared_ptr<async::Clock> clock = nullptr);

    async::Future<std::optional<std::string>> principalId();
};

}  // namespace velmarin::data
