// Who the signed-in principal of the active device session is, for
// attributing the user's own messages. Never fails: no answer is none.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/data/api/service_client.h"
#include "toolkit/async/future.h"

namespace velmarin::data {

// The principal's own record on the operator host.
struct MeRecord {
    std::string id;
    std::string role;  // "owner" for the Velmarin's owner
    friend bool operator==(const MeRecord&, const MeRecord&) = default;
};

// None unless a JSON object whose "id" and "role" are both text.
std::optional<MeRecord> readMeRecord(std::string_view body);

class MeApi : public ServiceClient {
public:
    MeApi(net::Url baseUrl, std::string token, std::shared_ptr<async::Clock> clock = nullptr);

    async::Future<std::optional<std::string>> principalId();
    // The id and role; none for any answer but a 200 with both, or an error.
    async::Future<std::optional<MeRecord>> whoAmI();
};

}  // namespace velmarin::data
