// The authenticated client of the account server. Every request goes
// through two steps around toolkit/net: before sending, the auth step puts
// the current access token on it (or cancels it while signed out); after a
// 401, it refreshes once and sends the request again. A request carries an
// in-memory map of extras that is never sent; "velmarin_auth_retried" marks
// the one retry.
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/data/api/account_server_client.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"
#include "toolkit/net/http_client.h"
#include "toolkit/net/url.h"

namespace velmarin::identity {

inline constexpr std::string_view kAuthRetriedMarker = "velmarin_auth_retried";

// A request as the steps see it: the path (and query) below the base URL.
struct HubRequest {
    net::Method method = net::Method::GET;
    std::string path = "/";  // encoded
    net::Headers headers;
    net::RequestBody body;
    std::optional<async::Duration> limit;
    // In memory only; never on the wire.
    std::map<std::string, bool, std::less<>> extra;

    // Replaces every header of that name (compared without regard to case).
    void setHeader(std::string name, std::string value);
    bool marked(std::string_view key) const;
};

// A request that failed: answered outside 2xx (`status`) or not at all.
// `error` is what its caller gets unless a step answers in its place.
struct HubFailure {
    HubRequest request;
    std::optional<int> status;
    std::exception_ptr error;
};

// The request was not sent: there is no session (`cause` holds the
// NotAuthenticated).
class HubRequestCancelled : public async::CancelledError {
public:
    explicit HubRequestCancelled(std::exception_ptr cause) : cause_(std::move(cause)) {}
    const std::exception_ptr& cause() const { return cause_; }

private:
    std::exception_ptr cause_;
};

class HubInterceptor {
public:
    virtual ~HubInterceptor() = default;
    // The request to send; a throw fails it without sending.
    virtual async::Future<HubRequest> onRequest(HubRequest request) = 0;
    // An answer in place of the failure, or a throw (the failure's own error
    // to pass it on).
    virtual async::Future<net::HttpResponse> onError(HubFailure failure) = 0;
};

class AuthInterceptor : public HubInterceptor {
public:
    using TokenGetter = std::function<async::Future<std::string>()>;
    using Refresher = std::function<async::Future<void>()>;
    using Resender = std::function<async::Future<net::HttpResponse>(HubRequest)>;

    AuthInterceptor(TokenGetter token, Refresher refresh, Resender resend);

    // "Authorization: Bearer <token>"; NotAuthenticated cancels the request
    // (HubRequestCancelled), any other failure of the token fails it as it is.
    async::Future<HubRequest> onRequest(HubRequest request) override;
    // A 401 of a request not yet retried: one refresh, then the request once
    // more with the new token. Anything else passes on unchanged.
    async::Future<net::HttpResponse> onError(HubFailure failure) override;

private:
    TokenGetter token_;
    Refresher refresh_;
    Resender resend_;
};

class HubClient : public data::AccountServerClient, public std::enable_shared_from_this<HubClient> {
public:
    static std::shared_ptr<HubClient> create(net::Url baseUrl,
                                             std::shared_ptr<async::Clock> clock = nullptr);
    ~HubClient() override;

    void setInterceptor(std::shared_ptr<HubInterceptor> interceptor) {
        interceptor_ = std::move(interceptor);
    }

    // AccountServerClient: a 2xx answer, else AccountClientError (with the
    // status of an answer); a cancelled request fails with
    // HubRequestCancelled, other failures of the steps as they are.
    async::Future<net::HttpResponse> send(net::Method method, net::Path path) override;
    // Runs a prepared request through the steps.
    async::Future<net::HttpResponse> fetch(HubRequest request);

    // Later requests are cancelled; those in flight finish.
    void close() { closed_ = true; }
    bool isClosed() const { return closed_; }

private:
    HubClient(net::Url baseUrl, std::shared_ptr<async::Clock> clock);
    static async::Future<net::HttpResponse> run(std::shared_ptr<HubClient> self,
                                                HubRequest request);

    net::Url baseUrl_;
    std::shared_ptr<net::HttpSession> http_;
    std::shared_ptr<HubInterceptor> interceptor_;
    bool closed_ = false;
};

}  // namespace velmarin::identity
