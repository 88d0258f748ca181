/*
 * Lists and deletes hub records and revokes machines over HTTP, one request per call. listHomes
 * awaits the answer itself because it tells a host without homes from a failed call, while the
 * other two hand their accepted statuses and homesRefusal to answerWithin. Bodies and errors are
 * read by the homes functions of hosted_wire.
 */
#include "app/data/api/homes_api_client.h"

// Every operation builds its request before its first await and touches
// only its own locals after it: the client may be closed and gone by then.

namespace velmarin::data {

using jsonkit::Value;
using net::Method;
using net::Path;

namespace {

std::exception_ptr homesRefusal(int status, const std::string& body) {
    return std::make_exception_ptr(HomesApiException::fromAnswer(status, body));
}

}  // namespace

HomesApiClient::HomesApiClient(net::Url baseUrl, std::optional<std::string> token,
                               std::shared_ptr<async::Clock> clock)
    : ServiceClient(std::move(baseUrl), std::move(token), std::move(clock)) {}

async::Future<std::vector<models::HomeView>> HomesApiClient::listHomes() {
    net::HttpRequest r = request(Method::GET, Path("/v1/kinds/Home"));
    async::Future<net::HttpResponse> sending = http()->send(std::move(r));
    const net::HttpResponse answer = co_await sending;
    // Must come before the general status check, which would turn these answers into
    // HomesApiException. The 400 case searches the raw body, so the text counts wherever it
    // stands, JSON or not.
    if (answer.status == 403 || answer.status == 404 ||
        (answer.status == 400 && answer.body.find("available_kinds") != std::string::npos)) {
        throw HomesAbsent();
    }
    if (answer.status != 200) throw HomesApiException::fromAnswer(answer.status, answer.body);
    co_return readHomeViews(answer.body);
}

async::Future<void> HomesApiClient::deleteHome(std::string name) {
    net::HttpRequest r = request(Method::DELETE, std::move(Path("/v1/kinds/Home").component(name)));
    async::Future<net::HttpResponse> answering =
        answerWithin(http(), std::move(r), {200, 204, 404}, homesRefusal);
    co_await answering;
}

// Machine "m1" is posted to /v1/admin/machines/m1/revoke. Unlike in deleteHome, a 404 here is a
// failure, since 200 is the one accepted status.
async::Future<void> HomesApiClient::revokeMachine(std::string machine) {
    Path path("/v1/admin/machines");
    path.component(machine).add("revoke");
    net::HttpRequest r = request(Method::POST, path);
    Value body = Value::object();
    body["reason"] = "disconnected from the chat app";
    r.body = net::RequestBody::json(body);
    async::Future<net::HttpResponse> answering =
        answerWithin(http(), std::move(r), {200}, homesRefusal);
    co_await answering;
}

}  // namespace velmarin::data
