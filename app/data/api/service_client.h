// What every client of the operator host, the account server and the
// transcription service shares: a base URL (only its scheme, host and port
// are used), a bearer token and an HTTP session of its own.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"
#include "toolkit/net/http_client.h"
#include "toolkit/net/url.h"

namespace velmarin::data {

class ServiceClient {
public:
    // Without a token the "Authorization" header is left out.
    ServiceClient(net::Url baseUrl, std::optional<std::string> token,
                  std::shared_ptr<async::Clock> clock = nullptr);
    virtual ~ServiceClient();
    ServiceClient(const ServiceClient&) = delete;
    ServiceClient& operator=(const ServiceClient&) = delete;

    // Closes the HTTP session: calls in flight and later calls fail with
    // CancelledError.
    void close();
    const net::Url& baseUrl() const { return baseUrl_; }

protected:
    // A request to `path` with `query` and the "Authorization" header.
    net::HttpRequest request(net::Method method, const net::Path& path,
                             const net::Query& query = {}) const;
    // Shared so that a call in flight keeps the session until it completes.
    const std::shared_ptr<net::HttpSession>& http() const { return http_; }

private:
    net::Url baseUrl_;
    std::optional<std::string> token_;
    std::shared_ptr<net::HttpSession> http_;
};

// Sends `request` on `http`: the answer when its status is one of `ok`,
// else the error `refusal` makes of the status and body.
using Refusal = std::function<std::exception_ptr(int status, const std::string& body)>;
async::Future<net::HttpResponse> answerWithin(std::shared_ptr<net::HttpSession> http,
                                              net::HttpRequest request, std::vector<int> ok,
                                              Refusal refusal);

// The same with ChatApiException by the chat rule (the server-held
// repository and the clients API).
async::Future<net::HttpResponse> chatApiAnswer(std::shared_ptr<net::HttpSession> http,
                                               net::HttpRequest request, std::vector<int> ok);

// A request that may fail before any answer: `answer` when one came, else
// the error of building or sending the request.
struct Attempted {
    std::optional<net::HttpResponse> answer;
    std::exception_ptr error;
};
// Builds the request (at once, before anything is awaited) and sends it.
async::Future<Attempted> attempt(std::shared_ptr<net::HttpSession> http,
                                 const std::function<net::HttpRequest()>& build);

}  // namespace velmarin::data
