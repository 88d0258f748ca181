#include "app/data/api/service_client.h"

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
