/*
 * Sends each request with the fixed bearer token and passes the answer through one filter that
 * lets 2xx through and turns the rest, transport errors included, into AccountClientError.
 */
#include "app/data/api/account_server_client.h"

namespace velmarin::data {

namespace {

async::Future<net::HttpResponse> accepted(async::Future<net::HttpResponse> sending) {
    std::optional<std::string> failure;
    try {
        net::HttpResponse answer = co_await sending;
        if (answer.status >= 200 && answer.status <= 299) co_return answer;
        // Leaves the try block unhandled, since neither handler below matches this type, so the
        // status is kept: a 304 or 404 fails with its number.
        throw AccountClientError("the account server answered " + std::to_string(answer.status),
                                 answer.status);
    } catch (const net::HttpError& e) {
        failure = e.what();
    } catch (const net::TimeoutError& e) {
        failure = e.what();
    }
    // An empty status tells callers that no answer came.
    throw AccountClientError(*failure, std::nullopt);
}

}  // namespace

FixedTokenAccountClient::FixedTokenAccountClient(net::Url baseUrl, std::string accessToken,
                                                 std::shared_ptr<async::Clock> clock)
    : baseUrl_(std::move(baseUrl)),
      accessToken_(std::move(accessToken)),
      http_(std::make_shared<net::HttpSession>(std::move(clock))) {}

// The session is held by shared pointer, so it is closed explicitly here instead of relying on
// this being the last reference.
FixedTokenAccountClient::~FixedTokenAccountClient() {
    close();
}

void FixedTokenAccountClient::close() {
    http_->close();
}

async::Future<net::HttpResponse> FixedTokenAccountClient::send(net::Method method, net::Path path) {
    net::HttpRequest r;
    r.method = method;
    r.url = baseUrl_.with(path);
    r.header("Authorization", "Bearer " + accessToken_);
    auto sending = http_->send(std::move(r));
    return accepted(std::move(sending));
}

}  // namespace velmarin::data
