// The operator host's owner-location endpoint: posting queued events and
// erasing stored ones.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data/api/location_event.h"
#include "app/data/api/service_client.h"

namespace velmarin::data {

class LocationApi : public ServiceClient {
public:
    static constexpr async::Duration kPostLimit = std::chrono::seconds(12);

    LocationApi(net::Url baseUrl, std::string token, std::shared_ptr<async::Clock> clock = nullptr);

    // The number of events the server accepted. Every failure is a
    // LocationRefusedException or a LocationTransientException.
    async::Future<long long> post(std::vector<location::LocationEvent> events);
    // The number of events the server erased. A failure before an answer
    // (the HTTP layer's idle limit among them) reaches the caller as it is.
    async::Future<long long> erase(bool all = false,
                                   std::optional<std::string> trackId = std::nullopt);
};

}  // namespace velmarin::data
