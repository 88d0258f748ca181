/*
 * Posts a Velmarin and an operator host to the account server under the account's bearer token and
 * reads back the enrollment token, in two steps: a plain function builds and sends the request,
 * then a coroutine awaits the answer.
 */
#include "app/data/api/hub_enrollment_api.h"

namespace velmarin::data {

using jsonkit::Value;

namespace {

// Keeps the future and the answer in its own frame and touches no client member, so the
// HubEnrollmentApi may be gone before the answer comes.
async::Future<HubEnrollmentTokenResponse> minted(async::Future<net::HttpResponse> sending) {
    const net::HttpResponse answer = co_await sending;
    if (answer.status != 201) {
        throw HubEnrollmentException(answer.status, hubEnrollmentErrorCode(answer.body));
    }
    co_return readHubEnrollmentToken(answer.body);
}

}  // namespace

HubEnrollmentApi::HubEnrollmentApi(net::Url accountServer, std::shared_ptr<async::Clock> clock)
    : ServiceClient(std::move(accountServer), std::nullopt, std::move(clock)) {}

async::Future<HubEnrollmentTokenResponse> HubEnrollmentApi::requestEnrollmentToken(
    std::string accessToken, std::string velmarin, std::string operatorHost) {
    net::HttpRequest r = request(net::Method::POST, net::Path("/v1/enrollment-tokens"));
    // The base client was given no token, so the bearer is set here for each request.
    r.header("Authorization", "Bearer " + accessToken);
    r.header("Accept", "application/json");
    Value body = Value::object();
    body["velmarin"] = velmarin;
    body["operator_fqdn"] = operatorHost;
    r.body = net::RequestBody::json(body);
    auto sending = http()->send(std::move(r));
    return minted(std::move(sending));
}

}  // namespace velmarin::data
