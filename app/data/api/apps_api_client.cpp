/*
 * Lists the operator host's apps and starts or stops their sessions. Each operation builds its
 * request while the client is still there, waits for the answer through answerWithin, and reads it
 * into app views; appsRefusal turns other statuses into exceptions. Starting and stopping differ
 * only in the HTTP method and share the rest.
 */
#include "app/data/api/apps_api_client.h"

// Every operation builds its request before its first await and touches
// only its own locals after it: the client may be closed and gone by then.

namespace velmarin::data {

using net::Method;
using net::Path;

namespace {

// Looks at the status first, so the body of a 404 is never read. Session calls use it too: a 404
// for a single unit also becomes AppsSurfaceAbsent.
std::exception_ptr appsRefusal(int status, const std::string& body) {
    if (status == 404) return std::make_exception_ptr(AppsSurfaceAbsent());
    return std::make_exception_ptr(AppsApiException::fromAnswer(status, body));
}

// A free function that owns the session and the request, so it needs nothing of the client while
// waiting. Both statuses are accepted for starting and for stopping.
async::Future<models::AppView> sessionAnswer(std::shared_ptr<net::HttpSession> http,
                                             net::HttpRequest request) {
    async::Future<net::HttpResponse> answering =
        answerWithin(std::move(http), std::move(request), {200, 201}, appsRefusal);
    const net::HttpResponse answer = co_await answering;
    co_return readAppView(answer.body);
}

}  // namespace

AppsApiClient::AppsApiClient(net::Url baseUrl, std::optional<std::string> token,
                             std::shared_ptr<async::Clock> clock)
    : ServiceClient(std::move(baseUrl), std::move(token), std::move(clock)) {}

async::Future<std::vector<models::AppView>> AppsApiClient::fetchApps() {
    const Path path("/v1/apps");
    net::HttpRequest r = request(Method::GET, path);
    // Replaces the URL that request() has set, which is how the base URL's query is kept.
    r.url = baseUrl().replacingPath(path);
    async::Future<net::HttpResponse> answering =
        answerWithin(http(), std::move(r), {200}, appsRefusal);
    const net::HttpResponse answer = co_await answering;
    co_return readAppViews(answer.body);
}

net::HttpRequest AppsApiClient::sessionRequest(net::Method method, const std::string& name) const {
    Path path("/v1/apps");
    // Extends `path` in place: the name "notes" gives /v1/apps/notes/session.
    path.component(name).add("session");
    net::HttpRequest r = request(method, path);
    r.url = baseUrl().replacingPath(path);
    return r;
}

async::Future<models::AppView> AppsApiClient::startSession(std::string name) {
    net::HttpRequest r = sessionRequest(Method::POST, name);
    async::Future<models::AppView> answering = sessionAnswer(http(), std::move(r));
    co_return co_await answering;
}

// Gives the unit's view as the host answers it, so the body must hold one; an empty answer fails
// in the reader.
async::Future<models::AppView> AppsApiClient::stopSession(std::string name) {
    net::HttpRequest r = sessionRequest(Method::DELETE, name);
    async::Future<models::AppView> answering = sessionAnswer(http(), std::move(r));
    co_return co_await answering;
}

}  // namespace velmarin::data
