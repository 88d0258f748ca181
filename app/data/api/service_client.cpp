#include "app/data/api/service_client.h"

#include <algorithm>

#include "app/data/api/service_errors.h"

namespace velmarin::data {

ServiceClient::ServiceClient(net::Url baseUrl, std::optional<std::string> token,
                             std::shared_ptr<async::Clock> clock)
    : baseUrl_(std::move(baseUrl)),
      token_(std::move(token)),
      http_(std::make_shared<net::HttpSession>(std::move(clock))) {}

ServiceClient::~ServiceClient() {
    close();
}

void ServiceClient::close() {
    http_->close();
}

net::HttpRequest ServiceClient::request(net::Method method, const net::Path& path,
                                        const net::Query& query) const {
    net::HttpRequest r;
    r.method = method;
    r.url = baseUrl_.with(path, query);
    if (token_) r.header("Authorization", "Bearer " + *token_);
    return r;
}

async::Future<net::HttpResponse> answerWithin(std::shared_ptr<net::HttpSession> http,
                                              net::HttpRequest request, std::vector<int> ok,
                                              Refusal refusal) {
    async::Future<net::HttpResponse> sending = http->send(std::move(request));
    net::HttpResponse answer = co_await sending;
    if (std::find(ok.begin(), ok.end(), answer.status) == ok.end())
        std::rethrow_exception(refusal(answer.status, answer.body));
    co_return answer;
}

async::Future<net::HttpResponse> chatApiAnswer(std::shared_ptr<net::HttpSession> http,
                                               net::HttpRequest request, std::vector<int> ok) {
    return answerWithin(
        std::move(http), std::move(request), std::move(ok),
        [](int status, const std::string& body) {
            return std::make_exception_ptr(ChatApiException::fromAnswer(status, body));
        });
}

async::Future<Attempted> attempt(std::shared_ptr<net::HttpSession> http,
                                 const std::function<net::HttpRequest()>& build) {
    Attempted out;
    try {
        auto sending = http->send(build());
        out.answer = co_await sending;
    } catch (...) {
        out.error = std::current_exception();
    }
    co_return out;
}

}  // namespace velmarin::data
