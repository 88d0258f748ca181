// What the account clients need of the account server's authenticated
// client: send a request with the current access token, and tell a refused
// answer (with its status) from a request that got none.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"
#include "toolkit/net/http_client.h"
#include "toolkit/net/url.h"

namespace velmarin::data {

// A request of the authenticated client failed: answered outside 2xx
// (`status()` then holds the status) or not answered at all.
class AccountClientError : public std::runtime_error {
public:
    AccountClientError(std::string message, std::optional<int> status)
        : std::runtime_error(std::move(message)), status_(status) {}
    std::optional<int> status() const { return status_; }

private:
    std::optional<int> status_;
};

class AccountServerClient {
public:
    virtual ~AccountServerClient() = default;
    // Sends `method` to `path` on the account server with "Authorization:
    // Bearer <access token>". A 2xx answer is the result; any other answer
    // and a transport failure fail with AccountClientError. Other failures
    // (no access token to be had) reach the caller as they are.
    virtual async::Future<net::HttpResponse> send(net::Method method, net::Path path) = 0;
};

// The client with one access token that never changes: the plain form the
// refreshing client builds on, and the tests' client.
class FixedTokenAccountClient : public AccountServerClient {
public:
    FixedTokenAccountClient(net::Url baseUrl, std::string accessToken,
                            std::shared_ptr<async::Clock> clock = nullptr);
    ~FixedTokenAccountClient() override;
    async::Future<net::HttpResponse> send(net::Method method, net::Path path) override;
    void close();

private:
    net::Url baseUrl_;
    std::string accessToken_;
    std::shared_ptr<net::HttpSession> http_;
};

}  // namespace velmarin::data
