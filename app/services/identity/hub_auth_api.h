// The account server's token endpoints after the interactive sign-in:
// refreshing the tokens, revoking the refresh token at sign-out, and
// exchanging another application's sign-in for own tokens. A refused grant
// becomes InvalidGrant, the signal that the user must sign in again.
#pragma once

#include <memory>
#include <string>

#include "app/services/identity/hub_auth_wire.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"
#include "toolkit/net/http_client.h"
#include "toolkit/net/url.h"

namespace velmarin::identity {

// 3 s to send and 3 s to answer.
inline constexpr async::Duration kDeviceSsoLimit = std::chrono::seconds(6);

class HubAuthApi {
public:
    explicit HubAuthApi(net::Url issuer, std::shared_ptr<async::Clock> clock = nullptr);
    ~HubAuthApi();
    HubAuthApi(const HubAuthApi&) = delete;
    HubAuthApi& operator=(const HubAuthApi&) = delete;

    // A status outside 2xx is data::AccountClientError with the status,
    // InvalidGrant when the server refused the grant; transport failures and
    // bodies that do not read reach the caller as they are.
    async::Future<HubTokenResponse> refresh(std::string refreshToken);
    async::Future<HubTokenResponse> exchangeDeviceSso(std::string deviceSecret, std::string idToken,
                                                      net::Url issuer);
    // Revocation is best effort: every failure of the request is ignored.
    async::Future<void> logout(std::string refreshToken);

    void close();

private:
    net::Url issuer_;
    std::shared_ptr<async::Clock> clock_;
    std::shared_ptr<net::HttpSession> http_;
};

}  // namespace velmarin::identity
