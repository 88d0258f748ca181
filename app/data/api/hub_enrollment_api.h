// Asks the account server for an enrollment token that lets this device
// enroll with a Velmarin the signed-in account owns.
#pragma once

#include <memory>
#include <string>

#include "app/data/api/account_wire.h"
#include "app/data/api/service_client.h"
#include "toolkit/async/future.h"

namespace velmarin::data {

class HubEnrollmentApi : public ServiceClient {
public:
    // `accountServer`: the sign-in issuer's URL.
    explicit HubEnrollmentApi(net::Url accountServer,
                              std::shared_ptr<async::Clock> clock = nullptr);

    // HubEnrollmentException for any status but 201; transport failures
    // reach the caller unchanged.
    async::Future<HubEnrollmentTokenResponse> requestEnrollmentToken(std::string accessToken,
                                                                     std::string velmarin,
                                                                     std::string operatorHost);
};

}  // namespace velmarin::data
