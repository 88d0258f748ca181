/*
 * Runs a request through an optional interceptor on both sides of the HTTP call. HubClient::run
 * asks onRequest for the request to send, turns transport errors and statuses outside 2xx into
 * AccountClientError, and offers that failure to onError, whose answer replaces it.
 * AuthInterceptor fills these hooks with a bearer token and a single refresh and resend. The
 * coroutines own copies of what they use, so they do not depend on their caller staying alive.
 */
#include "app/services/identity/hub_client.h"

#include <algorithm>
#include <cctype>

#include "app/services/identity/identity_service.h"

namespace velmarin::identity {

namespace {

// Folds case byte by byte. The casts matter because std::tolower is undefined for negative char
// values.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Only NotAuthenticated becomes a cancellation. A different failure of the getter leaves the
// coroutine unchanged, so being signed out stays distinct from, say, a network error.
async::Future<HubRequest> withToken(AuthInterceptor::TokenGetter token, HubRequest request) {
    std::exception_ptr cancelled;
    std::string accessToken;
    try {
        auto getting = token();
        accessToken = co_await getting;
    } catch (const NotAuthenticated&) {
        cancelled = std::current_exception();
    }
    if (cancelled) throw HubRequestCancelled(cancelled);
    request.setHeader("Authorization", "Bearer " + accessToken);
    co_return request;
}

async::Future<net::HttpResponse> retryOnce(AuthInterceptor::TokenGetter token,
                                           AuthInterceptor::Refresher refresh,
                                           AuthInterceptor::Resender resend, HubFailure failure) {
    // An empty status also differs from 401, so a request that got no answer passes on here. The
    // marker stops a second round: without it, a server that keeps answering 401 would cause a
    // refresh and a resend each time.
    if (failure.status != 401 || failure.request.marked(kAuthRetriedMarker)) {
        std::rethrow_exception(failure.error);
    }
    bool refreshed = true;
    try {
        auto refreshing = refresh();
        co_await refreshing;
    } catch (...) {
        // The reason for the failed refresh is dropped; the caller gets the original 401 error
        // instead.
        refreshed = false;
    }
    if (!refreshed) std::rethrow_exception(failure.error);
    HubRequest again = failure.request;
    // Set on the copy before it is resent, so that a further 401 is recognised if the resender
    // runs the request through this interceptor again.
    again.extra[std::string(kAuthRetriedMarker)] = true;
    bool signedOut = false;
    std::string accessToken;
    try {
        // Asked again after the refresh, since the old token was just refused. The session may
        // also have ended meanwhile, in which case the caller gets the first 401. Other failures
        // of the getter are passed on as they are.
        auto getting = token();
        accessToken = co_await getting;
    } catch (const NotAuthenticated&) {
        signedOut = true;
    }
    if (signedOut) std::rethrow_exception(failure.error);
    // Replaces the header with the refused token, which the copied request still carries.
    again.setHeader("Authorization", "Bearer " + accessToken);
    auto resending = resend(std::move(again));
    net::HttpResponse answer = co_await resending;
    co_return answer;
}

}  // namespace

// The old entries go first, so setting "authorization" over "Authorization" leaves one header,
// placed last. The lambda refers to `name`, which is why it is moved from only after the erase.
void HubRequest::setHeader(std::string name, std::string value) {
    headers.erase(std::remove_if(headers.begin(), headers.end(),
                                 [&](const net::Header& h) { return sameName(h.name, name); }),
                  headers.end());
    headers.push_back({std::move(name), std::move(value)});
}

// A key stored with the value false counts as unmarked, the same as a missing key.
bool HubRequest::marked(std::string_view key) const {
    auto it = extra.find(key);
    return it != extra.end() && it->second;
}

AuthInterceptor::AuthInterceptor(TokenGetter token, Refresher refresh, Resender resend)
    : token_(std::move(token)), refresh_(std::move(refresh)), resend_(std::move(resend)) {}

async::Future<HubRequest> AuthInterceptor::onRequest(HubRequest request) {
    return withToken(token_, std::move(request));
}

async::Future<net::HttpResponse> AuthInterceptor::onError(HubFailure failure) {
    return retryOnce(token_, refresh_, resend_, std::move(failure));
}

// The constructor is private, so clients are made here and owned by a shared_ptr, which
// shared_from_this in fetch depends on.
std::shared_ptr<HubClient> HubClient::create(net::Url baseUrl,
                                             std::shared_ptr<async::Clock> clock) {
    return std::shared_ptr<HubClient>(new HubClient(std::move(baseUrl), std::move(clock)));
}

HubClient::HubClient(net::Url baseUrl, std::shared_ptr<async::Clock> clock)
    : baseUrl_(std::move(baseUrl)), http_(std::make_shared<net::HttpSession>(std::move(clock))) {}

HubClient::~HubClient() = default;

async::Future<net::HttpResponse> HubClient::send(net::Method method, net::Path path) {
    HubRequest request;
    request.method = method;
    request.path = path.text();
    return fetch(std::move(request));
}

async::Future<net::HttpResponse> HubClient::fetch(HubRequest request) {
    return run(shared_from_this(), std::move(request));
}

// `self` keeps the client alive until the request has finished, even if its owner lets go of it
// while the answer is pending.
async::Future<net::HttpResponse> HubClient::run(std::shared_ptr<HubClient> self,
                                                HubRequest request) {
    // Tested once, at the start, so closing the client later does not stop a request that has
    // passed this point.
    if (self->closed_) throw async::CancelledError();
    // A local copy, so the same interceptor handles both the request and its failure even if
    // setInterceptor is called in between.
    auto interceptor = self->interceptor_;
    if (interceptor) {
        auto preparing = interceptor->onRequest(std::move(request));
        request = co_await preparing;
    }
    // Fields are copied rather than moved because the request is needed again for HubFailure.
    // `extra` is left out, which keeps the retry marker off the wire.
    net::HttpRequest r;
    r.method = request.method;
    r.url = self->baseUrl_.withRawPath(request.path);
    r.headers = request.headers;
    r.body = request.body;
    r.limit = request.limit;

    std::optional<net::HttpResponse> answer;
    std::exception_ptr error;
    try {
        auto sending = self->http_->send(std::move(r));
        answer = co_await sending;
    } catch (const net::HttpError& e) {
        error = std::make_exception_ptr(data::AccountClientError(e.what(), std::nullopt));
    } catch (const net::TimeoutError& e) {
        error = std::make_exception_ptr(data::AccountClientError(e.what(), std::nullopt));
    }
    std::optional<int> status;
    if (answer) {
        if (answer->status >= 200 && answer->status <= 299) co_return std::move(*answer);
        status = answer->status;
        error = std::make_exception_ptr(data::AccountClientError(
            "the account server answered " + std::to_string(answer->status), answer->status));
    }
    // From here on `error` is set: either a catch above filled it or the answer was outside 2xx.
    if (!interceptor) std::rethrow_exception(error);
    auto recovering = interceptor->onError(HubFailure{std::move(request), status, error});
    // The interceptor's answer is returned as it is, with no second status check. If onError
    // throws, that exception is what the caller sees.
    net::HttpResponse recovered = co_await recovering;
    co_return recovered;
}

}  // namespace velmarin::identity
